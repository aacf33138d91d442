/*
 * Implements SKF data files on top of an attribute-list object: the name, length and rights are
 * attributes and the content is CKA_VALUE. Reads and writes go through the object's storage set
 * and load the value before use. A write edits a copy of the content, saves the whole object
 * through mass1_storage::Save and restores the old value if that fails. The rights are mapped to
 * the key's access codes, which mass1_storage::AccessOf uses when the pieces are written.
 */
#include "CObjectFileMass1.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "BehavorObjectMass1.h"
#include "CApplicationBase.h"
#include "CApplicationMass1.h"
#include "CAttribute.h"
#include "CAttributeCopyToContent.h"
#include "CAttributeList.h"
#include "CPkcsStorage.h"
#include "PropertyMass1.h"
#include "SkfGuard.h"

namespace {
// Status codes returned for a missing attribute and for a null argument.
constexpr unsigned int kMissingAttribute = 18;
constexpr unsigned int kNullPointer = 7;
}  // namespace

// Keeps the application's safe handle next to the pointer so that GetUKey can check the
// application still exists.
CObjectFileBase::CObjectFileBase(CApplicationBase* app)
    : m_pApp(app), m_appHandle(app != nullptr ? app->GetSafeHandle() : 0) {}

// Returns null once the handle no longer resolves to this same application, so a file left behind
// by a closed application never reaches it.
CUKeyBase* CObjectFileBase::GetUKey() const {
  if (FindInstanceByHandle(HandleFromSafeHandle(m_appHandle)) != m_pApp) return nullptr;
  return m_pApp->GetUKey();
}

// Returns "" when the attribute is absent, empty or not ended by a NUL byte.
const char* CObjectFileBase::GetObjectName() const {
  const CAttributeList* attrs = GetAttrList();
  const CAttribute* name = attrs != nullptr ? attrs->FindAttribute(CKA_FILE_NAME) : nullptr;
  if (name == nullptr || name->GetAttrLen() == 0 || name->GetValueBYTE().back() != 0) return "";
  return reinterpret_cast<const char*>(name->GetValueBYTE().data());
}

uint32_t CObjectFileBase::AccessOfRight(uint32_t right) {
  switch (right) {
    case SECURE_USER_ACCOUNT:
      return 0x22;
    case SECURE_ANYONE_ACCOUNT:
      return 0xFFFFFFF0;
    case SECURE_ADM_ACCOUNT:
      return 0x33;
    default:
      return kNoAccess;
  }
}

// A missing rights attribute gives kNoAccess, as does an unmapped value.
uint32_t CObjectFileBase::GetReadRight() const {
  const CAttributeList* attrs = GetAttrList();
  if (attrs == nullptr || attrs->FindAttribute(CKA_FILE_READ_RIGHTS) == nullptr) return kNoAccess;
  return AccessOfRight(static_cast<uint32_t>(attrs->GetUlongAttr(CKA_FILE_READ_RIGHTS)));
}

uint32_t CObjectFileBase::GetWriteRight() const {
  const CAttributeList* attrs = GetAttrList();
  if (attrs == nullptr || attrs->FindAttribute(CKA_FILE_WRITE_RIGHTS) == nullptr) return kNoAccess;
  return AccessOfRight(static_cast<uint32_t>(attrs->GetUlongAttr(CKA_FILE_WRITE_RIGHTS)));
}

// All four attributes are checked before attr is cleared, so a failure leaves the caller's struct
// untouched; a name longer than FileName is cut to fit.
unsigned int CObjectFileBase::ExportFileAttr(Struct_FILEATTRIBUTE* attr) const {
  if (attr == nullptr) return kNullPointer;
  const CAttributeList* attrs = GetAttrList();
  if (attrs == nullptr) return kMissingAttribute;
  for (CK_ATTRIBUTE_TYPE type : {CKA_FILE_NAME, CKA_FILE_LEN, CKA_FILE_READ_RIGHTS, CKA_FILE_WRITE_RIGHTS})
    if (attrs->FindAttribute(type) == nullptr) return kMissingAttribute;
  std::memset(attr, 0, sizeof *attr);
  const char* name = GetObjectName();
  std::memcpy(attr->FileName, name, std::min(std::strlen(name), sizeof attr->FileName));
  attr->FileSize = static_cast<ULONG>(attrs->GetUlongAttr(CKA_FILE_LEN));
  attr->ReadRights = static_cast<ULONG>(attrs->GetUlongAttr(CKA_FILE_READ_RIGHTS));
  attr->WriteRights = static_cast<ULONG>(attrs->GetUlongAttr(CKA_FILE_WRITE_RIGHTS));
  return SAR_OK;
}

