// The dialog that asks for the password of a PKCS#12 file before the window opens it as a
// software key. Laid out as the PIN dialog: a frame with the file's name and the password
// field, "确定" and "取消" below.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

class OpenPfxDialog : public QDialog {
  Q_OBJECT

 public:
  // fileName: shown to the user (the file's name, without its folder).
  explicit OpenPfxDialog(const QString& fileName, QWidget* parent = nullptr);
  ~OpenPfxDialog() override;

  // The password as typed (UTF-8, as the file's maker takes it).
  QByteArray GetPassword() const;
  // Empties the field, so that the text does not outlive its use.
  void ClearPassword();

 private:
  QLabel* m_file = nullptr;
  QLineEdit* m_password = nullptr;
};
