/*
 * Builds a fixed-size dialog that shows a certificate file's name and takes its password in a
 * masked field, with 确定 wired to accept and 取消 to reject. After the fixed geometry is set, the
 * caption and value columns are re-laid so both captions fit their translated text. The caller
 * reads GetPassword after the dialog is accepted, and the destructor empties the field.
 */
#include "openpfxdialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "ctextfit.h"

OpenPfxDialog::OpenPfxDialog(const QString& fileName, QWidget* parent) : QDialog(parent) {
  setObjectName("OpenPfxDialog");
  setWindowTitle(tr("打开证书文件"));
  setFixedSize(307, 197);

  auto* group = new QGroupBox(this);
  group->setObjectName("groupBox");
  group->setGeometry(10, 10, 281, 171);

  auto* fileLabel = new QLabel(tr("证书文件:"), group);
  fileLabel->setObjectName("label");
  fileLabel->setGeometry(20, 30, 71, 21);
  m_file = new QLabel(group);
  m_file->setObjectName("label_2");
  m_file->setGeometry(100, 30, 161, 21);

  auto* passwordLabel = new QLabel(tr("文件密码:"), group);
  passwordLabel->setObjectName("label_3");
  passwordLabel->setGeometry(20, 70, 71, 21);
  m_password = new QLineEdit(group);
  m_password->setObjectName("lineEdit");
  m_password->setGeometry(100, 70, 161, 21);
  m_password->setEchoMode(QLineEdit::Password);

  // The captions take the width their text needs in the font in use; a file name too long
  // for the rest is cut with "…" and whole in its tooltip.
  const int captionWidth = std::max({fileLabel->width(), fileLabel->sizeHint().width(),
                                     passwordLabel->sizeHint().width()});
  // Keeps the designed spacing between caption and value: 100 - (20 + 71) = 9 pixels. A caption
  // width of 80 therefore gives valueX = 20 + 80 + 9 = 109.
  const int gap = m_file->x() - (fileLabel->x() + fileLabel->width());
  const int valueX = fileLabel->x() + captionWidth + gap;
  // right() is inclusive (100 + 161 - 1 = 260), hence the +1 below. With valueX 109 the value
  // width is 260 - 109 + 1 = 152, so the right edge stays fixed.
  const int valueRight = m_file->geometry().right();
  for (QLabel* caption : {fileLabel, passwordLabel})
    caption->resize(captionWidth, caption->height());
  for (QWidget* value : {static_cast<QWidget*>(m_file), static_cast<QWidget*>(m_password)})
    value->setGeometry(valueX, value->y(), valueRight - valueX + 1, value->height());
  // Comes after the resize, so the text is set against the label's final width.
  CTextFit::SetText(m_file, fileName);

  auto* ok = new QPushButton(tr("确定"), group);
  ok->setObjectName("pushButton");
  ok->setGeometry(31, 120, 80, 31);
  ok->setDefault(true);
  auto* cancel = new QPushButton(tr("取消"), group);
  cancel->setObjectName("pushButton_2");
  cancel->setGeometry(160, 120, 80, 31);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

OpenPfxDialog::~OpenPfxDialog() { ClearPassword(); }

QByteArray OpenPfxDialog::GetPassword() const { return m_password->text().toUtf8(); }

void OpenPfxDialog::ClearPassword() { m_password->clear(); }
