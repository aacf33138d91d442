// Changing the user PIN: the dialog's form and checks, the button's preconditions, and the
// change against a simulated demo key (wrong PINs down to the lock, a successful change, a
// failure that is no PIN matter).
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "capplication.h"
#include "cdevice.h"
#include "demo_key.h"
#include "modifypassworddialog.h"

namespace {

using guitest::PromptRecorder;

// The message for a locked key. ChangePinResultText gives it for SAR_PIN_LOCKED and also for
// SAR_PIN_INCORRECT with no tries left, and the demo key shows it on every change after the sixth
// wrong PIN.
const QString kLocked = QString::fromUtf8("设备已经锁定");
// The warning shown when exactly one try remains, in place of TriesLeft(1).
const QString kLastChance =
    QString::fromUtf8("您还有最后一次尝试机会，再次输入错误会导致您的Tavrin被锁定！");
// The wrong-PIN message with the remaining tries in decimal, used for counts of two and more. For
// example, TriesLeft(5) is what the first wrong PIN on a fresh demo key gives.
QString TriesLeft(int n) {
  return QString::fromUtf8("您输入的原用户密码错误请重新输入,您还可以尝试") + QString::number(n) +
         QString::fromUtf8("次机会！");
}

// Types a field's text and confirms it, as leaving the field does.
void Enter(QDialog* dialog, const char* field, const QString& text) {
  auto* edit = dialog->findChild<QLineEdit*>(field);
  ASSERT_NE(edit, nullptr) << field;
  edit->setText(text);
  // Emitting editingFinished stands in for focus leaving the field. The dialog's checks see a
  // field's text only as of this signal, so setText alone would leave the previously confirmed
  // value in force.
  emit edit->editingFinished();
}

// Fills and confirms the old, new and confirmation fields in that order.
void Fill(QDialog* dialog, const QString& oldPin, const QString& newPin, const QString& confirm) {
  Enter(dialog, "lineEdit", oldPin);
  Enter(dialog, "lineEdit_2", newPin);
  Enter(dialog, "lineEdit_3", confirm);
}

// A real mouse click through QTest, so the button's clicked signal runs the dialog's checks as a
// user's press would.
void ClickChange(QDialog* dialog) {
  QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
}

// The recorder hooks CUIPrompt for each test's lifetime, so message boxes and dialog runs are
// recorded instead of shown.
class PinDialogTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(guitest::App(), nullptr); }
  ModifyPasswordDialog dialog_;
  PromptRecorder prompts_;
};

TEST_F(PinDialogTest, FormMatchesTheLayout) {
  EXPECT_EQ(dialog_.objectName(), "ModifyPasswordDialog");
  EXPECT_EQ(dialog_.windowTitle(), QString::fromUtf8("修改用户密码"));
  EXPECT_EQ(dialog_.size(), QSize(307, 297));
  struct Widget {
    const char* name;
    const char* parent;
    // A default QRect is null, which is how a widget placed by a layout skips the geometry
    // comparison.
    QRect geometry;  // null: placed by a layout
    const char* text;
  };
  const Widget widgets[] = {
      {"groupBox", "ModifyPasswordDialog", {10, 10, 281, 271}, ""},
      {"pushButton", "groupBox", {31, 210, 80, 31}, "修改"},
      {"pushButton_2", "groupBox", {160, 210, 80, 31}, "取消"},
      {"layoutWidget", "groupBox", {20, 40, 91, 131}, ""},
      {"label", "layoutWidget", {}, "用户旧密码:"},
      {"label_2", "layoutWidget", {}, "用户新密码:"},
      {"label_3", "layoutWidget", {}, "确认新密码:"},
      {"layoutWidget1", "groupBox", {120, 40, 141, 141}, ""},
      {"lineEdit", "layoutWidget1", {}, ""},
      {"lineEdit_2", "layoutWidget1", {}, ""},
      {"lineEdit_3", "layoutWidget1", {}, ""},
  };
  for (const Widget& w : widgets) {
    SCOPED_TRACE(w.name);
    auto* widget = dialog_.findChild<QWidget*>(w.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(w.parent));
    if (!w.geometry.isNull()) {
      EXPECT_EQ(widget->geometry(), w.geometry);
    }
    QString text;
    // At most one of these casts matches. Line edits and layout widgets keep an empty text and are
    // compared with "".
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) text = group->title();
    EXPECT_EQ(text, QString::fromUtf8(w.text));
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      // 16 is the upper bound of the 8-16 length rule the checks enforce.
      EXPECT_EQ(edit->maxLength(), 16);
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
      EXPECT_TRUE(edit->text().isEmpty());
    }
  }
  EXPECT_TRUE(dialog_.GetOldPin().isEmpty());
  EXPECT_TRUE(dialog_.GetNewPin().isEmpty());
  EXPECT_TRUE(dialog_.GetConfirmPin().isEmpty());
}