// Example: size 10, offset 4, len 100 gives n = 6; with *outLen 3 only three bytes are copied and
// *outLen becomes 3. Offset equal to the size gives a count of 0.
unsigned int CObjectFileBase::FileRead(unsigned int offset, unsigned int len, unsigned char* out,
                                       unsigned int* outLen) {
  if (outLen == nullptr) return kNullPointer;
  CPkcsStorage* storage = GetStorage();
  if (storage == nullptr) return SAR_FAIL;
  const unsigned int r = storage->LoadValue();
  if (r != 0) return r;
  const CAttribute* value = GetAttrList()->FindAttribute(CKA_VALUE);
  const size_t size = value != nullptr ? value->GetValueBYTE().size() : 0;
  if (offset > size) return SAR_REQUEST_REFUSED;
  const size_t n = std::min<size_t>(len, size - offset);
  if (out == nullptr) {
    *outLen = static_cast<unsigned int>(n);
    return SAR_OK;
  }
  const size_t copied = std::min<size_t>(n, *outLen);
  if (copied != 0) std::memcpy(out, value->GetValueBYTE().data() + offset, copied);
  *outLen = static_cast<unsigned int>(copied);
  return SAR_OK;
}

// The content never grows: with a 10-byte file, writing 4 bytes at offset 8 is refused. If the
// save fails, CKA_VALUE is set back to its earlier bytes.
unsigned int CObjectFileBase::FileWrite(unsigned int offset, const unsigned char* data, unsigned int len) {
  if (data == nullptr) return kNullPointer;
  CAttributeList* attrs = GetAttrList();
  CPkcsStorage* storage = GetStorage();
  if (attrs == nullptr || storage == nullptr) return SAR_FAIL;
  // The whole content is saved again: it is read first, so what others wrote stays.
  unsigned int r = storage->LoadValue();
  if (r != 0) return r;
  const CAttribute* value = attrs->FindAttribute(CKA_VALUE);
  std::vector<unsigned char> content = value != nullptr ? value->GetValueBYTE() : std::vector<unsigned char>();
  // Bounds without overflow: offset within the file, then the length within what follows.
  if (offset > content.size() || len > content.size() - offset) return SAR_REQUEST_REFUSED;
  if (len == 0) return SAR_OK;
  std::memcpy(content.data() + offset, data, len);
  const std::vector<unsigned char> before = value->GetValueBYTE();
  attrs->SetAttributeBYTE(CKA_VALUE, content);
  r = mass1_storage::Save(this);
  if (r != 0) attrs->SetAttributeBYTE(CKA_VALUE, before);
  return r;
}

CObjectFileBase* CObjectFileBase::FindByName(const CApplicationBase* app, const char* name) {
  if (app == nullptr || name == nullptr) return nullptr;
  return static_cast<CObjectFileBase*>(FindFirst([app, name](CBaseObject* object) {
    auto* file = dynamic_cast<CObjectFileBase*>(object);
    return file != nullptr && file->GetApp() == app && std::strcmp(file->GetObjectName(), name) == 0;
  }));
}

CObjectFileBase* CObjectFileBase::FindByHandle(const void* handle) {
  return FindInstanceByHandleAs<CObjectFileBase>(handle);
}

// The application registers the object last, after its attribute list, property, copier and
// storage are in place.
CObjectFileMass1::CObjectFileMass1(CApplicationMass1* app) : CObjectFileBase(app), m_pAppMass1(app) {
  SetAttributeList(std::make_unique<CAttributeList>(&CAttributeContentMass1::Instance()));
  SetContentCopier(std::make_unique<CAttributeCopyToContent>(std::initializer_list<CK_ATTRIBUTE_TYPE>{CKA_VALUE}));
  SetExtra(std::unique_ptr<PropertyBase>(new PropertyMass1(app, PropertyMass1::kKindFile)));
  SetStorage(mass1_storage::MakeStorage(this, mass1_storage::Value::kPlain, true));
  if (app != nullptr) app->AddObject(this);
}
