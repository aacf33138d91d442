/*
 * Implements the device object: it picks a family through an installed table, finds connected
 * device objects by name or handle in the object registry, and runs a connect sequence that
 * creates a lock shared between processes and keeps it. Raw commands pass through a fixed
 * 65536-byte response buffer, device operations are forwarded to the installed behaviour, and SM4
 * is computed locally. The order matters: createInstance sets the name, the family installs the
 * parts, and Connect must then succeed. Until Connect succeeds, lock() gives SAR_FAIL and name
 * lookups skip the object; DisConnect undoes this and deletes the lock.
 */
#include "CUKeyBase.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "CApduTransmitBase.h"
#include "FactoryUKeyBase.h"
#include "IBehavorTransmit.h"
#include "IBehavorUKey.h"
#include "IUKeyApplication.h"
#include "Pkcs_UserMutex.h"
#include "SkfGuard.h"
#include "qk_crypto.h"

namespace {

// The buffer every raw exchange answers into.
constexpr unsigned int kResponseSize = 65536;

// Releases the hold of a freshly created lock and deletes it, unless it was kept.
struct PendingLock {
  // Owns the freshly created lock until Connect moves it into m_pLock; after that release it is
  // null, so the destructor does nothing.
  std::unique_ptr<Pkcs_UserMutex> mutex;
  // True only between a successful lock and the handover, so a lock that was never acquired is
  // never unlocked.
  bool held = false;
  // Runs on every exit from Connect, including error returns and exceptions from the hooks; the
  // body unlocks before the unique_ptr member deletes the mutex.
  ~PendingLock() {
    if (mutex && held) mutex->unlock();
  }
};

}  // namespace

CUKeyBase::CUKeyBase() = default;

// A device destroyed without DisConnect still deletes its lock object here.
CUKeyBase::~CUKeyBase() { delete m_pLock.exchange(nullptr); }

namespace {
// Null until SetFamilyTable runs; until then every createInstance fails with SAR_NOTSUPPORTYETERR.
std::atomic<CUKeyBase::FamilyTable> s_familyTable{nullptr};
}  // namespace

void CUKeyBase::SetFamilyTable(FamilyTable table) { s_familyTable.store(table); }

CUKeyBase* CUKeyBase::createInstance(const char* name) {
  const FamilyTable table = s_familyTable.load();
  if (name == nullptr || table == nullptr) {
    // s_resultCode is written only on failure; a successful call leaves it unchanged.
    s_resultCode = SAR_NOTSUPPORTYETERR;
    return nullptr;
  }
  CUKeyBase* ukey = table(name);
  if (ukey == nullptr) {
    s_resultCode = SAR_NOTSUPPORTYETERR;
    return nullptr;
  }
  // The name is stored as given; lookups compare it case-insensitively, and Connect derives the
  // lock name from it.
  ukey->SetDevName(name);
  return ukey;
}

namespace {

// Captures the pointer, not a copy, so the predicate is only valid while name lives; both callers
// use it at once. The dynamic_cast skips registry objects that are not devices, and objects not
// yet connected or already disconnected are never matched.
CBaseObject::Predicate ByName(const char* name) {
  return [name](CBaseObject* object) {
    auto* ukey = dynamic_cast<CUKeyBase*>(object);
    return ukey != nullptr && ukey->IsConnected() && strcasecmp(ukey->getDevName(), name) == 0;
  };
}

}  // namespace

CUKeyBase* CUKeyBase::getInstance(const char* name) {
  if (name == nullptr) return nullptr;
  // The static_cast is sound because the predicate accepted only objects that passed the
  // dynamic_cast to CUKeyBase.
  return static_cast<CUKeyBase*>(CBaseObject::FindFirst(ByName(name)));
}

CUKeyBase* CUKeyBase::getInstanceAddRef(const char* name) {
  if (name == nullptr) return nullptr;
  return static_cast<CUKeyBase*>(CBaseObject::FindFirstAddRef(ByName(name)));
}

CUKeyBase* CUKeyBase::getInstance(void* handle) {
  return CBaseObject::FindInstanceByHandleAs<CUKeyBase>(handle);
}

