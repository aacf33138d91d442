/*
 * Keeps an object's attributes as owned CAttribute objects in a vector, at most one per type,
 * guarded by a critical section that each mutating method here takes. Every insert path funnels
 * into InsertLocked, which replaces an existing type in place or appends a new one, so list order
 * is first-insertion order. Copies and merges take a deep Snapshot of the source under its lock,
 * then fill the target under its own. A content encoder that is not owned turns the list into
 * consecutive records (CopyObjectToContent) and back (PasteObjectFromContent), skipping excluded
 * types.
 */
#include "CAttributeList.h"

#include <algorithm>

#include "SkfTrace.h"

namespace {

// A template entry that can be copied: a value pointer is needed for a non-empty value.
CK_RV CheckEntry(const CK_ATTRIBUTE* attr) {
  // Checks run in this order: a null entry, a missing pointer for a non-empty value, then an unset
  // type. For example, {CKA_LABEL, null, 0} passes and becomes an empty value.
  if (attr == nullptr) return CKR_ARGUMENTS_BAD;
  if (attr->pValue == nullptr && attr->ulValueLen != 0) return CKR_ARGUMENTS_BAD;
  if (attr->type == CKA_TYPE_NOT_SET) return CKR_ATTRIBUTE_TYPE_INVALID;
  return CKR_OK;
}

}  // namespace

CAttributeList::CAttributeList(const CAttributeList& other) : m_pEncoder(nullptr) {
  CKeyCriticalSectionGuard guard(other.m_lock);
  m_pEncoder = other.m_pEncoder;
  // Deep copy: the new list owns its own CAttribute objects, while the encoder pointer is shared.
  m_attrs = other.Snapshot();
  m_unCopyTypes = other.m_unCopyTypes;
}

CAttributeList& CAttributeList::operator=(const CAttributeList& other) {
  if (this == &other) return *this;
  // Copy other under its own lock first, then swap under ours: never both locks at once.
  CAttributeList copy(other);
  CKeyCriticalSectionGuard guard(m_lock);
  m_pEncoder = copy.m_pEncoder;
  // Swapping hands the old attributes to copy. Its destructor runs after the guard, which was
  // declared later, is released, so they are freed outside the lock.
  m_attrs.swap(copy.m_attrs);
  m_unCopyTypes.swap(copy.m_unCopyTypes);
  return *this;
}

std::vector<std::unique_ptr<CAttribute>> CAttributeList::Snapshot() const {
  CKeyCriticalSectionGuard guard(m_lock);
  std::vector<std::unique_ptr<CAttribute>> copy;
  copy.reserve(m_attrs.size());
  // Each attribute is copied, so the caller can use the result after this lock is dropped, while
  // holding another list's lock.
  for (const auto& attr : m_attrs) copy.push_back(std::make_unique<CAttribute>(*attr));
  return copy;
}

std::vector<std::unique_ptr<CAttribute>>::const_iterator CAttributeList::FindLocked(
    CK_ATTRIBUTE_TYPE type) const {
  return std::find_if(m_attrs.begin(), m_attrs.end(),
                      [type](const std::unique_ptr<CAttribute>& a) { return a->GetAttrType() == type; });
}

void CAttributeList::InsertLocked(const CAttribute& attr) {
  // Keeps types unique. With [CKA_CLASS, CKA_LABEL], inserting CKA_LABEL again overwrites index 1,
  // while a new CKA_TOKEN is appended at index 2.
  auto it = FindLocked(attr.GetAttrType());
  if (it != m_attrs.end()) {
    **it = attr;
  } else {
    m_attrs.push_back(std::make_unique<CAttribute>(attr));
  }
}

CK_RV CAttributeList::Insert(const CAttribute& attr) {
  // Rejected before locking. InsertULONG, InsertBOOL and InsertBYTE all reach this check too.
  if (attr.GetAttrType() == CKA_TYPE_NOT_SET) return CKR_ATTRIBUTE_TYPE_INVALID;
  CKeyCriticalSectionGuard guard(m_lock);
  InsertLocked(attr);
  return CKR_OK;
}

CK_RV CAttributeList::Insert(const CK_ATTRIBUTE* attr) { return Insert(attr, 1); }

