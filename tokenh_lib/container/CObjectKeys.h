// The key and certificate objects of a container. Each lives in one application (it keeps the
// application's pointer and handle, and reaches the device through it) and carries its value
// in its attribute list.
#pragma once

#include <cstdint>
#include <vector>

#include "CBaseObjAppBase.h"
#include "skf.h"

class CApplicationBase;

// The common part: owning application, an empty attribute list, the storage set of families
// 2 and 3 (which keep their objects on the device or in memory).
class CObjectInApp : public CBaseObjAppBase {
 public:
  explicit CObjectInApp(CApplicationBase* app);
  CApplicationBase* GetApp() const override { return m_pApp; }
  CUKeyBase* GetUKey() const override;
  void* GetAppHandle() const { return HandleFromSafeHandle(m_appHandle); }
  uint32_t lock(unsigned long) override { return 0; }
  uint32_t unlock() override { return 0; }

 private:
  CApplicationBase* m_pApp;
  uint32_t m_appHandle;
};

class CObjectKeyPubECCBase : public CObjectInApp {
 public:
  using CObjectInApp::CObjectInApp;
  uint32_t GetObjectType() const override { return 9; }
  // Null: SAR_INVALIDPARAMERR. A bit length that is not a whole number of bytes within the
  // coordinate fields: SAR_INVALIDPARAMERR.
  unsigned int Import(const Struct_ECCPUBLICKEYBLOB* blob);
  // No value: 209.
  unsigned int Export(Struct_ECCPUBLICKEYBLOB* blob) const;
};

class CObjectKeyPrvECCBase : public CObjectInApp {
 public:
  using CObjectInApp::CObjectInApp;
  uint32_t GetObjectType() const override { return 10; }
};

class CObjectKeyPubRSABase : public CObjectInApp {
 public:
  using CObjectInApp::CObjectInApp;
  uint32_t GetObjectType() const override { return 2; }
  unsigned int Import(const Struct_RSAPUBLICKEYBLOB* blob);
  // No modulus: 209.
  unsigned int Export(Struct_RSAPUBLICKEYBLOB* blob) const;
};

class CObjectKeyPrvRSABase : public CObjectInApp {
 public:
  using CObjectInApp::CObjectInApp;
  uint32_t GetObjectType() const override { return 3; }
};

class CObjectCertificateBase : public CObjectInApp {
 public:
  using CObjectInApp::CObjectInApp;
  uint32_t GetObjectType() const override { return 4; }
  // Copies the certificate bytes: no value 209; len null SAR_INVALIDPARAMERR; out null gives
  // the length only; a buffer too small SAR_BUFFER_TOO_SMALL with the length needed.
  unsigned int ExportCertificate(unsigned char* out, unsigned int* len) const;
};

// Family 2: the objects of a key that keeps its keys and certificates itself.
class CObjectKeyPubECCMass2 : public CObjectKeyPubECCBase {
 public:
  using CObjectKeyPubECCBase::CObjectKeyPubECCBase;
};
class CObjectKeyPrvECCMass2 : public CObjectKeyPrvECCBase {
 public:
  using CObjectKeyPrvECCBase::CObjectKeyPrvECCBase;
};
class CObjectKeyPubRSAMass2 : public CObjectKeyPubRSABase {
 public:
  using CObjectKeyPubRSABase::CObjectKeyPubRSABase;
};
class CObjectKeyPrvRSAMass2 : public CObjectKeyPrvRSABase {
 public:
  using CObjectKeyPrvRSABase::CObjectKeyPrvRSABase;
};
class CObjectCertificateMass2 : public CObjectCertificateBase {
 public:
  using CObjectCertificateBase::CObjectCertificateBase;
};
