// The attribute list of a stored object. Attributes keep the order in which their type
// was first inserted: setting an existing type replaces its value in place. The list
// encodes itself into, and decodes itself from, the attribute record stored on a token
// through its content encoder.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "CAttribute.h"
#include "CAttributeCopyToContent.h"
#include "CAtttibuteContentBase.h"
#include "CKeyCriticalSection.h"

class CAttributeList {
 public:
  // The encoder is not owned; the encoders' Instance() objects live for the whole process.
  explicit CAttributeList(const CAtttibuteContentBase* encoder = nullptr) : m_pEncoder(encoder) {}
  // Copies encoder, attributes and excluded types; the copy has a lock of its own.
  CAttributeList(const CAttributeList& other);
  CAttributeList& operator=(const CAttributeList& other);
  ~CAttributeList() = default;

  const CAtttibuteContentBase* GetContentEncoder() const { return m_pEncoder; }
  void SetContentEncoder(const CAtttibuteContentBase* encoder) { m_pEncoder = encoder; }

  // Add, or replace in place, by type. An attribute without a type gives
  // CKR_ATTRIBUTE_TYPE_INVALID; a null entry, or one with a null value pointer and a
  // non-zero length, gives CKR_ARGUMENTS_BAD. A template is checked whole before anything
  // is inserted, so a bad entry leaves the list as it was.
  CK_RV Insert(const CAttribute& attr);
  CK_RV Insert(const CK_ATTRIBUTE* attr);
  CK_RV Insert(const CK_ATTRIBUTE* tmpl, CK_ULONG count);
  CK_RV SetAttribute(const CAttribute& attr) { return Insert(attr); }
  CK_RV SetAttribute(const CK_ATTRIBUTE* attr) { return Insert(attr); }
  CK_RV SetAttribute(const CK_ATTRIBUTE* tmpl, CK_ULONG count) { return Insert(tmpl, count); }
  // Every attribute of other, in its order.
  CK_RV SetAttribute(const CAttributeList& other);

  CK_RV InsertULONG(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
  CK_RV InsertBOOL(CK_ATTRIBUTE_TYPE type, bool value);
  // A length of 0 or less, or null data, gives an empty value.
  CK_RV InsertBYTE(CK_ATTRIBUTE_TYPE type, const void* data, long len);
  CK_RV InsertBYTE(CK_ATTRIBUTE_TYPE type, const std::vector<unsigned char>& data);
  CK_RV SetAttributeULONG(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { return InsertULONG(type, value); }
  CK_RV SetAttributeBOOL(CK_ATTRIBUTE_TYPE type, bool value) { return InsertBOOL(type, value); }
  CK_RV SetAttributeBYTE(CK_ATTRIBUTE_TYPE type, const void* data, long len) {
    return InsertBYTE(type, data, len);
  }
  CK_RV SetAttributeBYTE(CK_ATTRIBUTE_TYPE type, const std::vector<unsigned char>& data) {
    return InsertBYTE(type, data);
  }

  // The attribute of that type, or null. The non-const form takes the list lock.
  CAttribute* FindAttribute(CK_ATTRIBUTE_TYPE type);
  const CAttribute* FindAttribute(CK_ATTRIBUTE_TYPE type) const;
  CAttribute* GetAttributeObjectByType(CK_ATTRIBUTE_TYPE type) { return FindAttribute(type); }
  const CAttribute* GetAttributeObjectByType(CK_ATTRIBUTE_TYPE type) const {
    return FindAttribute(type);
  }

  // False when absent.
  bool GetBoolAttr(CK_ATTRIBUTE_TYPE type) const;
  // 0xFFFFFFFF when absent (or empty).
  CK_ULONG GetUlongAttr(CK_ATTRIBUTE_TYPE type) const;
  // The value bytes, or null when absent or empty.
  const unsigned char* GetPtrAttr(CK_ATTRIBUTE_TYPE type) const;

  // Fills every entry of a template with CAttribute::GetAttribute; an entry whose type is
  // absent gets the length CK_UNAVAILABLE_INFORMATION and CKR_ATTRIBUTE_TYPE_INVALID. The
  // result is CKR_OK only when every entry succeeded, else the last failing entry's
  // result. A null template gives CKR_ARGUMENTS_BAD.
  CK_RV GetAttribute(CK_ATTRIBUTE* tmpl, CK_ULONG count) const;

  // True when an attribute of that type was removed.
  bool Remove(CK_ATTRIBUTE_TYPE type);
  bool RemoveAttribute(CK_ATTRIBUTE_TYPE type) { return Remove(type); }
  bool delAttr(CK_ATTRIBUTE_TYPE type) { return Remove(type); }
  // Deletes every attribute (the excluded types stay).
  void reset();

  size_t GetCount() const { return m_attrs.size(); }
  // The attribute at a position in list order, or null.
  const CAttribute* GetAt(size_t index) const {
    return index < m_attrs.size() ? m_attrs[index].get() : nullptr;
  }

  // The value of CKA_PRIVATE; false when absent.
  bool IsPrivateObj() const { return GetBoolAttr(CKA_PRIVATE); }

  // Types never written to the stored record.
  void SetUnCopyToContentType(CK_ATTRIBUTE_TYPE type);
  void RemoveUnCopyToContentType(CK_ATTRIBUTE_TYPE type);
  bool IsUnCopyToContentType(CK_ATTRIBUTE_TYPE type) const;

  // Appends to out the record of every attribute, in list order, that is not an excluded
  // type and that the copier (when given) lets through. No encoder: CKR_ARGUMENTS_BAD. On
  // failure out is left as it was.
  CK_RV CopyObjectToContent(const CAttributeCopyToContent* copier,
                            std::vector<unsigned char>& out) const;
  // Decodes the whole of in as consecutive records and inserts each (add or replace). The
  // input must be whole records: anything cut short gives CKR_ARGUMENTS_BAD, a record of
  // the not-set type CKR_ATTRIBUTE_TYPE_INVALID, and the list is then left as it was.
  CK_RV PasteObjectFromContent(const std::vector<unsigned char>& in);
  CK_RV PasteObjectFromContent(const unsigned char* in, size_t inLen);

  // Traces every attribute, in ascending order of type.
  void Trace() const;

 private:
  // Callers hold the lock.
  void InsertLocked(const CAttribute& attr);
  std::vector<std::unique_ptr<CAttribute>>::const_iterator FindLocked(CK_ATTRIBUTE_TYPE type) const;
  std::vector<std::unique_ptr<CAttribute>> Snapshot() const;

  const CAtttibuteContentBase* m_pEncoder;
  mutable CKeyCriticalSection m_lock;
  std::vector<std::unique_ptr<CAttribute>> m_attrs;
  std::vector<CK_ATTRIBUTE_TYPE> m_unCopyTypes;
};