CK_RV CAttributeList::Insert(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  // A count of 0 succeeds even with a null template, since no entry would be read.
  if (count == 0) return CKR_OK;
  if (tmpl == nullptr) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) {
    // Every entry is validated before the lock is taken and before anything is inserted, so a bad
    // template never leaves a partial insert.
    const CK_RV rv = CheckEntry(&tmpl[i]);
    if (rv != CKR_OK) return rv;
  }
  CKeyCriticalSectionGuard guard(m_lock);
  for (CK_ULONG i = 0; i < count; ++i) InsertLocked(CAttribute(tmpl[i]));
  return CKR_OK;
}

CK_RV CAttributeList::SetAttribute(const CAttributeList& other) {
  if (this == &other) return CKR_OK;
  // Snapshot releases other's lock before this list's lock is taken, so the two are never held
  // together.
  const std::vector<std::unique_ptr<CAttribute>> attrs = other.Snapshot();
  CKeyCriticalSectionGuard guard(m_lock);
  for (const auto& attr : attrs) InsertLocked(*attr);
  return CKR_OK;
}

CK_RV CAttributeList::InsertULONG(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
  CAttribute attr;
  attr.SetAttrType(type);
  attr.SetAttrValueULONG(value);
  return Insert(attr);
}

CK_RV CAttributeList::InsertBOOL(CK_ATTRIBUTE_TYPE type, bool value) {
  CAttribute attr;
  attr.SetAttrType(type);
  attr.SetAttrValueBOOL(value);
  return Insert(attr);
}

CK_RV CAttributeList::InsertBYTE(CK_ATTRIBUTE_TYPE type, const void* data, long len) {
  CAttribute attr;
  attr.SetAttrType(type);
  attr.SetAttrValueBYTE(data, len);
  return Insert(attr);
}

CK_RV CAttributeList::InsertBYTE(CK_ATTRIBUTE_TYPE type, const std::vector<unsigned char>& data) {
  CAttribute attr;
  attr.SetAttrType(type);
  attr.SetAttrValueBYTE(data);
  return Insert(attr);
}

CAttribute* CAttributeList::FindAttribute(CK_ATTRIBUTE_TYPE type) {
  CKeyCriticalSectionGuard guard(m_lock);
  auto it = FindLocked(type);
  return it == m_attrs.end() ? nullptr : it->get();
}

const CAttribute* CAttributeList::FindAttribute(CK_ATTRIBUTE_TYPE type) const {
  auto it = FindLocked(type);
  return it == m_attrs.end() ? nullptr : it->get();
}

bool CAttributeList::GetBoolAttr(CK_ATTRIBUTE_TYPE type) const {
  const CAttribute* attr = FindAttribute(type);
  return attr != nullptr && attr->GetValueBOOL() != CK_FALSE;
}

CK_ULONG CAttributeList::GetUlongAttr(CK_ATTRIBUTE_TYPE type) const {
  const CAttribute* attr = FindAttribute(type);
  // Absent and empty attributes both give 0xFFFFFFFF, the same as a stored value of 0xFFFFFFFF.
  return attr == nullptr ? 0xFFFFFFFF : attr->GetValueULONG();
}

const unsigned char* CAttributeList::GetPtrAttr(CK_ATTRIBUTE_TYPE type) const {
  const CAttribute* attr = FindAttribute(type);
  return attr == nullptr ? nullptr : attr->GetAttrValue();
}

CK_RV CAttributeList::GetAttribute(CK_ATTRIBUTE* tmpl, CK_ULONG count) const {
  if (tmpl == nullptr) return CKR_ARGUMENTS_BAD;
  CKeyCriticalSectionGuard guard(m_lock);
  CK_RV result = CKR_OK;
  // Every entry is processed even after a failure. For example, the results OK, absent and too
  // small give CKR_BUFFER_TOO_SMALL, the last failure, with all three lengths filled in.
  for (CK_ULONG i = 0; i < count; ++i) {
    // This resolves to the const overload, which takes no lock; the lock is already held here.
    const CAttribute* attr = FindAttribute(tmpl[i].type);
    CK_RV rv;
    if (attr == nullptr) {
      tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    } else {
      rv = attr->GetAttribute(&tmpl[i]);
    }
    // A failed entry is never hidden by a later one that succeeds.
    if (rv != CKR_OK) result = rv;
  }
  return result;
}

bool CAttributeList::Remove(CK_ATTRIBUTE_TYPE type) {
  CKeyCriticalSectionGuard guard(m_lock);
  auto it = FindLocked(type);
  // Inserts keep types unique, so one erase removes the only match.
  if (it == m_attrs.end()) return false;
  m_attrs.erase(it);
  return true;
}