// Example: "USB\Key1" becomes "Quirno_usb$key1". Folding case makes names that differ only in case
// share one lock, matching the case-insensitive name lookup.
std::string CUKeyBase::MakeLockName(const std::string& devName) {
  std::string name = "Quirno_";
  name.reserve(name.size() + devName.size());
  for (char c : devName) {
    if (c == '\\' || c == '/') {
      name.push_back('$');
    } else {
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return name;
}

uint32_t CUKeyBase::lock(unsigned long retries) {
  // The pointer is read once, so the null check and the call use the same object.
  Pkcs_UserMutex* mutex = m_pLock.load();
  if (mutex == nullptr) return SAR_FAIL;
  return mutex->lock(retries);
}

uint32_t CUKeyBase::unlock() {
  Pkcs_UserMutex* mutex = m_pLock.load();
  // Without a lock object, which is the case before Connect or after DisConnect, unlock succeeds
  // and does nothing.
  if (mutex == nullptr) return 0;
  const uint32_t r = mutex->unlock();
  // A thread that does not hold the lock changes nothing and is told all is well.
  return r == kUserMutexNotOwner ? 0 : r;
}

void CUKeyBase::FinalDestruct() { DisConnect(); }

CApduTransmitBase* CUKeyBase::GetApduTransmit() { return m_pApduTransmit.get(); }
FactoryKeySymmBase* CUKeyBase::GetFactoryKeySymm() { return m_pFactoryKeySymm.get(); }
FactoryHashBase* CUKeyBase::GetFactoryHash() { return m_pFactoryHash.get(); }
FactoryUKeyBase* CUKeyBase::GetFactoryUKey() { return m_pFactoryUKey.get(); }

unsigned int CUKeyBase::transmit(const unsigned char* cmd, unsigned int* cmdLen,
                                 unsigned char* resp, unsigned int* respLen) {
  // *cmdLen is only read; it is never updated with a sent length.
  if (cmdLen == nullptr) return SAR_INVALIDPARAMERR;
  return PerformTransmit(cmd, *cmdLen, resp, respLen);
}

// Each base hook answers 0, so a family overrides only the steps it needs and Connect treats the
// others as succeeded.
unsigned int CUKeyBase::checkdev() { return 0; }
unsigned int CUKeyBase::GetProperty() { return 0; }
unsigned int CUKeyBase::ConnectDevice() { return 0; }
unsigned int CUKeyBase::DisConnectDevice() { return 0; }
unsigned int CUKeyBase::LoadDeviceInfo(std::vector<unsigned char>&) { return 0; }
std::string CUKeyBase::GetSerailNumber() const { return std::string(); }
unsigned int CUKeyBase::MakeVersion() { return 0; }

unsigned int CUKeyBase::Connect() {
  PendingLock pending;
  // The lock name comes from m_devName, so the name must be set before Connect; waiting is
  // unbounded.
  pending.mutex = std::make_unique<Pkcs_UserMutex>(MakeLockName(m_devName).c_str());
  uint32_t r = pending.mutex->lock(kUserMutexWaitForever);
  if (r != 0) return r;
  pending.held = true;

  // The hooks run under the lock; an exception from one leaves through PendingLock, which
  // lets the lock go and deletes it.
  r = ConnectDevice();
  // The first non-zero code stops the chain and is returned.
  if (r == 0) r = checkdev();
  if (r == 0) r = GetProperty();
  if (r == 0) r = MakeVersion();
  // The family writes the label straight into m_label.
  if (r == 0) r = LoadDeviceInfo(m_label);
  if (r != 0) return r;

  Pkcs_UserMutex* mutex = pending.mutex.release();
  // A lock object left by an earlier Connect is deleted when the new one replaces it.
  delete m_pLock.exchange(mutex);
  // Marked connected while the lock is still held, so a name lookup can find the device from here
  // on.
  m_bConnected = true;
  pending.held = false;
  mutex->unlock();
  return 0;
}

void CUKeyBase::DisConnect() {
  // Applications are released before DisConnectDevice runs; the lock is deleted last, and
  // DisConnect never takes it.
  ReleaseAll();
  DisConnectDevice();
  m_bConnected = false;
  delete m_pLock.exchange(nullptr);
}

void CUKeyBase::ReleaseAll() {
  // An application is matched by comparing its device's safe handle with this device's, not by
  // pointer.
  CBaseObject::ReleaseMatching([this](CBaseObject* object) {
    auto* app = dynamic_cast<IUKeyApplication*>(object);
    return app != nullptr && app->GetUKey() != nullptr &&
           app->GetUKey()->GetSafeHandle() == GetSafeHandle();
  });
}

unsigned int CUKeyBase::PerformTransmit(const unsigned char* cmd, unsigned int cmdLen,
                                        unsigned char* resp, unsigned int* respLen) {
  // respLen must be non-null even when resp is null, because a null resp still asks for the
  // length.
  if (respLen == nullptr || (cmd == nullptr && cmdLen != 0)) return SAR_INVALIDPARAMERR;
  if (!m_pTransmit) return SAR_NOTSUPPORTYETERR;
  // The transmitter answers into a 65536-byte buffer: the caller's own when it is that
  // large, else one of ours.
  const bool direct = resp != nullptr && *respLen >= kResponseSize;
  std::unique_ptr<unsigned char[]> ours(direct ? nullptr : new unsigned char[kResponseSize]);
  unsigned char* buffer = direct ? resp : ours.get();
  unsigned int size = kResponseSize;
  // A copy, because the transmitter may change the length it is given; the changed value is
  // discarded.
  unsigned int sent = cmdLen;
  unsigned int r = m_pTransmit->transmit(cmd, &sent, buffer, &size);
  if (r != 0) return r;
  // A transmitter that reports more than the buffer holds is rejected rather than trusted for
  // copying.
  if (size > kResponseSize) return SAR_FAIL;
  if (direct) {
    *respLen = size;
    return 0;
  }
  return qk::SkfCopyOut(buffer, size, resp, respLen);
}

unsigned int CUKeyBase::Transmit_Apdu(const std::vector<unsigned char>& apdu) {
  CApduTransmitBase* sender = GetApduTransmit();
  // A family without an APDU sender answers SAR_NOTSUPPORTYETERR instead of failing.
  return sender != nullptr ? sender->Transmit_Apdu(apdu) : SAR_NOTSUPPORTYETERR;
}

unsigned int CUKeyBase::Transmit_Apdu(const std::vector<unsigned char>& apdu,
                                      std::vector<unsigned char>& response) {
  CApduTransmitBase* sender = GetApduTransmit();
  return sender != nullptr ? sender->Transmit_Apdu(apdu, response) : SAR_NOTSUPPORTYETERR;
}

IBehavorUKey& CUKeyBase::Behavor() const {
  // With no behaviour installed, every Perform forwarder below throws a const char* instead of
  // returning a code.
  if (!m_pBehavor) throw "not implement";
  return *m_pBehavor;
}

// The forwarders pass their arguments unchanged; any argument checks belong to the behaviour.
unsigned int CUKeyBase::PerformGenRandom(int len, std::vector<unsigned char>& out) {
  return Behavor().GenRandom(len, out);
}
unsigned int CUKeyBase::PerformWriteLabel(const char* label) { return Behavor().WriteLabel(label); }
unsigned int CUKeyBase::PerformGetDeviceInfo(Struct_DEVINFO* info) {
  return Behavor().GetDeviceInfo(info);
}
unsigned int CUKeyBase::PerformDevAuth(const unsigned char* data, unsigned int len) {
  return Behavor().DevAuth(data, len);
}
unsigned int CUKeyBase::PerformChangeDevAuthKey(const unsigned char* key, unsigned int len) {
  return Behavor().ChangeDevAuthKey(key, len);
}
unsigned int CUKeyBase::PerformCreateApp(const char* name, const char* adminPin,
                                         unsigned int adminRetry, const char* userPin,
                                         unsigned int userRetry, unsigned int createRight) {
  return Behavor().CreateApp(name, adminPin, adminRetry, userPin, userRetry, createRight);
}
unsigned int CUKeyBase::PerformEnumApp(char* names, unsigned int* len) {
  return Behavor().EnumApp(names, len);
}
unsigned int CUKeyBase::PerformDeleteApp(const char* name) { return Behavor().DeleteApp(name); }
unsigned int CUKeyBase::PerformEnc_SSF33(const unsigned char* key, const unsigned char* in,
                                         unsigned char* out) {
  return Behavor().Enc_SSF33(key, in, out);
}
unsigned int CUKeyBase::PerformDec_SSF33(const unsigned char* key, const unsigned char* in,
                                         unsigned char* out) {
  return Behavor().Dec_SSF33(key, in, out);
}
unsigned int CUKeyBase::PerformEnc_SM1(const unsigned char* key, const unsigned char* in,
                                       unsigned char* out) {
  return Behavor().Enc_SM1(key, in, out);
}
unsigned int CUKeyBase::PerformDec_SM1(const unsigned char* key, const unsigned char* in,
                                       unsigned char* out) {
  return Behavor().Dec_SM1(key, in, out);
}
unsigned int CUKeyBase::PerformProProcessing1(const Struct_ECCPUBLICKEYBLOB* pub,
                                              const unsigned char* id, unsigned int idLen,
                                              std::vector<unsigned char>& out) {
  return Behavor().ProProcessing1(pub, id, idLen, out);
}
unsigned int CUKeyBase::PerformInitDev(const char* arg) { return Behavor().InitDev(arg); }
unsigned int CUKeyBase::PerformSM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* pub,
                                           const unsigned char* in, int len,
                                           Struct_ECCCIPHERBLOB* out) {
  return Behavor().SM2_Encrypt(pub, in, len, out);
}
unsigned int CUKeyBase::PerformSM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* prv,
                                           Struct_ECCCIPHERBLOB* in, unsigned char* out) {
  return Behavor().SM2_Decrypt(prv, in, out);
}
unsigned int CUKeyBase::PerformSM2_Sign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* in,
                                        int len, Struct_ECCSIGNATUREBLOB* sig) {
  return Behavor().SM2_Sign(prv, in, len, sig);
}
unsigned int CUKeyBase::PerformSM2_Verify(const Struct_ECCPUBLICKEYBLOB* pub,
                                          const unsigned char* in, int len,
                                          Struct_ECCSIGNATUREBLOB* sig) {
  return Behavor().SM2_Verify(pub, in, len, sig);
}
unsigned int CUKeyBase::PerformECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                                           Struct_ECCPRIVATEKEYBLOB* prv) {
  return Behavor().ECCGenerate(alg, pub, prv);
}
unsigned int CUKeyBase::PerformRSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                                              Struct_RSAPRIVATEKEYBLOB* prv) {
  return Behavor().RSA_GenKeyPair(bits, pub, prv);
}

