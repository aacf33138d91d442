// A PKCS#12 file opened as a software key in the window (what "karvel --open FILE" does): the
// password dialog, the file's certificates in the tree, saving one, and a screenshot of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QStandardItemModel>
#include <cstdlib>
#include <memory>
#include <string>

#include "cglobal.h"
#include "crypt_cert.h"
#include "cuitreectrl.h"
#include "gui_app.h"
#include "mainwindow.h"
#include "openpfxdialog.h"
#include "prompt_recorder.h"
#include "test_util.h"

namespace {

const char kPassword[] = "window password";

void ClearSelection() {
  g_global.m_pDevice = nullptr;
  g_global.m_pApplication = nullptr;
  g_global.m_pContainer = nullptr;
  g_global.m_pCert = nullptr;
  g_global.m_bUpdating = false;
}

class PfxWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(guitest::App(), nullptr);
    const std::string d = files_.path() + "/";
    const std::string cmds[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "ca.key -out " + d +
            "ca.pem -subj /CN=Window-CA -days 30",
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "me.key -out " + d +
            "me.pem -subj /CN=Window-Signer -days 30",
        "openssl pkcs12 -export -legacy -inkey " + d + "me.key -in " + d + "me.pem -certfile " + d +
            "ca.pem -out " + d + "me.pfx -passout 'pass:" + kPassword + "'",
        "openssl x509 -in " + d + "me.pem -outform DER -out " + d + "me.der",
    };
    for (const std::string& c : cmds) ASSERT_EQ(std::system((c + " >/dev/null 2>&1").c_str()), 0) << c;
    path_ = QString::fromStdString(d + "me.pfx");
    ClearSelection();
    window_ = std::make_unique<MainWindow>();
    window_->setFixedSize(582, 438);
    window_->OnInitDialog();
    window_->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    window_.reset();
    g_global.Exit();
    ClearSelection();
  }

  QStandardItemModel* Model() {
    return qobject_cast<QStandardItemModel*>(window_->findChild<CUITreeCtrl*>("treeView")->model());
  }
  // The texts of the tree, depth first, indented by level.
  QStringList TreeTexts() {
    QStringList out;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
      for (int row = 0; row < Model()->rowCount(parent); ++row) {
        const QModelIndex index = Model()->index(row, 0, parent);
        out << QString(depth * 2, ' ') + index.data().toString();
        walk(index, depth + 1);
      }
    };
    walk(QModelIndex(), 0);
    return out;
  }

  qtest::TempDir files_;
  qtest::TempDir devDir_;
  qtest::TempDir lockDir_;
  qtest::ScopedEnv devEnv_{"QUIRNO_DEV_DIR", devDir_.path()};
  qtest::ScopedEnv lockEnv_{"QUIRNO_LOCK_DIR", lockDir_.path()};
  QString path_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(PfxWindowTest, PasswordThenTheFilesCertificatesInTheTree) {
  guitest::PromptRecorder prompts;
  QStringList typed = {"not the password", kPassword};
  prompts.onExec = [&](QDialog* dialog) {
    ASSERT_NE(qobject_cast<OpenPfxDialog*>(dialog), nullptr);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("打开证书文件"));
    auto* field = dialog->findChild<QLineEdit*>("lineEdit");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    field->setText(typed.takeFirst());
    dialog->accept();
  };
  ASSERT_TRUE(window_->OpenSoftwareKey(path_));
  EXPECT_EQ(prompts.execs, 2);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.LastText(), QString::fromUtf8("证书文件密码错误"));

  // The key under its file name, its one application and container, the certificate of the
  // key and the CA certificate.
  const QStringList tree = {"me.pfx", "  Default", "    Default", "      Window-Signer", "      Window-CA"};
  EXPECT_EQ(TreeTexts(), tree);

  // Saved as with any key: the certificate's bytes.
  ASSERT_TRUE(window_->SelectFirstCertificate());
  ASSERT_NE(g_global.m_pCert, nullptr);
  prompts.saveAnswer = QString::fromStdString(files_.file("saved.cer"));
  window_->on_pushButton_3_clicked();
  EXPECT_EQ(qtest::ReadFile(files_.file("saved.cer")), qtest::ReadFile(files_.file("me.der")));

  // The refresh button reads the keys again; the software key stays.
  window_->on_pushButton_clicked();
  QApplication::processEvents();
  EXPECT_EQ(TreeTexts(), tree);

  const QString shot = QString::fromStdString(files_.file("pfx.png"));
  ASSERT_TRUE(window_->grab().save(shot, "PNG"));
  EXPECT_FALSE(qtest::ReadFile(files_.file("pfx.png")).empty());
}

TEST_F(PfxWindowTest, CancelOrNoFileAddsNothing) {
  guitest::PromptRecorder prompts;
  prompts.onExec = [](QDialog* dialog) { dialog->reject(); };
  EXPECT_FALSE(window_->OpenSoftwareKey(path_));
  EXPECT_EQ(prompts.execs, 1);
  EXPECT_FALSE(window_->OpenSoftwareKey(path_ + ".gone"));
  EXPECT_EQ(prompts.execs, 1);  // no password asked for a file that is not there
  EXPECT_TRUE(prompts.LastText().startsWith(QString::fromUtf8("证书文件不存在")));
  EXPECT_EQ(Model()->rowCount(), 0);
}

}  // namespace