// Each case expects the first failing check in this order: old PIN present, its length, new PIN
// present, its length, confirmation present, its length, then equality. For example, "1234567"
// with valid new PINs stops at the old PIN length, having seven characters.
TEST_F(PinDialogTest, ChecksInOrder) {
  const QString sixteen = "0123456789abcdef";
  struct Case {
    QString oldPin, newPin, confirm;
    const char* text;  // "" : accepted
  };
  const Case cases[] = {
      {"", "", "", "请输入原用户密码"},
      {"", "abcdefgh", "abcdefgh", "请输入原用户密码"},
      {"1234567", "abcdefgh", "abcdefgh", "原用户密码长度应该8-16位"},
      {"12345678", "", "", "请输入新用户密码"},
      {"12345678", "", "x", "请输入新用户密码"},  // the confirmation is not looked at yet
      {"12345678", "abcdefg", "abcdefg", "新用户密码长度应该8-16位"},
      {"12345678", "abcdefgh", "", "请输入确认新用户密码"},
      {"12345678", "abcdefgh", "abcdefg", "确认新用户密码长度应该8-16位"},
      {"12345678", "abcdefgh", "abcdefgH", "确认新用户密码和新用户密码不一致"},
      {"12345678", "abcdefgh", "abcdefgh ", "确认新用户密码和新用户密码不一致"},
      {"12345678", "abcdefgh", "abcdefgh", ""},
      {sixteen, sixteen, sixteen, ""},  // the old PIN is not compared with the new one
      {QString::fromUtf8("密码密码密码密码"), "abcdefgh", "abcdefgh", ""},  // characters count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh dialog per case, so no case sees fields confirmed by the one before. The shared
    // recorder is cleared instead.
    ModifyPasswordDialog dialog;
    prompts_.messages.clear();
    Fill(&dialog, c.oldPin, c.newPin, c.confirm);
    ClickChange(&dialog);
    // An empty expected text marks a case the dialog accepts.
    if (*c.text) {
      ASSERT_EQ(prompts_.messages.size(), 1u);
      const auto& m = prompts_.messages[0];
      EXPECT_EQ(m.box, CUIPrompt::Box::About);
      // Validation messages have no parent, unlike the window's precondition messages, which name
      // the window.
      EXPECT_EQ(m.parent, nullptr);
      EXPECT_EQ(m.title, QString::fromUtf8("提示"));
      EXPECT_EQ(m.text, QString::fromUtf8(c.text));
      // A failed check does not accept the dialog, so its result stays Rejected.
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
    } else {
      EXPECT_TRUE(prompts_.messages.empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.GetOldPin(), c.oldPin);
      EXPECT_EQ(dialog.GetNewPin(), c.newPin);
    }
  }
}

// The checks see what each field held when it was last confirmed, and a field takes no
// more than 16 characters.
TEST_F(PinDialogTest, FieldsCountOnlyConfirmedTextUpToSixteenCharacters) {
  // All three fields are confirmed with valid PINs. The confirmation's text then changes without
  // editingFinished, so the check still compares the confirmed "abcdefgh" and accepts.
  Fill(&dialog_, "12345678", "abcdefgh", "abcdefgh");
  dialog_.findChild<QLineEdit*>("lineEdit_3")->setText("zzzzzzzz");  // not confirmed
  ClickChange(&dialog_);
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_EQ(dialog_.result(), QDialog::Accepted);

  auto* edit = dialog_.findChild<QLineEdit*>("lineEdit");
  edit->clear();
  // Seventeen key clicks. With maxLength at 16, the final 'g' is dropped.
  QTest::keyClicks(edit, "0123456789abcdefg");
  EXPECT_EQ(edit->text(), "0123456789abcdef");
}

TEST_F(PinDialogTest, CancelClosesTheDialog) {
  dialog_.show();
  QTest::mouseClick(dialog_.findChild<QPushButton*>("pushButton_2"), Qt::LeftButton);
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(dialog_.result(), QDialog::Rejected);
  EXPECT_TRUE(prompts_.messages.empty());
}

