// Certificate nodes: their texts through GetCertInfo, the time format of the information pane,
// and the button "保存证书" (nothing selected, cancel, the exact DER bytes, a Chinese file name,
// replacing a file, and failures to open, write or close).
#include <QDir>
#include <QFile>
#include <QTextDocument>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "crypt_cert.h"
#include "demo_certs.h"
#include "demo_key.h"

namespace {

using guitest::DemoDer;
using guitest::PromptRecorder;

const QString kProvider = "Quirno Cryptographic Service Provider V1.0";

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

TEST(CryptCert, TextsComeFromTheCertificate) {
  for (const auto& container : guitest::kDemoContainers) {
    for (const auto& want : container.certs) {
      SCOPED_TRACE(want.file);
      const std::vector<unsigned char> der = DemoDer(want.file);
      ASSERT_FALSE(der.empty());
      Crypt_Cert cert(der, static_cast<unsigned int>(der.size()), container.name, kProvider,
                      Crypt_Cert::kSignature);
      EXPECT_EQ(cert.GetSubjectName(), QString::fromUtf8(want.subject));
      EXPECT_EQ(cert.GetProviderName(), QString::fromUtf8(want.issuer));
      const auto validity = guitest::ShownValidity(der);
      EXPECT_EQ(CertTimeText(cert.GetNotBeforeTime()), validity.first);
      EXPECT_EQ(CertTimeText(cert.GetNotAfterTime()), validity.second);
      EXPECT_EQ(cert.GetNotBeforeTime().size(), 12);
    }
  }
}

TEST(CryptCert, BrokenBytesGiveEmptyTexts) {
  std::vector<unsigned char> der = DemoDer("rsa-sign.der");
  const std::vector<std::vector<unsigned char>> broken = {
      {},
      {0x30},
      {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},
      std::vector<unsigned char>(der.begin(), der.begin() + der.size() / 2),
      std::vector<unsigned char>(3000, 0xFF),
  };
  for (const auto& bytes : broken) {
    SCOPED_TRACE(bytes.size());
    Crypt_Cert cert(bytes, static_cast<unsigned int>(bytes.size()), "c", kProvider,
                    Crypt_Cert::kCA);
    EXPECT_EQ(cert.GetSubjectName(), "");
    EXPECT_EQ(cert.GetProviderName(), "");
    EXPECT_EQ(CertTimeText(cert.GetNotBeforeTime()), "20");
  }
  // A stated length beyond the bytes keeps only the bytes there are.
  Crypt_Cert cert(der, static_cast<unsigned int>(der.size() + 100), "c", kProvider,
                  Crypt_Cert::kCA);
  EXPECT_EQ(cert.GetDer(), der);
  EXPECT_EQ(cert.GetDerLength(), der.size());
  EXPECT_EQ(cert.GetSubjectName(), QString::fromUtf8("张三"));
}

TEST(CryptCert, TimeTextIsTwentyAndTheShortForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"250131235959", "2025-01-31 23:59:59"},
      {"461207154250", "2046-12-07 15:42:50"},
      {"000229120000", "2000-02-29 12:00:00"},
      {"250230000000", "20"},  // no such day
      {"2501312359", "20"},
      {"25013123595Z", "20"},
      {"", "20"},
  };
  for (const auto& c : cases) EXPECT_EQ(CertTimeText(c.first), QString::fromUtf8(c.second)) << c.first;
}

// Texts from a certificate are shown as they are, even in the issuer's rich-text label.
using CertPaneTest = guitest::DemoKeyTest;

TEST_F(CertPaneTest, CertificateTextIsNeverTakenAsMarkup) {
  std::vector<unsigned char> der = DemoDer("rsa-sign.der");
  // The issuer's common name comes first in the DER: its "Karvel" becomes "<b>x</".
  const std::string text = u8"Karvel 演示 RSA";
  const std::vector<unsigned char> from(text.begin(), text.end());
  auto at = std::search(der.begin(), der.end(), from.begin(), from.end());
  ASSERT_NE(at, der.end());
  const std::string markup = "<b>x</";
  std::copy(markup.begin(), markup.end(), at);  // same length: the DER stays well formed
  Crypt_Cert cert(der, static_cast<unsigned int>(der.size()), "c", kProvider,
                  Crypt_Cert::kSignature);
  const QString issuer = cert.GetProviderName();
  ASSERT_TRUE(issuer.startsWith("<b>x</")) << issuer.toStdString();

  g_global.m_pCert = &cert;
  window_->UpdateStatus();
  QTextDocument shown;
  shown.setHtml(LabelText("label_18"));
  // A text too wide for the label is cut with "…" and whole in the tooltip, also as text.
  const QString tip = Child<QLabel>("label_18")->toolTip();
  if (tip.isEmpty()) {
    EXPECT_EQ(shown.toPlainText(), issuer);
  } else {
    EXPECT_TRUE(issuer.startsWith(shown.toPlainText().chopped(1)));
    QTextDocument whole;
    whole.setHtml(tip);
    EXPECT_EQ(whole.toPlainText(), issuer);
  }
  guitest::ClearSelection();
}

