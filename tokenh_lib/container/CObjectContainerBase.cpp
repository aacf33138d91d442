/*
 * Ties a container object to its application through a pointer and the handle taken from it at
 * construction. Locking nests the container's own critical section inside the application's lock.
 * The container name sits behind its own mutex and is compared without regard to case. Every
 * Perform* method passes its arguments unchanged to the container's IBehavorCon object and returns
 * its result. Static lookups find containers in the object registry, either by handle or by
 * application handle and name.
 */
#include "CObjectContainerBase.h"

#include <strings.h>

#include "CApplicationBase.h"
#include "skf.h"

// The application handle is read once, here. A null application gives handle 0. GetUKey later
// compares the registry's object for this handle with m_pApp, so that it can tell whether the
// application has ended.
CObjectContainerBase::CObjectContainerBase(CApplicationBase* app)
    : m_pApp(app), m_appHandle(app != nullptr ? app->GetSafeHandle() : 0) {}

CObjectContainerBase::~CObjectContainerBase() = default;

// The application is locked first, with the same retry count. If it fails, its error is returned
// as is and the container section is never entered, so no lock is left held on failure. The order
// is application, then container; unlock releases them in the reverse order.
uint32_t CObjectContainerBase::lock(unsigned long retries) {
  const uint32_t r = m_pApp->lock(retries);
  if (r != 0) return r;
  m_cs.Lock();
  return 0;
}

// Releases the container section before the application, the reverse of lock. It always reports 0,
// so it must only follow a lock that returned 0; otherwise it would release sections that were
// never taken.
uint32_t CObjectContainerBase::unlock() {
  m_cs.Unlock();
  m_pApp->unlock();
  return 0;
}

// The last step of destruction goes through Close, so whatever Close does to the container also
// happens when the object finally ends.
void CObjectContainerBase::FinalDestruct() { Close(); }

CUKeyBase* CObjectContainerBase::GetUKey() const {
  // The application may have ended before this container: reach it only while its handle
  // still finds it.
  if (FindInstanceByHandle(GetAppHandle()) != m_pApp) return nullptr;
  // The application is reached only if the registry still holds m_pApp under the saved handle. A
  // handle that now finds a different object also gives nullptr.
  return m_pApp->GetUKey();
}

// A null name is stored as the empty string. The mutex matters because the ByName predicate reads
// the name while other threads may be renaming the container.
void CObjectContainerBase::SetContainerName(const char* name) {
  std::lock_guard<std::mutex> guard(m_nameMutex);
  m_name = name != nullptr ? name : "";
}

std::string CObjectContainerBase::GetContainerName() const {
  std::lock_guard<std::mutex> guard(m_nameMutex);
  return m_name;
}

// A null name never matches. The comparison ignores ASCII case, so a container named "Con1"
// matches a search for "CON1".
bool CObjectContainerBase::NameIs(const char* name) const {
  if (name == nullptr) return false;
  std::lock_guard<std::mutex> guard(m_nameMutex);
  return strcasecmp(m_name.c_str(), name) == 0;
}

// When no behavior object is set, this throws a string literal rather than returning an SKF error
// code. Every Perform* call reaches this point first, so its caller sees that exception.
IBehavorCon& CObjectContainerBase::Behavor() const {
  if (!m_pBehavorCon) throw "not implement";
  return *m_pBehavorCon;
}

unsigned int CObjectContainerBase::PerformImportCert(unsigned int index, const CAttributeList& tmpl,
                                                     void** hCert) {
  // Each Perform* method adds no checks of its own. Index, flags, buffers and size pointers go
  // straight to the behavior object, which alone decides their meaning and the error codes.
  return Behavor().ImportCert(index, tmpl, hCert);
}

unsigned int CObjectContainerBase::PerformGenKeyPairRSA(unsigned int index, const CAttributeList& prv,
                                                        const CAttributeList& pub, void** hPrv,
                                                        void** hPub) {
  return Behavor().GenKeyPairRSA(index, prv, pub, hPrv, hPub);
}

unsigned int CObjectContainerBase::PerformGenKeyPairECC(unsigned int index, const CAttributeList& prv,
                                                        const CAttributeList& pub, void** hPrv,
                                                        void** hPub) {
  return Behavor().GenKeyPairECC(index, prv, pub, hPrv, hPub);
}

