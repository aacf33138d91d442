// The window over a simulated demo key as a new user sees it: every caption whole, values
// whole or cut with "…" and whole in their tooltips (tree items too), a key without a label
// named by its node, the message when no key is attached, the PIN's tries left before the
// user types, and a certificate saved as PEM beside DER.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>

#include "capplication.h"
#include "cdevice.h"
#include "crypt_cert.h"
#include "ctextfit.h"
#include "demo_certs.h"
#include "demo_key.h"
#include "modifypassworddialog.h"
#include "openpfxdialog.h"
#include "tree_probe.h"

namespace {

using guitest::kDemoContainers;
using guitest::PromptRecorder;

const QChar kEllipsis(0x2026);

// A tooltip as the user reads it (a tooltip that looks like markup is shown as markup).
QString PlainTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument doc;
  doc.setHtml(tip);
  return doc.toPlainText();
}

// The label's text as the user reads it.
QString PlainText(const QLabel* label) {
  if (label->textFormat() != Qt::RichText) return label->text();
  QTextDocument doc;
  doc.setHtml(label->text());
  return doc.toPlainText();
}

// Checks that the label shows its text whole in the part of it that can be seen, or, when it
// carries a tooltip, that it shows the start of `whole` cut with "…" and the tooltip all of it.
// `whole` empty: the label's own text must be whole.
void ExpectWholeOrCut(const QLabel* label, const QString& whole = QString()) {
  SCOPED_TRACE(label->objectName().toStdString() + " \"" + PlainText(label).toStdString() + "\"");
  const QRect seen = label->visibleRegion().boundingRect();
  const QString shown = PlainText(label);
  const QFontMetrics fm(label->font());
  QRect needed(0, 0, fm.horizontalAdvance(shown), fm.height());
  if (label->wordWrap())
    needed = fm.boundingRect(QRect(0, 0, seen.width(), INT_MAX), Qt::TextWordWrap, shown);
  EXPECT_LE(needed.width(), seen.width());
  EXPECT_LE(needed.height(), seen.height());
  if (label->toolTip().isEmpty()) {
    if (!whole.isEmpty()) {
      EXPECT_EQ(shown, whole);
    }
    return;
  }
  const QString tip = PlainTip(label->toolTip());
  if (!whole.isEmpty()) {
    EXPECT_EQ(tip, whole);
  }
  ASSERT_TRUE(shown.endsWith(kEllipsis));
  EXPECT_TRUE(tip.startsWith(shown.left(shown.size() - 1)));
}

class WindowTextsTest : public guitest::DemoKeyTest {
 protected:
  QLabel* Label(int n) { return Child<QLabel>(QString("label_%1").arg(n).toLatin1().constData()); }
  QList<QLabel*> StatusLabels() {
    return Child<QStatusBar>("statusBar")
        ->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  }
  // Every visible label of the information pane and the status bar is whole or cut with its
  // tooltip; the captions are whole.
  void ExpectPaneWhole() {
    for (QLabel* label : Child("groupBox_2")->findChildren<QLabel*>()) {
      if (!label->isVisible()) continue;
      ExpectWholeOrCut(label);
    }
    for (QLabel* label : StatusLabels()) ExpectWholeOrCut(label);
    for (int n : {2, 4, 6, 8, 10, 12, 14, 15, 16, 17})
      EXPECT_TRUE(Label(n)->toolTip().isEmpty()) << n;
  }
  void SetKeyLabel(const char* text) {
    std::string name = devDir_.file(kNode);
    DEVHANDLE hDev = nullptr;
    ASSERT_EQ(SKF_ConnectDev(name.data(), &hDev), SAR_OK);
    std::string label = text;
    ASSERT_EQ(SKF_SetLabel(hDev, label.data()), SAR_OK);
    SKF_DisConnectDev(hDev);
  }
};

TEST_F(WindowTextsTest, DeviceAndCertificatePagesShowEveryTextWholeOrInItsTooltip) {
  Press({0});
  ExpectPaneWhole();
  EXPECT_EQ(CTextFit::FullText(Label(3)), "Karvel Demo");
  for (int c = 0; c < 2; ++c) {
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(kDemoContainers[c].certs[s].file);
      Press({0, 0, c, s});
      ASSERT_NE(g_global.m_pCert, nullptr);
      ExpectPaneWhole();
      ExpectWholeOrCut(Label(18), QString::fromUtf8(kDemoContainers[c].certs[s].issuer));
      ExpectWholeOrCut(Label(19), QString::fromUtf8(kDemoContainers[c].certs[s].subject));
      const auto validity =
          guitest::ShownValidity(guitest::DemoDer(kDemoContainers[c].certs[s].file));
      ExpectWholeOrCut(Label(20), validity.first);
      ExpectWholeOrCut(Label(21), validity.second);
    }
  }
}