class SaveCertTest : public guitest::DemoKeyTest {
 protected:
  // Selects the certificate at the path and presses "保存证书" with the dialog answering path.
  void Save(std::initializer_list<int> rows, const QString& answer) {
    Press(rows);
    ASSERT_NE(g_global.m_pCert, nullptr);
    prompts_.saveAnswer = answer;
    window_->on_pushButton_3_clicked();
  }
  void ExpectResult(const char* text) {
    ASSERT_EQ(prompts_.messages.size(), 1u);
    const auto& m = prompts_.messages[0];
    EXPECT_EQ(m.box, CUIPrompt::Box::Information);
    EXPECT_EQ(m.parent, nullptr);
    EXPECT_EQ(m.title, QString::fromUtf8("保存证书"));
    EXPECT_EQ(m.text, QString::fromUtf8(text));
  }

  PromptRecorder prompts_;
  qtest::TempDir out_;
};

TEST_F(SaveCertTest, NothingSelectedAsksForACertificate) {
  Press({0});
  window_->on_pushButton_3_clicked();
  EXPECT_TRUE(prompts_.saves.empty());
  ASSERT_EQ(prompts_.messages.size(), 1u);
  const auto& m = prompts_.messages[0];
  EXPECT_EQ(m.box, CUIPrompt::Box::About);
  EXPECT_EQ(m.parent, window_.get());
  EXPECT_EQ(m.title, QString::fromUtf8("保存证书"));
  EXPECT_EQ(m.text, QString::fromUtf8("请选择一个证书"));
}

TEST_F(SaveCertTest, SavedFileIsExactlyTheExportedCertificate) {
  const std::string path = out_.file("sm2-ca.cer");
  Save({0, 0, 1, 2}, QString::fromStdString(path));
  ASSERT_EQ(prompts_.saves.size(), 1u);
  const auto& q = prompts_.saves[0];
  EXPECT_EQ(q.parent, window_.get());
  EXPECT_EQ(q.caption, "Save As");
  EXPECT_EQ(q.dir, QDir::homePath() + QString::fromUtf8("/Karvel 演示 SM2 根证书.cer"));
  EXPECT_EQ(q.filter, "CER Files (*.cer);;PEM Files (*.pem)");
  ExpectResult("保存成功");
  EXPECT_EQ(ReadBytes(path), DemoDer("ca-sm2.der"));
}

TEST_F(SaveCertTest, ChineseFileNameSurvivesAndAnOldFileIsReplaced) {
  // The file name as UTF-8 bytes, the form the file system keeps.
  const std::string path = out_.file("张三.cer");
  qtest::WriteFile(path, std::string(5000, 'x'));
  Save({0, 0, 0, 0}, QString::fromUtf8(path.c_str()));
  EXPECT_EQ(prompts_.saves[0].dir, QDir::homePath() + QString::fromUtf8("/张三.cer"));
  ExpectResult("保存成功");
  EXPECT_EQ(ReadBytes(path), DemoDer("rsa-sign.der"));
}

TEST_F(SaveCertTest, CancelWritesNothingAndSaysNothing) {
  Save({0, 0, 0, 1}, QString());
  EXPECT_EQ(prompts_.saves.size(), 1u);
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_TRUE(QDir(QString::fromStdString(out_.path())).isEmpty());
}

TEST_F(SaveCertTest, FailuresToOpenWriteOrCloseAreReported) {
  const QString targets[] = {
      QString::fromStdString(out_.file("missing/dir/x.cer")),  // cannot be opened
      QString::fromStdString(out_.path()),                     // a directory
      "/dev/full",  // opens, but the bytes never fit: the flush and close fail
  };
  for (const QString& target : targets) {
    SCOPED_TRACE(target.toStdString());
    if (target == "/dev/full" && !QFile::exists(target)) continue;
    prompts_.messages.clear();
    Save({0, 0, 0, 0}, target);
    ExpectResult("保存失败");
  }
}

// Saving straight from the node, without the window: the stated bytes, a Chinese file name,
// and every way the file can fail.
TEST(CryptCert, SaveCertWritesTheStatedBytesOrReportsFailure) {
  qtest::TempDir dir;
  std::vector<unsigned char> der = DemoDer("ca-rsa.der");
  Crypt_Cert cert(der, 100, "c", kProvider, Crypt_Cert::kCA);
  const std::vector<unsigned char> stated(der.begin(), der.begin() + 100);

  const std::string chinese = dir.file("根证书.cer");
  qtest::WriteFile(chinese, std::string(300, 'x'));
  EXPECT_EQ(cert.SaveCert(QString::fromUtf8(chinese.c_str())), 0);
  EXPECT_EQ(ReadBytes(chinese), stated);

  const QString failing[] = {"", QString::fromStdString(dir.file("no/such/dir.cer")),
                             QString::fromStdString(dir.path()), "/dev/full"};
  for (const QString& path : failing) {
    if (path == "/dev/full" && !QFile::exists(path)) continue;
    EXPECT_EQ(cert.SaveCert(path), 1) << path.toStdString();
  }
}

}  // namespace
