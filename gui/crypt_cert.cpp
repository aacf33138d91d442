#include "crypt_cert.h"

#include <QByteArray>
#include <QDateTime>
#include <QStandardItem>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cryptapi.h"

namespace {

// Size of the buffer an answer of GetCertInfo is read into.
constexpr int kCertInfoSize = 2000;
// Base64 characters on a line of a PEM file.
constexpr int kPemLineLength = 64;

}  // namespace

Crypt_Cert::Crypt_Cert(const std::vector<unsigned char>& der, const unsigned int& length,
                       const QString& containerName, const QString& provider, unsigned long kind)
    : m_der(der.begin(), der.begin() + std::min<size_t>(length, der.size())),
      m_derLength(static_cast<uint32_t>(m_der.size())),
      m_containerName(containerName),
      m_provider(provider),
      m_kind(kind) {}

Crypt_Cert::~Crypt_Cert() = default;

QString Crypt_Cert::CertInfo(int number) const {
  if (m_der.empty()) return QString();
  char buffer[kCertInfoSize];
  std::memset(buffer, 0, sizeof buffer);
  int size = kCertInfoSize;
  int unused = 0;
  // GetCertInfo takes a writable pointer but only reads the certificate.
  int rv = GetCertInfo(static_cast<int>(m_derLength),
                       reinterpret_cast<char*>(const_cast<unsigned char*>(m_der.data())), number,
                       &unused, &size, buffer);
  if (rv != 0) return QString();
  // The answer carries no terminator: read it within the buffer, up to its first zero.
  size_t n = strnlen(buffer, sizeof buffer);
  if (size >= 0 && static_cast<size_t>(size) < n) n = static_cast<size_t>(size);
  return QString::fromUtf8(buffer, static_cast<int>(n));
}

QString Crypt_Cert::GetSubjectName() const { return CertInfo(CERTINFO_SUBJECT_CN); }

QString Crypt_Cert::GetProviderName() const { return CertInfo(CERTINFO_ISSUER_CN); }

QString Crypt_Cert::GetNotBeforeTime() const { return CertInfo(CERTINFO_NOT_BEFORE); }

QString Crypt_Cert::GetNotAfterTime() const { return CertInfo(CERTINFO_NOT_AFTER); }

void Crypt_Cert::DisplayCertTree(CUITreeCtrl* /*tree*/, QStandardItem* parent) {
  if (!parent) return;
  auto* item = new QStandardItem(GetSubjectName());
  item->setData(QVariant::fromValue(static_cast<void*>(static_cast<IObjTree*>(this))),
                TREE_NODE_ROLE);
  SetItem(item);
  parent->appendRow(item);
}

QByteArray Crypt_Cert::Encoded(Format format) const {
  QByteArray der(reinterpret_cast<const char*>(m_der.data()), static_cast<int>(m_der.size()));
  if (format == Format::Der) return der;
  const QByteArray base64 = der.toBase64();
  QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
  for (int at = 0; at < base64.size(); at += kPemLineLength)
    pem += base64.mid(at, kPemLineLength) + '\n';
  pem += "-----END CERTIFICATE-----\n";
  return pem;
}

int Crypt_Cert::SaveCert(const QString& path, Format format) const {
  // The locale's encoding of file names is UTF-8: a common name in Chinese survives.
  const QByteArray name = path.toUtf8();
  if (name.isEmpty()) return 1;
  const QByteArray bytes = Encoded(format);
  FILE* file = std::fopen(name.constData(), "wb");
  if (!file) return 1;
  bool ok = true;
  if (!bytes.isEmpty())
    ok = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file) ==
         static_cast<size_t>(bytes.size());
  // Buffered bytes reach the file only here: a full disk shows up as a failed flush or close.
  if (std::fflush(file) != 0) ok = false;
  if (std::fclose(file) != 0) ok = false;
  return ok ? 0 : 1;
}

QString CertTimeText(const QString& yymmddhhmmss) {
  // Two-digit years are years of this century. (Parsing the full year keeps 29 February 2000.)
  QDateTime time;
  if (yymmddhhmmss.size() == 12) time = QDateTime::fromString("20" + yymmddhhmmss, "yyyyMMddhhmmss");
  return "20" + time.toString("yy-MM-dd hh:mm:ss");
}
