/*
 * A PIN-change dialog: each field's text is stored when its editing finishes, and the button runs
 * Check() over the stored texts in a fixed order. It accepts only when every check passes, so the
 * getters then hold values that passed. The tries line stays hidden until SetTriesLeft is called.
 */
#include "modifypassworddialog.h"

#include "ctextfit.h"
#include "cuiprompt.h"
#include "ui_modifypassworddialog.h"

ModifyPasswordDialog::ModifyPasswordDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui_ModifyPasswordDialog) {
  ui->setupUi(this);
  ui->label_4->hide();
}

ModifyPasswordDialog::~ModifyPasswordDialog() { delete ui; }

QString ModifyPasswordDialog::TriesLeftText(ULONG triesLeft) {
  // Zero tries left means the PIN is locked.
  if (triesLeft == 0) return tr("用户密码已锁定");
  return tr("用户密码剩余尝试次数：") + QString::number(triesLeft);
}

void ModifyPasswordDialog::SetTriesLeft(ULONG triesLeft) {
  CTextFit::SetText(ui->label_4, TriesLeftText(triesLeft));
  ui->label_4->show();
}

// Text typed but not yet confirmed by editingFinished is not seen by Check() or the getters.
void ModifyPasswordDialog::on_lineEdit_editingFinished() { m_strOldPin = ui->lineEdit->text(); }

void ModifyPasswordDialog::on_lineEdit_2_editingFinished() {
  m_strNewPin = ui->lineEdit_2->text();
}

void ModifyPasswordDialog::on_lineEdit_3_editingFinished() {
  m_strConfirmPin = ui->lineEdit_3->text();
}

QString ModifyPasswordDialog::Check() const {
  auto lengthText = [this](const char* lead) {
    return tr(lead) + QString::number(kMinPinLength) + tr("-") + QString::number(kMaxPinLength) +
           tr("位");
  };
  // Counts characters: with 8 to 16, a 7- or 17-character PIN fails and 8 passes.
  auto badLength = [](const QString& pin) {
    return pin.size() < kMinPinLength || pin.size() > kMaxPinLength;
  };
  if (m_strOldPin.isEmpty()) return tr("请输入原用户密码");
  if (badLength(m_strOldPin)) return lengthText("原用户密码长度应该");
  if (m_strNewPin.isEmpty()) return tr("请输入新用户密码");
  if (badLength(m_strNewPin)) return lengthText("新用户密码长度应该");
  if (m_strConfirmPin.isEmpty()) return tr("请输入确认新用户密码");
  if (badLength(m_strConfirmPin)) return lengthText("确认新用户密码长度应该");
  // The match test runs only after all three lengths pass.
  if (m_strConfirmPin != m_strNewPin) return tr("确认新用户密码和新用户密码不一致");
  return QString();
}

void ModifyPasswordDialog::on_pushButton_clicked() {
  const QString problem = Check();
  // On a failure the dialog stays open for another try.
  if (!problem.isEmpty()) {
    CUIPrompt::About(nullptr, tr("提示"), problem);
    return;
  }
  accept();
}
