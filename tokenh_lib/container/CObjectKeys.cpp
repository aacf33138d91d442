/*
 * Gives the base key and certificate objects their shared setup: the owning application, an empty
 * attribute list and the family 2/3 storage set. It also converts public keys between SKF blobs,
 * whose fixed-width fields are right-aligned, and attributes, which hold only the significant
 * bytes. Certificates are copied out of their CKA_VALUE under the SKF size rule.
 */
#include "CObjectKeys.h"

#include <cstring>
#include <memory>

#include "CApplicationBase.h"
#include "CAttribute.h"
#include "CAttributeList.h"
#include "CPkcsStorage.h"
#include "KeyBlob.h"
#include "Pkcs11Types.h"
#include "SkfGuard.h"

namespace {

// The answer the header documents for an object with no value to export.
constexpr unsigned int kNoValue = 209;
constexpr size_t kEccField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;
constexpr size_t kRsaField = MAX_RSA_MODULUS_LEN;

// A missing list, a missing attribute and a zero-length value all give null, so callers handle
// empty exactly as absent.
const std::vector<unsigned char>* Value(const CAttributeList* list, CK_ATTRIBUTE_TYPE type) {
  if (list == nullptr) return nullptr;
  const CAttribute* attr = list->FindAttribute(type);
  if (attr == nullptr || attr->GetAttrLen() == 0) return nullptr;
  return &attr->GetValueBYTE();
}

}  // namespace

CObjectInApp::CObjectInApp(CApplicationBase* app)
    : m_pApp(app), m_appHandle(app != nullptr ? app->GetSafeHandle() : 0) {
  SetAttributeList(std::make_unique<CAttributeList>());
  SetStorage(CPkcsStorage::MakeMass2(this));
}

CUKeyBase* CObjectInApp::GetUKey() const { return m_pApp != nullptr ? m_pApp->GetUKey() : nullptr; }

unsigned int CObjectKeyPubECCBase::Import(const Struct_ECCPUBLICKEYBLOB* blob) {
  if (blob == nullptr) return SAR_INVALIDPARAMERR;
  // BitLen 256 gives n = 32; each coordinate sits at the end of its kEccField-wide field, so the
  // last n bytes of X and of Y are taken, making a 64-byte X||Y value.
  const size_t n = blob->BitLen / 8;
  if (n == 0 || n > kEccField || blob->BitLen % 8 != 0) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> xy(blob->XCoordinate + kEccField - n, blob->XCoordinate + kEccField);
  xy.insert(xy.end(), blob->YCoordinate + kEccField - n, blob->YCoordinate + kEccField);
  CAttributeList* list = GetAttrList();
  list->SetAttributeBYTE(CKA_VALUE, xy);
  list->SetAttributeULONG(CKA_ECC_BITS, blob->BitLen);
  // The bit length is also stored as CKA_MODULUS_BITS, the attribute that con_public::KeyBits
  // reads.
  list->SetAttributeULONG(CKA_MODULUS_BITS, blob->BitLen);
  return SAR_OK;
}

unsigned int CObjectKeyPubECCBase::Export(Struct_ECCPUBLICKEYBLOB* blob) const {
  if (blob == nullptr) return SAR_INVALIDPARAMERR;
  // The blob is zeroed first, so every error path leaves it empty and the leading padding of each
  // field is zero.
  std::memset(blob, 0, sizeof *blob);
  const std::vector<unsigned char>* xy = Value(GetAttrList(), CKA_VALUE);
  if (xy == nullptr) return kNoValue;
  // The first half of the value is X and the second half is Y.
  const size_t n = xy->size() / 2;
  if (n == 0 || n > kEccField) return kNoValue;
  // BitLen comes from CKA_ECC_BITS, not from the length of the value.
  blob->BitLen = static_cast<ULONG>(GetAttrList()->GetUlongAttr(CKA_ECC_BITS));
  std::memcpy(blob->XCoordinate + kEccField - n, xy->data(), n);
  std::memcpy(blob->YCoordinate + kEccField - n, xy->data() + n, n);
  return SAR_OK;
}

unsigned int CObjectKeyPubRSABase::Import(const Struct_RSAPUBLICKEYBLOB* blob) {
  if (blob == nullptr) return SAR_INVALIDPARAMERR;
  const size_t n = blob->BitLen / 8;
  if (n == 0 || n > kRsaField || blob->BitLen % 8 != 0) return SAR_INVALIDPARAMERR;
  CAttributeList* list = GetAttrList();
  list->SetAttributeBYTE(CKA_MODULUS, RsaBlobModulus(*blob), static_cast<long>(n));
  // The exponent is kept at the full field width, leading zeros included.
  list->SetAttributeBYTE(CKA_PUBLIC_EXPONENT, blob->PublicExponent, MAX_RSA_EXPONENT_LEN);
  list->SetAttributeULONG(CKA_MODULUS_BITS, blob->BitLen);
  return SAR_OK;
}

unsigned int CObjectKeyPubRSABase::Export(Struct_RSAPUBLICKEYBLOB* blob) const {
  if (blob == nullptr) return SAR_INVALIDPARAMERR;
  std::memset(blob, 0, sizeof *blob);
  const std::vector<unsigned char>* n = Value(GetAttrList(), CKA_MODULUS);
  const std::vector<unsigned char>* e = Value(GetAttrList(), CKA_PUBLIC_EXPONENT);
  if (n == nullptr || e == nullptr || n->size() > kRsaField || e->size() > MAX_RSA_EXPONENT_LEN)
    return kNoValue;
  blob->AlgID = SGD_RSA;
  // BitLen is derived from the stored modulus: 256 bytes give 2048.
  blob->BitLen = static_cast<ULONG>(n->size() * 8);
  // The modulus and exponent are right-aligned in their fields, for example a 128-byte modulus is
  // written after MAX_RSA_MODULUS_LEN-128 zero bytes.
  std::memcpy(blob->Modulus + kRsaField - n->size(), n->data(), n->size());
  std::memcpy(blob->PublicExponent + MAX_RSA_EXPONENT_LEN - e->size(), e->data(), e->size());
  return SAR_OK;
}

unsigned int CObjectCertificateBase::ExportCertificate(unsigned char* out, unsigned int* len) const {
  const std::vector<unsigned char>* cert = Value(GetAttrList(), CKA_VALUE);
  if (cert == nullptr) return kNoValue;
  return qk::SkfCopyOut(cert->data(), cert->size(), out, len);
}