// A label far longer than the pane: cut in the pane and in the status bar, whole in both
// tooltips; a shorter one later shows whole again, without a tooltip.
TEST_F(WindowTextsTest, LongLabelIsCutAndWholeInTheTooltip) {
  const QString longLabel = QString::fromUtf8("演示密钥 Karvel Demo 2026");
  SetKeyLabel(longLabel.toUtf8().constData());
  Press({0});
  ASSERT_FALSE(Label(3)->toolTip().isEmpty());
  ExpectWholeOrCut(Label(3), longLabel);
  QLabel* device = StatusLabels().value(1);
  ASSERT_NE(device, nullptr);
  ExpectWholeOrCut(device, QString::fromUtf8("当前设备：") + longLabel);
  ExpectPaneWhole();

  SetKeyLabel("K1");
  Press({0});
  EXPECT_EQ(Label(3)->text(), "K1");
  EXPECT_TRUE(Label(3)->toolTip().isEmpty());
  EXPECT_EQ(device->text(), QString::fromUtf8("当前设备：K1"));
  EXPECT_TRUE(device->toolTip().isEmpty());
}

TEST_F(WindowTextsTest, TreeItemsThatAreCutShowWholeInTheirTooltips) {
  CUITreeCtrl* tree = Tree();
  tree->expandAll();
  QApplication::processEvents();
  QStringList cut;
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int row = 0; row < Model()->rowCount(parent); ++row) {
      const QModelIndex index = Model()->index(row, 0, parent);
      const QString text = index.data().toString();
      const QString tip = tree->CutItemText(index);
      if (!tip.isEmpty()) {
        EXPECT_EQ(tip, text);
        cut << text;
      }
      walk(index);
    }
  };
  walk(QModelIndex());
  // The long names at the deepest level do not fit the tree; the short ones do.
  EXPECT_TRUE(cut.contains(QString::fromUtf8("Karvel 演示 SM2 根证书")))
      << cut.join("|").toStdString();
  EXPECT_FALSE(cut.contains(QString::fromUtf8("张三")));
  EXPECT_FALSE(cut.contains("Default"));

  // Hovering the CA item shows its whole name.
  const QModelIndex ca = At({0, 0, 0, 2});
  tree->scrollTo(ca);
  const QRect rect = tree->visualRect(ca);
  ASSERT_FALSE(rect.isEmpty());
  QHelpEvent help(QEvent::ToolTip, rect.center(), tree->viewport()->mapToGlobal(rect.center()));
  QApplication::sendEvent(tree->viewport(), &help);
  EXPECT_EQ(PlainTip(QToolTip::text()), QString::fromUtf8("Karvel 演示 RSA 根证书"));
  QToolTip::hideText();
}

TEST_F(WindowTextsTest, KeyWithoutALabelGoesByItsNodeName) {
  keysim::KeySpec blank;
  blank.node = "sg1";
  blank.preset = "blank";
  std::string error;
  ASSERT_TRUE(sim_->Plug(blank, &error)) << error;
  window_->on_pushButton_clicked();
  const QString name = QString::fromStdString(devDir_.file("sg1"));
  int row = guitest::ShownNames(Model()).indexOf(name);
  ASSERT_GE(row, 0);
  EXPECT_EQ(Model()->item(row)->text(), name);
  Press({row});
  EXPECT_EQ(CTextFit::FullText(Label(3)), name);
  EXPECT_EQ(CTextFit::FullText(StatusLabels().value(1)), QString::fromUtf8("当前设备：") + name);
  ExpectPaneWhole();
}

TEST_F(WindowTextsTest, WithoutAKeyThePaneSaysSo) {
  QLabel* message = Label(22);
  ASSERT_NE(message, nullptr);
  EXPECT_FALSE(message->isVisible());

  ASSERT_TRUE(sim_->Unplug(kNode));
  window_->on_pushButton_clicked();
  ASSERT_EQ(Model()->rowCount(), 0);
  EXPECT_TRUE(message->isVisible());
  EXPECT_EQ(message->text(), QString::fromUtf8("未检测到设备\n请插入USB安全密钥"));
  ExpectWholeOrCut(message);
  EXPECT_TRUE(message->toolTip().isEmpty());

  keysim::KeySpec key_spec;
  key_spec.node = kNode;
  key_spec.preset = "demo";
  std::string error;
  ASSERT_TRUE(sim_->Plug(key_spec, &error)) << error;
  window_->on_pushButton_clicked();
  ASSERT_EQ(Model()->rowCount(), 1);
  EXPECT_FALSE(message->isVisible());
}

