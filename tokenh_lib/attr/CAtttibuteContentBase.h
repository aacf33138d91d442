// The stored record encodings of an attribute: type, value length and value, all
// little-endian. Family 0 stores the length in 16 bits, family 1 in 32 bits.
//
//   CAttributeContentMass0: type(4) length(2) value   -> 6 + length bytes
//   CAttributeContentMass1: type(4) length(4) value   -> 8 + length bytes
//
// Decoding reads stored bytes from the token and so never trusts them: a record that is
// shorter than its header or than the value its length announces is refused.
#pragma once

#include <cstddef>
#include <vector>

#include "CAttribute.h"

class CAtttibuteContentBase {
 public:
  virtual ~CAtttibuteContentBase() = default;

  // Size of the record header (type and length fields).
  virtual size_t GetHeaderLen() const = 0;
  // Largest value length the length field can carry.
  virtual size_t GetMaxValueLen() const = 0;

  // The record length of attr: header plus value.
  size_t GetContentLen(const CAttribute& attr) const { return GetHeaderLen() + attr.GetValueBYTE().size(); }

  // Writes the record of attr into out. *len is the buffer size on entry and the record
  // length on return. Null len: CKR_ARGUMENTS_BAD; type not set: CKR_ATTRIBUTE_TYPE_INVALID;
  // a value too long for the length field: CKR_ARGUMENTS_BAD; null out: only the length;
  // too small a buffer: the length and CKR_BUFFER_TOO_SMALL.
  CK_RV GetContent(const CAttribute& attr, unsigned char* out, CK_ULONG* len) const;
  // Sizes out to the record length and fills it (out is left as it was on failure).
  CK_RV GetContent(const CAttribute& attr, std::vector<unsigned char>& out) const;
  // Appends the record of attr to out (out is left as it was on failure).
  CK_RV AppendContent(const CAttribute& attr, std::vector<unsigned char>& out) const;

  // Decodes the one record at the start of in (bytes after it are ignored); its length is
  // then GetContentLen(attr). A record cut short: CKR_ARGUMENTS_BAD; a record of the
  // not-set type: CKR_ATTRIBUTE_TYPE_INVALID. attr is changed only on success.
  CK_RV SetContent(CAttribute& attr, const unsigned char* in, size_t inLen) const;
  CK_RV SetContent(CAttribute& attr, const std::vector<unsigned char>& in) const {
    return SetContent(attr, in.data(), in.size());
  }

 protected:
  // The value length field: written at, or read from, byte 4 of the record.
  virtual void PutLength(unsigned char* p, size_t len) const = 0;
  virtual size_t GetLength(const unsigned char* p) const = 0;
};

// Family 0: 16-bit value length.
class CAttributeContentMass0 : public CAtttibuteContentBase {
 public:
  static const CAttributeContentMass0& Instance();
  size_t GetHeaderLen() const override { return 6; }
  size_t GetMaxValueLen() const override { return 0xFFFF; }

 protected:
  void PutLength(unsigned char* p, size_t len) const override;
  size_t GetLength(const unsigned char* p) const override;
};

// Family 1: 32-bit value length.
class CAttributeContentMass1 : public CAtttibuteContentBase {
 public:
  static const CAttributeContentMass1& Instance();
  size_t GetHeaderLen() const override { return 8; }
  // The whole record length must also fit the 32-bit length of a caller's buffer.
  size_t GetMaxValueLen() const override { return 0xFFFFFFFFu - 8; }

 protected:
  void PutLength(unsigned char* p, size_t len) const override;
  size_t GetLength(const unsigned char* p) const override;
};
