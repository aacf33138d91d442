// SKF data files kept as stored objects (object type 7). The attribute list holds the name
// (CKA_FILE_NAME, with its terminating NUL), the length, read and write rights (32-bit
// each), the content (CKA_VALUE) and CKA_TOKEN = true.
#pragma once

#include <cstdint>

#include "CBaseObjAppBase.h"
#include "skf.h"

class CApplicationBase;
class CApplicationMass1;

class CObjectFileBase : public CBaseObjAppBase {
 public:
  static constexpr uint32_t kObjectType = 7;
  // Access code of a right the key cannot express: nobody.
  static constexpr uint32_t kNoAccess = 0xFFFFFFEF;

  explicit CObjectFileBase(CApplicationBase* app);
  uint32_t GetObjectType() const override { return kObjectType; }
  CApplicationBase* GetApp() const override { return m_pApp; }
  CUKeyBase* GetUKey() const override;
  uint32_t lock(unsigned long) override { return 0; }
  uint32_t unlock() override { return 0; }
  // The file name attribute ("" when absent).
  const char* GetObjectName() const override;

  // Name, length, read rights and write rights; a missing attribute gives 18.
  unsigned int ExportFileAttr(Struct_FILEATTRIBUTE* attr) const;
  // Loads the content first (the value loader), then copies from offset: an offset beyond
  // the length gives SAR_REQUEST_REFUSED; the count is the smallest of len, *outLen and what
  // lies after offset. out null gives the count only. Null outLen gives 7.
  unsigned int FileRead(unsigned int offset, unsigned int len, unsigned char* out, unsigned int* outLen);
  // offset <= length and len <= length - offset (else SAR_REQUEST_REFUSED, nothing written);
  // the bytes go into the content and the object is saved again. Null data gives 7.
  unsigned int FileWrite(unsigned int offset, const unsigned char* data, unsigned int len);
  // The SKF right mapped to the key's access code: 0x10 -> 0x22, 0xFF -> 0xFFFFFFF0,
  // 0x01 -> 0x33, anything else (or no attribute) kNoAccess.
  uint32_t GetReadRight() const;
  uint32_t GetWriteRight() const;
  static uint32_t AccessOfRight(uint32_t right);

  // The live file object of the application with that name, or with that handle.
  static CObjectFileBase* FindByName(const CApplicationBase* app, const char* name);
  static CObjectFileBase* FindByHandle(const void* handle);

 private:
  CApplicationBase* m_pApp;
  uint32_t m_appHandle;
};

class CObjectFileMass1 : public CObjectFileBase {
 public:
  // With its attribute list (family-1 encoding), property (kind 5), content copier (the
  // content goes to the value file) and storage set.
  explicit CObjectFileMass1(CApplicationMass1* app);
  CApplicationMass1* GetAppMass1() const { return m_pAppMass1; }

 private:
  CApplicationMass1* m_pAppMass1;
};
