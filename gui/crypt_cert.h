// A certificate read from a container: its DER bytes as the key exported them, and the texts
// the window shows, taken from the DER through GetCertInfo.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "iobjtree.h"

class CUITreeCtrl;
class QStandardItem;

class Crypt_Cert : public IObjTree {
 public:
  // Kinds of certificate, by the container slot they came from.
  static constexpr unsigned long kEncryption = 1;
  static constexpr unsigned long kSignature = 2;
  static constexpr unsigned long kCA = 3;

  // Keeps the first `length` bytes of der (all of them when der is shorter).
  Crypt_Cert(const std::vector<unsigned char>& der, const unsigned int& length,
             const QString& containerName, const QString& provider, unsigned long kind);
  ~Crypt_Cert() override;

  // Subject and issuer common names, and the validity as 12 digits YYMMDDhhmmss. Empty when
  // the certificate does not parse or lacks the attribute.
  QString GetSubjectName() const;
  QString GetProviderName() const;
  QString GetNotBeforeTime() const;
  QString GetNotAfterTime() const;

  // Appends the certificate's item (text: subject common name) as the last row of parent.
  void DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent);

  // How SaveCert writes the certificate: the DER bytes as they are, or PEM (the DER in
  // base64, 64 characters a line, between "-----BEGIN CERTIFICATE-----" and
  // "-----END CERTIFICATE-----").
  enum class Format { Der, Pem };

  // Writes the certificate to path (UTF-8 on the file system), creating or replacing the file.
  // 0 on success; 1 when the file cannot be opened, or the write or the close fails.
  int SaveCert(const QString& path, Format format = Format::Der) const;
  // The certificate as SaveCert writes it in that format.
  QByteArray Encoded(Format format) const;

  const std::vector<unsigned char>& GetDer() const { return m_der; }
  uint32_t GetDerLength() const { return m_derLength; }
  const QString& GetContainerName() const { return m_containerName; }
  const QString& GetProvider() const { return m_provider; }
  unsigned long GetKind() const { return m_kind; }

 private:
  // One answer of GetCertInfo as text (UTF-8, up to its first zero byte).
  QString CertInfo(int number) const;

  std::vector<unsigned char> m_der;
  uint32_t m_derLength;
  QString m_containerName;
  QString m_provider;
  unsigned long m_kind;
};

// "yy-MM-dd hh:mm:ss" with "20" in front, from 12 digits YYMMDDhhmmss; just "20" for a text
// that is no such time.
QString CertTimeText(const QString& yymmddhhmmss);