// The dialog opens with the user PIN's tries left, as the key counts them.
TEST_F(WindowTextsTest, PinDialogShowsTheTriesLeftBeforeTheUserTypes) {
  PromptRecorder prompts;
  QStringList seen;
  prompts.onExec = [&](QDialog* dialog) {
    auto* tries = dialog->findChild<QLabel*>("label_4");
    seen << (tries && !tries->isHidden() ? CTextFit::FullText(tries) : QString("<hidden>"));
    if (tries && !tries->isHidden()) {
      dialog->show();
      QApplication::processEvents();
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        ExpectWholeOrCut(label);
        EXPECT_TRUE(label->toolTip().isEmpty());
      }
      dialog->hide();
    }
    for (auto* edit : dialog->findChildren<QLineEdit*>()) {
      edit->setText("00000000");
      emit edit->editingFinished();
    }
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
  };
  Press({0, 0});
  for (int i = 0; i < 7; ++i) window_->on_pushButton_2_clicked();
  const QString tries = QString::fromUtf8("用户密码剩余尝试次数：");
  const QStringList expected = {tries + "6",
                                tries + "5",
                                tries + "4",
                                tries + "3",
                                tries + "2",
                                tries + "1",
                                QString::fromUtf8("用户密码已锁定")};
  EXPECT_EQ(seen, expected);
}

// The password dialog of a PKCS#12 file: captions whole, a long file name cut and whole in
// its tooltip.
TEST(OpenPfxDialogTexts, CaptionsWholeAndALongFileNameInItsTooltip) {
  ASSERT_NE(guitest::App(), nullptr);
  const QString names[] = {"a.pfx", QString::fromUtf8("张三的证书-2026年12月-备份-第二份.p12")};
  for (const QString& name : names) {
    OpenPfxDialog dialog(name);
    dialog.show();
    QApplication::processEvents();
    for (QLabel* label : dialog.findChildren<QLabel*>())
      ExpectWholeOrCut(label, label->objectName() == "label_2" ? name : QString());
  }
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The certificate that a PEM file holds, as DER; empty when it does not parse.
std::vector<unsigned char> PemToDer(const std::vector<unsigned char>& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  std::vector<unsigned char> der;
  if (cert) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    if (n > 0) der.assign(out, out + n);
    OPENSSL_free(out);
    X509_free(cert);
  }
  BIO_free(bio);
  return der;
}

// The save dialog proposes the user's home folder and offers DER first, PEM beside it; the
// chosen filter decides what is written.
TEST_F(WindowTextsTest, SaveOffersPemBesideDerInTheHomeFolder) {
  qtest::TempDir home;
  qtest::ScopedEnv homeEnv("HOME", home.path());
  PromptRecorder prompts;
  struct Case {
    const char* filter;  // what the user picks; "": leaves the one offered
    const char* file;
    bool pem;
  };
  const Case cases[] = {
      {"", "default.cer", false},
      {"CER Files (*.cer)", "der.cer", false},
      {"PEM Files (*.pem)", "pem.pem", true},
  };
  const std::vector<unsigned char> der = guitest::DemoDer("sm2-sign.der");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = home.file(c.file);
    prompts.saves.clear();
    prompts.messages.clear();
    prompts.saveFilter = c.filter;
    prompts.saveAnswer = QString::fromStdString(path);
    Press({0, 0, 1, 0});
    window_->on_pushButton_3_clicked();
    ASSERT_EQ(prompts.saves.size(), 1u);
    const auto& q = prompts.saves[0];
    EXPECT_EQ(q.dir, QString::fromStdString(home.path()) + QString::fromUtf8("/李四.cer"));
    EXPECT_EQ(q.filter, "CER Files (*.cer);;PEM Files (*.pem)");
    EXPECT_EQ(q.offeredFilter, "CER Files (*.cer)");
    EXPECT_EQ(prompts.LastText(), QString::fromUtf8("保存成功"));
    const std::vector<unsigned char> written = ReadBytes(path);
    if (c.pem) {
      const std::string text(written.begin(), written.end());
      EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
      EXPECT_EQ(PemToDer(written), der);
    } else {
      EXPECT_EQ(written, der);
    }
  }
}

}  // namespace