unsigned int CObjectContainerBase::PerformExportPublicKey(unsigned int signFlag, unsigned char* out,
                                                          unsigned int* len) {
  return Behavor().ExportPublicKey(signFlag, out, len);
}

unsigned int CObjectContainerBase::PerformImportKey(unsigned int index, bool privateKey,
                                                    const unsigned char* blob, unsigned int len) {
  return Behavor().ImportKey(index, privateKey, blob, len);
}

unsigned int CObjectContainerBase::PerformExportKey(unsigned int index, bool privateKey, unsigned char* out,
                                                    unsigned int* len) {
  return Behavor().ExportKey(index, privateKey, out, len);
}

unsigned int CObjectContainerBase::PerformRSAImportPub(unsigned int index, const Struct_RSAPUBLICKEYBLOB* blob) {
  return Behavor().RSAImportPub(index, blob);
}

unsigned int CObjectContainerBase::PerformRSAImportPrv(unsigned int index, const Struct_RSAPRIVATEKEYBLOB* blob) {
  return Behavor().RSAImportPrv(index, blob);
}

unsigned int CObjectContainerBase::PerformImportEccPub(unsigned int index, const Struct_ECCPUBLICKEYBLOB* blob) {
  return Behavor().ImportEccPub(index, blob);
}

unsigned int CObjectContainerBase::PerformImportEccPrv(unsigned int index, const Struct_ECCPRIVATEKEYBLOB* blob) {
  return Behavor().ImportEccPrv(index, blob);
}

unsigned int CObjectContainerBase::PerformRSAEncrypt(unsigned int index, const unsigned char* in,
                                                     unsigned int len, unsigned char* out,
                                                     unsigned int* outLen) {
  return Behavor().RSAEncrypt(index, in, len, out, outLen);
}

unsigned int CObjectContainerBase::PerformECCEncrypt(unsigned int index, const unsigned char* data,
                                                     unsigned int len, Struct_ECCCIPHERBLOB* cipher) {
  return Behavor().ECCEncrypt(index, data, len, cipher);
}

unsigned int CObjectContainerBase::PerformImportSessionKey(unsigned int algId, const unsigned char* wrapped,
                                                           unsigned int len, void** hKey) {
  return Behavor().ImportSessionKey(algId, wrapped, len, hKey);
}

unsigned int CObjectContainerBase::PerformRSAExportSessionKey(unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub,
                                                              unsigned char* out, unsigned int* outLen, void** hKey) {
  return Behavor().RSAExportSessionKey(algId, pub, out, outLen, hKey);
}

unsigned int CObjectContainerBase::PerformECCExportSessionKey(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                                              Struct_ECCCIPHERBLOB* cipher, void** hKey) {
  return Behavor().ECCExportSessionKey(algId, pub, cipher, hKey);
}

unsigned int CObjectContainerBase::PerformGenerateAgreementDataWithECC(unsigned int algId,
                                                                       Struct_ECCPUBLICKEYBLOB* tempPub,
                                                                       const unsigned char* id, unsigned int idLen,
                                                                       void** hAgreement) {
  return Behavor().GenerateAgreementDataWithECC(algId, tempPub, id, idLen, hAgreement);
}

unsigned int CObjectContainerBase::PerformGenerateKeyWithECC(void* hAgreement, const Struct_ECCPUBLICKEYBLOB* pub,
                                                             const Struct_ECCPUBLICKEYBLOB* tempPub,
                                                             const unsigned char* id, unsigned int idLen,
                                                             void** hKey) {
  // The agreement handle is passed through untouched. It is the behavior object, not this method,
  // that checks it against this container.
  return Behavor().GenerateKeyWithECC(hAgreement, pub, tempPub, id, idLen, hKey);
}

unsigned int CObjectContainerBase::PerformGenerateAgreementDataAndKeyWithECC(
    unsigned int algId, const Struct_ECCPUBLICKEYBLOB* sponsorPub, const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
    Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id, unsigned int idLen, const unsigned char* sponsorId,
    unsigned int sponsorIdLen, void** hKey) {
  return Behavor().GenerateAgreementDataAndKeyWithECC(algId, sponsorPub, sponsorTempPub, tempPub, id, idLen,
                                                      sponsorId, sponsorIdLen, hKey);
}