unsigned int CUKeyBase::PerformSM4_ECB(bool encrypt, const unsigned char* key,
                                       const unsigned char* in, unsigned char* out) {
  if (key == nullptr || in == nullptr || out == nullptr) return SAR_INVALIDPARAMERR;
  // The length is fixed at one 16-byte block; EcbCrypt's boolean result becomes SAR_OK or
  // SAR_FAIL.
  return alg::EcbCrypt(alg::Cipher::SM4, encrypt, key, in, 16, out) ? SAR_OK : SAR_FAIL;
}

void CUKeyBase::GetLabel(std::vector<unsigned char>& out) const {
  // Appends without clearing, so out keeps what it already held.
  out.insert(out.end(), m_label.begin(), m_label.end());
}

void CUKeyBase::SetVersion(unsigned char hwMajor, unsigned char hwMinor, unsigned char fwMajor,
                           unsigned char fwMinor) {
  m_version[0] = hwMajor;
  m_version[1] = hwMinor;
  m_version[2] = fwMajor;
  m_version[3] = fwMinor;
}

void CUKeyBase::Install(Parts parts) {
  // Each part is moved, leaving parts empty; a part absent from Parts replaces an earlier one with
  // null.
  m_pTransmit = std::move(parts.transmit);
  m_pBehavor = std::move(parts.behavor);
  m_pFactoryKeySymm = std::move(parts.keySymm);
  m_pFactoryHash = std::move(parts.hash);
  m_pFactoryUKey = std::move(parts.ukeyFactory);
  m_pApduTransmit = std::move(parts.apduTransmit);
  // The APDU sender is given this device; without a sender nothing is set.
  if (m_pApduTransmit) m_pApduTransmit->SetUKeyBase(this);
}
