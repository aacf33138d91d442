// The dialog that collects the old user PIN, the new one and its confirmation, and checks
// them before the window changes the PIN.
#pragma once

#include <QDialog>
#include <QString>

#include "skf.h"

class Ui_ModifyPasswordDialog;

class ModifyPasswordDialog : public QDialog {
  Q_OBJECT

 public:
  // Accepted PIN lengths, in characters.
  static constexpr int kMinPinLength = 8;
  static constexpr int kMaxPinLength = 16;

  explicit ModifyPasswordDialog(QWidget* parent = nullptr);
  ~ModifyPasswordDialog() override;

  // Shows, below the fields, how many tries the user PIN has left (or that it is locked), so
  // that the user knows before typing. Without a call nothing is shown.
  void SetTriesLeft(ULONG triesLeft);
  // The line that says it (hidden until SetTriesLeft).
  static QString TriesLeftText(ULONG triesLeft);

  // The texts as each field last confirmed them (editingFinished).
  const QString& GetOldPin() const { return m_strOldPin; }
  const QString& GetNewPin() const { return m_strNewPin; }
  const QString& GetConfirmPin() const { return m_strConfirmPin; }

 public slots:
  // "修改": the checks, in order; the first that fails is shown and the dialog stays open;
  // when all pass the dialog is accepted.
  void on_pushButton_clicked();
  void on_lineEdit_editingFinished();
  void on_lineEdit_2_editingFinished();
  void on_lineEdit_3_editingFinished();

 private:
  // The first failing check's message, or an empty text.
  QString Check() const;

  Ui_ModifyPasswordDialog* ui;
  QString m_strConfirmPin;
  QString m_strNewPin;
  QString m_strOldPin;
};
