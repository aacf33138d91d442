/*
 * Reads the signature, encryption and CA certificates of an open container into three fixed slots,
 * each through the same size-query-then-read helper. Each DER blob is wrapped in a Crypt_Cert
 * tagged with its kind, the container name and the provider text. A slot stays null when its read
 * fails, and the count and display skip null slots.
 */
#include "ccertificatecontrol.h"

#include <functional>
#include <vector>

#include "crypt_cert.h"
#include "cskfmodule.h"

const char* const CCertificateControl::kProvider = "Quirno Cryptographic Service Provider V1.0";

CCertificateControl::CCertificateControl() = default;

CCertificateControl::~CCertificateControl() = default;

namespace {

using ExportFn = std::function<ULONG(BYTE* cert, ULONG* size)>;

// A size query, then the read into a buffer of that size. False (and nothing read) when the
// query fails, gives 0, or the read fails.
bool ReadCert(const ExportFn& exportCert, std::vector<unsigned char>* der, unsigned int* length) {
  ULONG size = 0;
  if (exportCert(nullptr, &size) != SAR_OK || size == 0) return false;
  der->assign(size, 0);
  // Example: a query reporting 1200 bytes gives a 1200-byte buffer; a read that then reports 1180
  // keeps 1180, one reporting 1300 keeps 1200, and one reporting 0 fails.
  ULONG got = size;
  if (exportCert(der->data(), &got) != SAR_OK) return false;
  // Never more than the buffer holds, whatever the answer says.
  *length = got < size ? got : size;
  return *length > 0;
}

}  // namespace

ULONG CCertificateControl::EnumCerts(HCONTAINER hCon, const QString& containerName) {
  // Cleared first, so a slot whose read now fails does not keep a certificate from an earlier
  // read.
  Clear();
  CSKFModule* skf = CSKFModule::Instance();
  struct Read {
    Slot slot;
    unsigned long kind;
    ExportFn exportCert;
  };
  // The lambdas capture skf and hCon by reference and are used only inside the loop below.
  const Read reads[] = {
      {kSignature, Crypt_Cert::kSignature,
       [&](BYTE* cert, ULONG* size) { return skf->_SKF_ExportCertificate(hCon, TRUE, cert, size); }},
      {kEncryption, Crypt_Cert::kEncryption,
       [&](BYTE* cert, ULONG* size) { return skf->_SKF_ExportCertificate(hCon, FALSE, cert, size); }},
      {kCA, Crypt_Cert::kCA,
       [&](BYTE* cert, ULONG* size) { return skf->_SKF_ExportCACertificate(hCon, cert, size); }},
  };
  const QString provider = QString::fromLatin1(kProvider);
  for (const Read& read : reads) {
    std::vector<unsigned char> der;
    unsigned int length = 0;
    if (!ReadCert(read.exportCert, &der, &length)) continue;
    m_certs[read.slot] = std::make_unique<Crypt_Cert>(der, length, containerName, provider, read.kind);
  }
  return SAR_OK;
}

Crypt_Cert* CCertificateControl::GetCert(Slot slot) const {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  return m_certs[slot].get();
}

int CCertificateControl::GetCount() const {
  int n = 0;
  for (const auto& cert : m_certs) n += cert ? 1 : 0;
  return n;
}

void CCertificateControl::DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent) {
  for (const auto& cert : m_certs) {
    if (cert) cert->DisplayCertTree(tree, parent);
  }
}

void CCertificateControl::Clear() {
  for (auto& cert : m_certs) cert.reset();
}