void CAttributeList::reset() {
  CKeyCriticalSectionGuard guard(m_lock);
  // m_unCopyTypes is left alone, so exclusions survive a reset.
  m_attrs.clear();
}

void CAttributeList::SetUnCopyToContentType(CK_ATTRIBUTE_TYPE type) {
  CKeyCriticalSectionGuard guard(m_lock);
  // Duplicates are ignored, and RemoveUnCopyToContentType erases every match, so one removal
  // undoes any number of Set calls.
  if (std::find(m_unCopyTypes.begin(), m_unCopyTypes.end(), type) == m_unCopyTypes.end())
    m_unCopyTypes.push_back(type);
}

void CAttributeList::RemoveUnCopyToContentType(CK_ATTRIBUTE_TYPE type) {
  CKeyCriticalSectionGuard guard(m_lock);
  m_unCopyTypes.erase(std::remove(m_unCopyTypes.begin(), m_unCopyTypes.end(), type),
                      m_unCopyTypes.end());
}

bool CAttributeList::IsUnCopyToContentType(CK_ATTRIBUTE_TYPE type) const {
  // Takes no lock itself; CopyObjectToContent calls it while already holding the list lock.
  return std::find(m_unCopyTypes.begin(), m_unCopyTypes.end(), type) != m_unCopyTypes.end();
}

CK_RV CAttributeList::CopyObjectToContent(const CAttributeCopyToContent* copier,
                                          std::vector<unsigned char>& out) const {
  if (m_pEncoder == nullptr) return CKR_ARGUMENTS_BAD;
  CKeyCriticalSectionGuard guard(m_lock);
  // Records are appended after whatever out already holds, and old marks the point to cut back to
  // on failure.
  const size_t old = out.size();
  for (const auto& attr : m_attrs) {
    const CK_ATTRIBUTE_TYPE type = attr->GetAttrType();
    if (IsUnCopyToContentType(type)) continue;
    // A type is written only if both filters pass: it is not excluded on this list, and the copier
    // allows it.
    if (copier != nullptr && !copier->isCopyToContentAttr(type)) continue;
    const CK_RV rv = m_pEncoder->AppendContent(*attr, out);
    if (rv != CKR_OK) {
      out.resize(old);
      return rv;
    }
  }
  return CKR_OK;
}

CK_RV CAttributeList::PasteObjectFromContent(const std::vector<unsigned char>& in) {
  return PasteObjectFromContent(in.data(), in.size());
}

CK_RV CAttributeList::PasteObjectFromContent(const unsigned char* in, size_t inLen) {
  if (m_pEncoder == nullptr) return CKR_ARGUMENTS_BAD;
  // Empty input succeeds before the null check, so an empty vector whose data() is null is
  // accepted.
  if (inLen == 0) return CKR_OK;
  if (in == nullptr) return CKR_ARGUMENTS_BAD;
  // Decode everything first so that a bad record leaves the list untouched.
  std::vector<CAttribute> decoded;
  size_t pos = 0;
  while (pos < inLen) {
    CAttribute attr;
    const CK_RV rv = m_pEncoder->SetContent(attr, in + pos, inLen - pos);
    if (rv != CKR_OK) return rv;
    // Advances by the length the encoder reports for the attribute just decoded.
    pos += m_pEncoder->GetContentLen(attr);
    decoded.push_back(std::move(attr));
  }
  CKeyCriticalSectionGuard guard(m_lock);
  // Inserting starts only after the whole input has decoded, and it follows the same
  // replace-in-place rule as Insert.
  for (const CAttribute& attr : decoded) InsertLocked(attr);
  return CKR_OK;
}

void CAttributeList::Trace() const {
  CKeyCriticalSectionGuard guard(m_lock);
  std::vector<const CAttribute*> sorted;
  sorted.reserve(m_attrs.size());
  for (const auto& attr : m_attrs) sorted.push_back(attr.get());
  // Only a vector of pointers is sorted, so the list's own order, which CopyObjectToContent writes
  // in, stays unchanged.
  std::stable_sort(sorted.begin(), sorted.end(), [](const CAttribute* a, const CAttribute* b) {
    return a->GetAttrType() < b->GetAttrType();
  });
  QK_INFO << "attribute list, count = " << sorted.size();
  for (const CAttribute* attr : sorted) attr->Trace();
}
