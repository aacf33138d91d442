/*
 * Implements the SKF data-file calls for family 1 keys on file objects held by the application.
 * FindByName looks names up among the application's live objects. FileCreate builds a
 * CObjectFileMass1 with its attributes and stores it through mass1_storage::Save. Read, write,
 * info and delete forward to the found object or its storage. Each call that touches the card
 * selects the application's DF first.
 */
#include "BehavorAppFileMass1.h"

#include <cstring>
#include <string>
#include <vector>

#include "BehavorObjectMass1.h"
#include "CApplicationMass1.h"
#include "CAttributeList.h"
#include "CObjectFileMass1.h"
#include "CPkcsStorage.h"
#include "PropertyMass1.h"
#include "SkfGuard.h"
#include "skf.h"

namespace {
// Largest content a stored file holds (its length field is 16 bits).
constexpr unsigned int kMaxFileSize = 0xFFFD;
}  // namespace

unsigned int BehavorAppFileMass1::FileEnum(char* names, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<char> list;
  for (CBaseObjAppBase* object : m_pApp->GetObjects()) {
    // Non-file objects are skipped. The list is NUL-terminated names plus one closing NUL, so no
    // files gives a lone NUL.
    auto* file = dynamic_cast<CObjectFileBase*>(object);
    if (file == nullptr) continue;
    const char* name = file->GetObjectName();
    list.insert(list.end(), name, name + std::strlen(name) + 1);
  }
  list.push_back('\0');
  return qk::SkfCopyOut(list.data(), list.size(), names, len);
}

unsigned int BehavorAppFileMass1::FileCreate(const char* name, unsigned int size, unsigned int readRights,
                                             unsigned int writeRights) {
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  // Size zero is accepted, and the content is that many zero bytes.
  if (size > kMaxFileSize) return SAR_INDATALENERR;
  if (CObjectFileBase::FindByName(m_pApp, name) != nullptr) return SAR_FILE_ALREADY_EXIST;
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  std::vector<unsigned char> slot;
  // A free slot of the file kind must exist before the object is built; the slot found is not used
  // further here.
  r = m_pApp->GetEmptyObjIndex(slot, 1, PropertyMass1::kKindFile);
  if (r != 0) return r;
  auto* file = new CObjectFileMass1(m_pApp);
  // This reference is released only if saving fails; on success it is kept.
  file->AddRef();
  CAttributeList* attrs = file->GetAttrList();
  // The name is stored with its terminating NUL.
  attrs->SetAttributeBYTE(CKA_FILE_NAME, name, static_cast<long>(std::strlen(name) + 1));
  attrs->SetAttributeULONG(CKA_FILE_LEN, size);
  attrs->SetAttributeULONG(CKA_FILE_READ_RIGHTS, readRights);
  attrs->SetAttributeULONG(CKA_FILE_WRITE_RIGHTS, writeRights);
  attrs->SetAttributeBYTE(CKA_VALUE, std::vector<unsigned char>(size, 0));
  attrs->SetAttributeBOOL(CKA_TOKEN, true);
  r = mass1_storage::Save(file);
  if (r != 0) {
    file->Release();
    return r;
  }
  return SAR_OK;
}

unsigned int BehavorAppFileMass1::FileDelete(const char* name) {
  CObjectFileBase* file = CObjectFileBase::FindByName(m_pApp, name);
  if (file == nullptr) return SAR_FILE_NOT_EXIST;
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  r = file->GetStorage()->Delete();
  if (r != 0) return r;
  const void* handle = file->GetHandle();
  // CloseHandle is repeated until it returns 0 or less.
  while (CBaseObject::CloseHandle(handle) > 0) {
  }
  return SAR_OK;
}

unsigned int BehavorAppFileMass1::FileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr) {
  if (attr == nullptr) return SAR_INVALIDPARAMERR;
  CObjectFileBase* file = CObjectFileBase::FindByName(m_pApp, name);
  if (file == nullptr) return SAR_FILE_NOT_EXIST;
  // The object fills attr itself.
  return file->ExportFileAttr(attr);
}

unsigned int BehavorAppFileMass1::FileRead(const char* name, unsigned int offset, unsigned int len,
                                           unsigned char* out, unsigned int* outLen) {
  if (outLen == nullptr) return SAR_INVALIDPARAMERR;
  CObjectFileBase* file = CObjectFileBase::FindByName(m_pApp, name);
  if (file == nullptr) return SAR_FILE_NOT_EXIST;
  const unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  // Offset and length checks are left to the file object.
  return file->FileRead(offset, len, out, outLen);
}

unsigned int BehavorAppFileMass1::FileWrite(const char* name, unsigned int offset, const unsigned char* data,
                                            unsigned int len) {
  if (data == nullptr) return SAR_INVALIDPARAMERR;
  CObjectFileBase* file = CObjectFileBase::FindByName(m_pApp, name);
  if (file == nullptr) return SAR_FILE_NOT_EXIST;
  const unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  return file->FileWrite(offset, data, len);
}