// Non-PIN codes are shown as 0x followed by eight uppercase hex digits, so SAR_FAIL prints as
// 0x0A000001 whatever the tries count.
TEST(ChangePinResultText, NamesTheOutcome) {
  struct Case {
    ULONG rv;
    ULONG tries;
    QString text;
  };
  const Case cases[] = {
      {SAR_OK, 0, QString::fromUtf8("密码修改成功")},
      {SAR_PIN_INCORRECT, 5, TriesLeft(5)},
      {SAR_PIN_INCORRECT, 2, TriesLeft(2)},
      {SAR_PIN_INCORRECT, 1, kLastChance},
      {SAR_PIN_INCORRECT, 0, kLocked},
      {SAR_PIN_LOCKED, 0, kLocked},
      // Failures that are no PIN matter name their code, whatever the count.
      {0x8A000001, 0, QString::fromUtf8("修改密码失败 0x8A000001")},
      {SAR_FAIL, 0, QString::fromUtf8("修改密码失败 0x0A000001")},
      {SAR_INVALIDHANDLEERR, 3, QString::fromUtf8("修改密码失败 0x0A000005")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MainWindow::ChangePinResultText(c.rv, c.tries), c.text) << std::hex << c.rv;
}

// Press takes a path of rows down the tree: {0} is the key and {0, 0} its first application.
class PinChangeTest : public guitest::DemoKeyTest {
 protected:
  // Presses "修改密码" with the dialog filled in and confirmed; the last message shown.
  QString Change(const QString& oldPin, const QString& newPin) {
    // The lambda captures oldPin and newPin by reference. This holds only because the button's
    // handler runs the dialog before Change returns.
    prompts_.onExec = [&](QDialog* dialog) {
      Fill(dialog, oldPin, newPin, newPin);
      ClickChange(dialog);
    };
    // Counting from the size before the press keeps earlier messages of the same test out.
    // Anything other than exactly one new message returns a marker such as "<0 messages>", which
    // fails the caller's comparison.
    const size_t before = prompts_.messages.size();
    window_->on_pushButton_2_clicked();
    if (prompts_.messages.size() != before + 1)
      return QString("<%1 messages>").arg(prompts_.messages.size() - before);
    const auto& m = prompts_.messages.back();
    EXPECT_EQ(m.parent, nullptr);
    EXPECT_EQ(m.title, QString::fromUtf8("提示"));
    return m.text;
  }

  PromptRecorder prompts_;
};

// With nothing selected, the first press gets the device message. Press({0}) selects only the key,
// so the second gets the application message, and the dialog is never run.
TEST_F(PinChangeTest, TheButtonNeedsADeviceAndAnApplication) {
  guitest::ClearSelection();
  window_->on_pushButton_2_clicked();
  Press({0});  // the key, without an application
  window_->on_pushButton_2_clicked();
  ASSERT_EQ(prompts_.messages.size(), 2u);
  EXPECT_EQ(prompts_.execs, 0);
  const char* texts[] = {"请选择一个设备", "请选择一个应用"};
  for (int i = 0; i < 2; ++i) {
    const auto& m = prompts_.messages[i];
    EXPECT_EQ(m.box, CUIPrompt::Box::About);
    EXPECT_EQ(m.parent, window_.get());
    EXPECT_EQ(m.title, QString::fromUtf8("修改用户密码"));
    EXPECT_EQ(m.text, QString::fromUtf8(texts[i]));
  }
}

TEST_F(PinChangeTest, CancelledDialogChangesNothing) {
  Press({0, 0});
  // The form is filled but never submitted, so the dialog ends rejected and the window shows
  // nothing.
  prompts_.onExec = [](QDialog* dialog) { Fill(dialog, "12345678", "abcdefgh", "abcdefgh"); };
  window_->on_pushButton_2_clicked();
  EXPECT_EQ(prompts_.execs, 1);
  EXPECT_TRUE(prompts_.messages.empty());
  // The old PIN still holds.
  EXPECT_EQ(Change("12345678", "12345678"), QString::fromUtf8("密码修改成功"));
}

// Each wrong PIN uses a try: five left after the first, one left after the fifth, locked after the
// sixth, and the seventh still reports locked.
TEST_F(PinChangeTest, WrongPinsCountDownToTheLock) {
  Press({0, 0, 1, 0});  // a certificate selects its application too
  ASSERT_NE(g_global.m_pApplication, nullptr);
  // The demo key's user PIN allows six tries.
  const QString expected[] = {TriesLeft(5), TriesLeft(4), TriesLeft(3), TriesLeft(2),
                              kLastChance,  kLocked,      kLocked};
  for (const QString& text : expected) EXPECT_EQ(Change("00000000", "abcdefgh"), text);
  // Locked: the right PIN no longer helps.
  EXPECT_EQ(Change("12345678", "abcdefgh"), kLocked);
}

TEST_F(PinChangeTest, ChangeTakesEffect) {
  Press({0, 0});
  EXPECT_EQ(Change("12345678", "newpin99"), QString::fromUtf8("密码修改成功"));
  // After the change, the old PIN is wrong and uses a try.
  EXPECT_EQ(Change("12345678", "abcdefgh"), TriesLeft(5));
  // This successful change brings the count back to six, which GetPinInfo then reports.
  EXPECT_EQ(Change("newpin99", "abcdefgh"), QString::fromUtf8("密码修改成功"));
  ULONG tries = 0;
  EXPECT_EQ(g_global.m_pDevice->GetPinInfo(&tries), SAR_OK);
  EXPECT_EQ(tries, 6u);
}

// A key that can no longer be reached, or an application the node does not know: the message
// names the code instead of claiming a lock.
TEST_F(PinChangeTest, FailuresThatAreNoPinMatterNameTheirCode) {
  // Called directly with an unknown application name, ChangePIN returns 0x8A000001 and leaves
  // tries at 0.
  ULONG tries = 0;
  EXPECT_EQ(g_global.GetInstance(0)->ChangePIN("NoSuchApp", "12345678", "abcdefgh", &tries),
            0x8A000001u);
  EXPECT_EQ(tries, 0u);

  Press({0, 0});
  // With the selected key's node unplugged, the change fails with a code that is not a PIN code,
  // so the message is the failure text and not the locked one.
  ASSERT_TRUE(sim_->Unplug(kNode));
  const QString text = Change("12345678", "abcdefgh");
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("修改密码失败 0x"))) << text.toStdString();
}

}  // namespace
