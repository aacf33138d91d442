// One attribute of a stored object: a type code and an owned byte value.
#pragma once

#include <cstddef>
#include <vector>

#include "Pkcs11Types.h"

// An entry of the attribute name table used for tracing.
struct PAT_ATTR {
  CK_ATTRIBUTE_TYPE type;
  const char* name;  // padded with blanks so that traced values line up
};

class CAttribute {
 public:
  static constexpr size_t kNameCount = 129;
  // The standard types in the order of the PKCS#11 headers, then the vendor types.
  static const PAT_ATTR s_PAT_ATTR[kNameCount];

  CAttribute() = default;
  // Copies the value; an entry with a null value pointer gives an empty value.
  explicit CAttribute(const CK_ATTRIBUTE& attr);
  CAttribute(const CAttribute& other) = default;
  CAttribute& operator=(const CAttribute& other) = default;
  virtual ~CAttribute() = default;

  CK_ATTRIBUTE_TYPE GetAttrType() const { return m_type; }
  void SetAttrType(CK_ATTRIBUTE_TYPE type) { m_type = type; }
  CK_ULONG GetAttrLen() const { return static_cast<CK_ULONG>(m_value.size()); }
  // The value bytes, or null when the value is empty.
  const unsigned char* GetAttrValue() const { return m_value.empty() ? nullptr : m_value.data(); }

  // Replaces type and value (see the constructor for a null value pointer).
  void SetAttr(const CK_ATTRIBUTE& attr);
  // Exactly 4 bytes, little-endian.
  void SetAttrValueULONG(CK_ULONG value);
  // One byte, 0 or 1.
  void SetAttrValueBOOL(bool value);
  // The bytes as given; a length of 0 or less, or null data, clears the value.
  void SetAttrValueBYTE(const void* data, long len);
  void SetAttrValueBYTE(const std::vector<unsigned char>& data) { m_value = data; }

  // The first up to 4 value bytes as a little-endian number; 0xFFFFFFFF when empty.
  CK_ULONG GetValueULONG() const;
  // The first value byte; 0 when empty.
  CK_BBOOL GetValueBOOL() const { return m_value.empty() ? CK_FALSE : m_value[0]; }
  const std::vector<unsigned char>& GetValueBYTE() const { return m_value; }

  // PKCS#11 get: a null value pointer asks for the length only; a buffer smaller than the
  // value gets the length and CKR_BUFFER_TOO_SMALL; else the bytes are copied. A null
  // entry gives CKR_ARGUMENTS_BAD.
  CK_RV GetAttribute(CK_ATTRIBUTE* attr) const;
  // Same type, same length, same bytes; a null entry is never equal.
  bool Equals(const CK_ATTRIBUTE* attr) const;
  void ExportValue(std::vector<unsigned char>& out) const { out = m_value; }
  void ClearValue() { m_value.clear(); }

  // The first template entry of the given type (or of this attribute's type), or null.
  static const CK_ATTRIBUTE* FindAttrInTemplate(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE* tmpl,
                                                CK_ULONG count);
  const CK_ATTRIBUTE* FindAttrInTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count) const {
    return FindAttrInTemplate(m_type, tmpl, count);
  }

  // The traced (padded) name of a type, or null for a type the table does not know.
  static const char* GetAttrName(CK_ATTRIBUTE_TYPE type);
  // Types whose values may hold key material: traces show their length only.
  static bool IsSecretType(CK_ATTRIBUTE_TYPE type);

  // One INFO record: name, type, length and the value bytes (masked for secret types).
  void Trace() const;

 private:
  CK_ATTRIBUTE_TYPE m_type = CKA_TYPE_NOT_SET;
  std::vector<unsigned char> m_value;
};