unsigned int CObjectContainerBase::PerformRSAImportKeyPair(unsigned int symAlg, const unsigned char* wrapped,
                                                           unsigned int wrappedLen,
                                                           const unsigned char* encrypted,
                                                           unsigned int encryptedLen) {
  return Behavor().RSAImportKeyPair(symAlg, wrapped, wrappedLen, encrypted, encryptedLen);
}

unsigned int CObjectContainerBase::PerformECCImportKeyPair(const Struct_ENVELOPEDKEYBLOB* blob) {
  return Behavor().ECCImportKeyPair(blob);
}

unsigned int CObjectContainerBase::PerformRSASignData(unsigned int index, const unsigned char* data,
                                                      unsigned int len, unsigned char* sig,
                                                      unsigned int* sigLen) {
  return Behavor().RSASignData(index, data, len, sig, sigLen);
}

unsigned int CObjectContainerBase::PerformRSADecrypt(unsigned int index, const unsigned char* in,
                                                     unsigned int len, unsigned char* out,
                                                     unsigned int* outLen) {
  return Behavor().RSADecrypt(index, in, len, out, outLen);
}

unsigned int CObjectContainerBase::PerformRSAVerify(unsigned int index, const unsigned char* data,
                                                    unsigned int len, const unsigned char* sig,
                                                    unsigned int sigLen) {
  return Behavor().RSAVerify(index, data, len, sig, sigLen);
}

unsigned int CObjectContainerBase::PerformECCSignData(unsigned int index, const unsigned char* digest,
                                                      unsigned int len, Struct_ECCSIGNATUREBLOB* sig) {
  return Behavor().ECCSignData(index, digest, len, sig);
}

unsigned int CObjectContainerBase::PerformECCVerifyData(unsigned int index, const unsigned char* digest,
                                                        unsigned int len,
                                                        const Struct_ECCSIGNATUREBLOB* sig) {
  return Behavor().ECCVerifyData(index, digest, len, sig);
}

unsigned int CObjectContainerBase::PerformECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher,
                                                     unsigned char* out, unsigned int* outLen) {
  return Behavor().ECCDecrypt(index, cipher, out, outLen);
}

// Looks up the registry object for this handle, asked for as a CObjectContainerBase. Whatever
// FindInstanceByHandleAs gives for an unknown or non-container handle is returned unchanged.
CObjectContainerBase* CObjectContainerBase::ContainerFindByHandle(const void* handle) {
  return FindInstanceByHandleAs<CObjectContainerBase>(handle);
}

namespace {
// Matches only registry objects that really are containers, since the dynamic_cast rejects any
// other kind. The container must also belong to the given application handle and carry the name,
// compared without regard to case. The name is captured as a bare pointer, so the predicate must
// not outlive the caller's string; each find call here uses it at once.
CBaseObject::Predicate ByName(const void* hApp, const char* name) {
  return [hApp, name](CBaseObject* object) {
    auto* con = dynamic_cast<CObjectContainerBase*>(object);
    return con != nullptr && con->GetAppHandle() == hApp && con->NameIs(name);
  };
}
}  // namespace

// A null application handle or null name returns nullptr without searching. If two containers of
// one application share a name, even differing only in case, the first one FindFirst meets is the
// one returned.
CObjectContainerBase* CObjectContainerBase::ContainerFindByName(const void* hApp, const char* name) {
  if (hApp == nullptr || name == nullptr) return nullptr;
  return static_cast<CObjectContainerBase*>(FindFirst(ByName(hApp, name)));
}

// The same null checks and the same predicate as ContainerFindByName, but the search goes through
// FindFirstAddRef instead of FindFirst.
CObjectContainerBase* CObjectContainerBase::ContainerFindByNameAddRef(const void* hApp,
                                                                      const char* name) {
  if (hApp == nullptr || name == nullptr) return nullptr;
  return static_cast<CObjectContainerBase*>(FindFirstAddRef(ByName(hApp, name)));
}
