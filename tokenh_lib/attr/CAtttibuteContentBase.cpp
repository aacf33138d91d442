/*
 * Turns an attribute into a record made of a 4-byte type, a length field and the value bytes, and
 * parses such a record back into an attribute. The base class fixes the layout and all checks.
 * Each family supplies only the header size, the largest value length and how the length field at
 * byte 4 is written and read, and is reached through one shared instance.
 */
#include "CAtttibuteContentBase.h"

#include <cstring>

namespace {

// Writes the low bytes of value least significant first; e.g. 0x0102 over 2 bytes gives 02 01, and
// higher bytes that do not fit are dropped.
void PutLE(unsigned char* p, size_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

size_t GetLE(const unsigned char* p, int bytes) {
  size_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<size_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

CK_RV CAtttibuteContentBase::GetContent(const CAttribute& attr, unsigned char* out,
                                        CK_ULONG* len) const {
  if (len == nullptr) return CKR_ARGUMENTS_BAD;
  if (attr.GetAttrType() == CKA_TYPE_NOT_SET) return CKR_ATTRIBUTE_TYPE_INVALID;
  const std::vector<unsigned char>& value = attr.GetValueBYTE();
  // Checked before any output, so PutLength never gets a length its field would cut short.
  if (value.size() > GetMaxValueLen()) return CKR_ARGUMENTS_BAD;
  const CK_ULONG need = static_cast<CK_ULONG>(GetContentLen(attr));
  if (out == nullptr) {
    *len = need;
    return CKR_OK;
  }
  if (*len < need) {
    *len = need;
    return CKR_BUFFER_TOO_SMALL;
  }
  // E.g. in family 0, a 3-byte value of type 0x11 gives 11 00 00 00 03 00 and then the value, 9
  // bytes in all.
  PutLE(out, attr.GetAttrType(), 4);
  PutLength(out + 4, value.size());
  if (!value.empty()) std::memcpy(out + GetHeaderLen(), value.data(), value.size());
  *len = need;
  return CKR_OK;
}

CK_RV CAtttibuteContentBase::GetContent(const CAttribute& attr,
                                        std::vector<unsigned char>& out) const {
  std::vector<unsigned char> record;
  const CK_RV rv = AppendContent(attr, record);
  if (rv == CKR_OK) out.swap(record);
  return rv;
}

CK_RV CAtttibuteContentBase::AppendContent(const CAttribute& attr,
                                           std::vector<unsigned char>& out) const {
  CK_ULONG need = 0;
  // The first call only sizes the record; out grows by that much and the second call writes
  // straight into the new tail.
  CK_RV rv = GetContent(attr, nullptr, &need);
  if (rv != CKR_OK) return rv;
  const size_t old = out.size();
  out.resize(old + need);
  rv = GetContent(attr, out.data() + old, &need);
  // Drops the tail again, so a failure leaves out as it was.
  if (rv != CKR_OK) out.resize(old);
  return rv;
}

CK_RV CAtttibuteContentBase::SetContent(CAttribute& attr, const unsigned char* in,
                                        size_t inLen) const {
  const size_t header = GetHeaderLen();
  if (in == nullptr || inLen < header) return CKR_ARGUMENTS_BAD;
  const size_t len = GetLength(in + 4);
  // Cannot underflow, because the check above made inLen at least header.
  if (len > inLen - header) return CKR_ARGUMENTS_BAD;
  const CK_ATTRIBUTE_TYPE type = static_cast<CK_ATTRIBUTE_TYPE>(GetLE(in, 4));
  if (type == CKA_TYPE_NOT_SET) return CKR_ATTRIBUTE_TYPE_INVALID;
  attr.SetAttrType(type);
  attr.SetAttrValueBYTE(std::vector<unsigned char>(in + header, in + header + len));
  return CKR_OK;
}

const CAttributeContentMass0& CAttributeContentMass0::Instance() {
  static const CAttributeContentMass0 instance;
  return instance;
}

void CAttributeContentMass0::PutLength(unsigned char* p, size_t len) const { PutLE(p, len, 2); }

size_t CAttributeContentMass0::GetLength(const unsigned char* p) const { return GetLE(p, 2); }

const CAttributeContentMass1& CAttributeContentMass1::Instance() {
  static const CAttributeContentMass1 instance;
  return instance;
}

void CAttributeContentMass1::PutLength(unsigned char* p, size_t len) const { PutLE(p, len, 4); }

size_t CAttributeContentMass1::GetLength(const unsigned char* p) const { return GetLE(p, 4); }
