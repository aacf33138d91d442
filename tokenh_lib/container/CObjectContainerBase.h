// A container object: one named key container of an application, with its key pairs (a
// signature and an exchange pair) and its certificates, and the family behaviour that works
// on them.
//
// Lifecycle: created on the first open by name (its family's application behaviour), open
// while it has references; closing it through the SKF interface leaves it alive, so that a
// later open finds it. It ends when its application closes or when it is deleted; its
// FinalDestruct runs Close, which lets go of its keys and certificates.
//
// Key index: 0 exchange pair or certificate, 1 signature; any other index in the
// certificate calls is the CA certificate.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CBaseObjAppBase.h"
#include "CKeyCriticalSection.h"
#include "IBehavorCon.h"

class CApplicationBase;
class CAttributeList;
class CObjectCertificateBase;

class CObjectContainerBase : public CBaseObjAppBase {
 public:
  static constexpr uint32_t kObjectType = 1;

  ~CObjectContainerBase() override;

  // The application's lock (device, then application), then the container's own; the error
  // of the first is returned with nothing held.
  uint32_t lock(unsigned long retries) override;
  uint32_t unlock() override;
  void FinalDestruct() override;
  uint32_t GetObjectType() const override { return kObjectType; }

  CApplicationBase* GetApp() const override { return m_pApp; }
  CUKeyBase* GetUKey() const override;
  // The handle of the owning application (also after it has ended).
  void* GetAppHandle() const { return HandleFromSafeHandle(m_appHandle); }

  virtual void SetContainerName(const char* name);
  virtual std::string GetContainerName() const;
  // Case-insensitive comparison with the container's name.
  bool NameIs(const char* name) const;

  // The key and certificate objects of the slots (null when empty).
  virtual CBaseObjAppBase* getContainerPubKey(unsigned int index) const = 0;
  virtual CBaseObjAppBase* getContainerPrvKey(unsigned int index) const = 0;
  virtual CObjectCertificateBase* getContainerCert(unsigned int index) const = 0;
  // 0 none, 1 RSA, 2 ECC, as the container knows it now.
  virtual unsigned int GetContainerType(unsigned int* type) = 0;

  unsigned int PerformImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert);
  unsigned int PerformGenKeyPairRSA(unsigned int index, const CAttributeList& prv,
                                    const CAttributeList& pub, void** hPrv, void** hPub);
  unsigned int PerformGenKeyPairECC(unsigned int index, const CAttributeList& prv,
                                    const CAttributeList& pub, void** hPrv, void** hPub);
  unsigned int PerformExportPublicKey(unsigned int signFlag, unsigned char* out, unsigned int* len);
  unsigned int PerformImportKey(unsigned int index, bool privateKey, const unsigned char* blob,
                                unsigned int len);
  unsigned int PerformExportKey(unsigned int index, bool privateKey, unsigned char* out, unsigned int* len);
  unsigned int PerformRSAImportPub(unsigned int index, const Struct_RSAPUBLICKEYBLOB* blob);
  unsigned int PerformRSAImportPrv(unsigned int index, const Struct_RSAPRIVATEKEYBLOB* blob);
  unsigned int PerformImportEccPub(unsigned int index, const Struct_ECCPUBLICKEYBLOB* blob);
  unsigned int PerformImportEccPrv(unsigned int index, const Struct_ECCPRIVATEKEYBLOB* blob);
  unsigned int PerformRSAEncrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                 unsigned char* out, unsigned int* outLen);
  unsigned int PerformECCEncrypt(unsigned int index, const unsigned char* data, unsigned int len,
                                 Struct_ECCCIPHERBLOB* cipher);
  unsigned int PerformImportSessionKey(unsigned int algId, const unsigned char* wrapped, unsigned int len,
                                       void** hKey);
  unsigned int PerformRSAExportSessionKey(unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub,
                                          unsigned char* out, unsigned int* outLen, void** hKey);
  unsigned int PerformECCExportSessionKey(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                          Struct_ECCCIPHERBLOB* cipher, void** hKey);
  unsigned int PerformGenerateAgreementDataWithECC(unsigned int algId, Struct_ECCPUBLICKEYBLOB* tempPub,
                                                   const unsigned char* id, unsigned int idLen, void** hAgreement);
  unsigned int PerformGenerateKeyWithECC(void* hAgreement, const Struct_ECCPUBLICKEYBLOB* pub,
                                         const Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                         unsigned int idLen, void** hKey);
  unsigned int PerformGenerateAgreementDataAndKeyWithECC(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* sponsorPub,
                                                         const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
                                                         Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                                         unsigned int idLen, const unsigned char* sponsorId,
                                                         unsigned int sponsorIdLen, void** hKey);
  unsigned int PerformRSAImportKeyPair(unsigned int symAlg, const unsigned char* wrapped,
                                       unsigned int wrappedLen, const unsigned char* encrypted,
                                       unsigned int encryptedLen);
  unsigned int PerformECCImportKeyPair(const Struct_ENVELOPEDKEYBLOB* blob);
  unsigned int PerformRSASignData(unsigned int index, const unsigned char* data, unsigned int len,
                                  unsigned char* sig, unsigned int* sigLen);
  unsigned int PerformRSADecrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                 unsigned char* out, unsigned int* outLen);
  unsigned int PerformRSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                                const unsigned char* sig, unsigned int sigLen);
  unsigned int PerformECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                                  Struct_ECCSIGNATUREBLOB* sig);
  unsigned int PerformECCVerifyData(unsigned int index, const unsigned char* digest, unsigned int len,
                                    const Struct_ECCSIGNATUREBLOB* sig);
  unsigned int PerformECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher,
                                 unsigned char* out, unsigned int* outLen);

  // Loads the keys and certificates of the container.
  virtual unsigned int Open() = 0;
  // Lets go of the keys and certificates.
  virtual void Close() = 0;
  // SAR_OK while the key that holds the container is still there, an error once it has gone:
  // what the container keeps from its loading is handed out only then. Without an exchange,
  // so that repeated answers stay cheap. Base: always SAR_OK.
  virtual unsigned int CheckKeyPresent() const { return SAR_OK; }

  // The container object with that handle, or null.
  static CObjectContainerBase* ContainerFindByHandle(const void* handle);
  // The first registered container of the application with that name (case ignored), or
  // null; the AddRef form adds a reference under the registry lock (the caller owns it).
  static CObjectContainerBase* ContainerFindByName(const void* hApp, const char* name);
  static CObjectContainerBase* ContainerFindByNameAddRef(const void* hApp, const char* name);

 protected:
  explicit CObjectContainerBase(CApplicationBase* app);
  void SetBehavor(std::unique_ptr<IBehavorCon> behavor) { m_pBehavorCon = std::move(behavor); }

 private:
  IBehavorCon& Behavor() const;

  std::unique_ptr<IBehavorCon> m_pBehavorCon;
  CKeyCriticalSection m_cs;
  CApplicationBase* m_pApp;
  uint32_t m_appHandle;
  // Read by look-ups under the registry lock: guarded by its own leaf mutex.
  mutable std::mutex m_nameMutex;
  std::string m_name;
};
