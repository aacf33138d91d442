// A container of an application, with its certificates.
#pragma once

#include <QByteArray>
#include <QString>

#include "ccertificatecontrol.h"
#include "iobjtree.h"
#include "skf.h"

class CUITreeCtrl;
class QStandardItem;

class CContainer : public IObjTree {
 public:
  // rawName: the name's bytes as the key listed them; they are what goes back to the key.
  explicit CContainer(const QByteArray& rawName);
  ~CContainer() override;

  // Opens the container of the open application, reads its certificates, closes it. The
  // open's result (0 when the container was read).
  ULONG EnumCerts(HAPPLICATION hApp);

  // The name as text (UTF-8).
  const QString& GetName() const { return m_strName; }
  const QByteArray& GetRawName() const { return m_rawName; }
  CCertificateControl& GetCertificates() { return m_certs; }
  const CCertificateControl& GetCertificates() const { return m_certs; }

  // Appends the container's item and its certificates' items as the last row of parent.
  void DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent);

 private:
  QString m_strName;
  QByteArray m_rawName;
  CCertificateControl m_certs;
};
