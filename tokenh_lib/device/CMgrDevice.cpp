/*
 * Carries out device-level manager calls. Each call resolves a device handle to a held object,
 * checks its arguments, then runs one operation under the device's lock. Connecting is serialized
 * per device name: an instance found by name is returned, otherwise a new one is created,
 * referenced and connected, and released if that fails. Symmetric block calls pick an operation by
 * algorithm code. The external RSA calls compute in software from key blobs while holding the
 * device lock, and results of variable size go out through the shared copy-out helper.
 */
#include "CMgrDevice.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CUKeyBase.h"
#include "KeyBlob.h"
#include "Pkcs_UserMutex.h"
#include "SkfGuard.h"

namespace {

// Longest label accepted, counted in bytes before the terminator; a label of exactly 32 bytes
// passes.
constexpr unsigned int kMaxLabel = 32;
// Inclusive bounds on PIN length: 6 and 16 pass, while 5 and 17 fail.
constexpr size_t kMinPin = 6, kMaxPin = 16;

// A device object found by handle, held for the duration of one manager operation.
class DeviceCall {
 public:
  // The hold keeps the object alive until this call object ends. A live object that is not a
  // device leaves m_pUKey null.
  explicit DeviceCall(void* hDev) : m_hold(CBaseObject::HoldInstanceByHandle(hDev)) {
    if (m_hold) m_pUKey = dynamic_cast<CUKeyBase*>(m_hold.get());
  }
  // SAR_INVALIDHANDLEERR, SAR_INVALIDPARAMERR (not a device) or 0.
  unsigned int Check() const {
    // The handle is checked before the type, so an unknown handle and a non-device handle give
    // different codes.
    if (!m_hold) return SAR_INVALIDHANDLEERR;
    return m_pUKey == nullptr ? SAR_INVALIDPARAMERR : SAR_OK;
  }
  // op(device) under the device lock.
  template <class Op>
  unsigned int Locked(Op&& op) {
    // Waits without limit. A failed lock is returned as it is, and op never runs.
    uint32_t r = m_pUKey->lock(kUserMutexWaitForever);
    if (r != 0) return r;
    // Set up only after a successful lock; it unlocks on every exit from op, an exception
    // included.
    struct Unlock {
      CUKeyBase* ukey;
      ~Unlock() { ukey->unlock(); }
    } unlock{m_pUKey};
    return op(m_pUKey);
  }
  CUKeyBase* Device() const { return m_pUKey; }

 private:
  CObjectHold m_hold;
  CUKeyBase* m_pUKey = nullptr;
};

// Resolves, checks the arguments (argsOk), then runs op under the lock.
template <class Op>
unsigned int Run(void* hDev, bool argsOk, Op&& op) {
  // The handle is checked before the arguments, so a null argument together with a bad handle
  // still gives the handle error.
  DeviceCall call(hDev);
  if (unsigned int r = call.Check()) return r;
  if (!argsOk) return SAR_INVALIDPARAMERR;
  return call.Locked(std::forward<Op>(op));
}

// One mutex per device name (case ignored): lookup, creation and connection of a name
// happen one caller at a time, so two callers never build two objects for one key.
std::mutex& NameMutex(const std::string& name) {
  // mapMutex guards only the lookup in the map, not the work the caller later does under the
  // returned mutex. The map is never deleted, so it is never destroyed.
  static std::mutex mapMutex;
  static std::map<std::string, std::unique_ptr<std::mutex>>* byName =
      new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::string key(name);
  // Lower-cased, so "KEY1" and "key1" share one mutex.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> lock(mapMutex);
  // operator[] inserts an empty slot the first time a name is seen; the mutex is made then and
  // reused afterwards. Entries are never removed.
  std::unique_ptr<std::mutex>& slot = (*byName)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  // The reference stays valid after mapMutex is released, because the unique_ptr's target is never
  // replaced or erased.
  return *slot;
}

// Null and bad length get separate codes, and the length counts bytes, not characters.
unsigned int CheckPin(const char* pin) {
  if (pin == nullptr) return QK_ERR_PIN_MISSING;
  const size_t n = std::strlen(pin);
  return (n < kMinPin || n > kMaxPin) ? QK_ERR_PIN_LENGTH : SAR_OK;
}

}  // namespace

// Works like DeviceCall: a live object that is not a device leaves m_pUKey null.
CDeviceHold::CDeviceHold(const void* hDev) : m_hold(CBaseObject::HoldInstanceByHandle(hDev)) {
  if (m_hold) m_pUKey = dynamic_cast<CUKeyBase*>(m_hold.get());
}

unsigned int CMgrDevice::ConnectDev(const char* name, void** phDev) {
  if (name == nullptr || phDev == nullptr) return SAR_INVALIDPARAMERR;
  // Held across lookup, creation and Connect, so a second caller for the same name waits and then
  // finds the instance already there.
  std::lock_guard<std::mutex> serial(NameMutex(name));
  // An instance found by name is returned by its handle without calling Connect again.
  if (CUKeyBase* open = CUKeyBase::getInstanceAddRef(name)) {
    *phDev = open->GetHandle();
    return SAR_OK;
  }
  CUKeyBase* ukey = CUKeyBase::createInstance(name);
  if (ukey == nullptr) return SAR_INVALIDPARAMERR;
  // The reference is taken before Connect, so Release on failure or on an exception undoes it.
  ukey->AddRef();
  unsigned int r;
  // An exception from Connect drops the reference and is rethrown unchanged.
  try {
    r = ukey->Connect();
  } catch (...) {
    ukey->Release();
    throw;
  }
  if (r != 0) {
    ukey->Release();
    return r;
  }
  *phDev = ukey->GetHandle();
  return SAR_OK;
}

unsigned int CMgrDevice::InitDev(void* hDev, const char* arg) {
  return Run(hDev, arg != nullptr, [&](CUKeyBase* d) { return d->PerformInitDev(arg); });
}

unsigned int CMgrDevice::CreateApp(void* hDev, char* name, char* adminPin, unsigned int adminRetry,
                                   char* userPin, unsigned int userRetry, unsigned int createRight) {
  // Checks run outside the lock in this order: handle, name, PIN presence, admin PIN length, user
  // PIN length. For example, a 5-character admin PIN with a null user PIN gives the missing-PIN
  // code, not the length code.
  DeviceCall call(hDev);
  if (unsigned int r = call.Check()) return r;
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  // Both PINs must be there before either length is looked at.
  if (adminPin == nullptr || userPin == nullptr) return QK_ERR_PIN_MISSING;
  if (unsigned int r = CheckPin(adminPin)) return r;
  if (unsigned int r = CheckPin(userPin)) return r;
  return call.Locked([&](CUKeyBase* d) {
    return d->PerformCreateApp(name, adminPin, adminRetry, userPin, userRetry, createRight);
  });
}

unsigned int CMgrDevice::OpenApp(void* hDev, const char* name, void** phApp, char created) {
  // The new object gets its one reference whether or not it follows a create (see
  // FactoryUKeyApp::OpenApp), so the flag changes nothing here.
  (void)created;
  // Runs without the device lock, and the factory receives the caller's handle, not the resolved
  // object.
  DeviceCall call(hDev);
  if (unsigned int r = call.Check()) return r;
  if (name == nullptr || phApp == nullptr) return SAR_INVALIDPARAMERR;
  FactoryUKeyBase* factory = call.Device()->GetFactoryUKey();
  // A device with no factory is reported as a bad parameter.
  return factory != nullptr ? factory->OpenApp(hDev, name, phApp) : SAR_INVALIDPARAMERR;
}

unsigned int CMgrDevice::EnumApp(void* hDev, char* names, unsigned int* len) {
  // names may be null and is passed on to the device; only len is required.
  return Run(hDev, len != nullptr, [&](CUKeyBase* d) { return d->PerformEnumApp(names, len); });
}

unsigned int CMgrDevice::DeleteApp(void* hDev, const char* name) {
  return Run(hDev, name != nullptr, [&](CUKeyBase* d) { return d->PerformDeleteApp(name); });
}

unsigned int CMgrDevice::WriteLabel(void* hDev, const char* label) {
  DeviceCall call(hDev);
  if (unsigned int r = call.Check()) return r;
  if (label == nullptr) return SAR_INVALIDPARAMERR;
  // An overlong label gives SAR_INDATALENERR before the lock is taken.
  if (std::strlen(label) > kMaxLabel) return SAR_INDATALENERR;
  return call.Locked([&](CUKeyBase* d) { return d->PerformWriteLabel(label); });
}

unsigned int CMgrDevice::GetDeviceInfo(void* hDev, Struct_DEVINFO* info) {
  return Run(hDev, info != nullptr, [&](CUKeyBase* d) { return d->PerformGetDeviceInfo(info); });
}

unsigned int CMgrDevice::Transmit(void* hDev, unsigned char* cmd, unsigned int cmdLen,
                                  unsigned char* resp, unsigned int* respLen) {
  return Run(hDev, cmd != nullptr && resp != nullptr && respLen != nullptr,
             [&](CUKeyBase* d) { return d->PerformTransmit(cmd, cmdLen, resp, respLen); });
}

unsigned int CMgrDevice::GenRandom(void* hDev, unsigned char* out, unsigned int len) {
  // len must fit an int for PerformGenRandom. Zero is refused, and 0x80000000 fails the argument
  // check instead of turning negative.
  const bool argsOk = out != nullptr && len != 0 && len <= 0x7FFFFFFFu;
  return Run(hDev, argsOk, [&](CUKeyBase* d) -> unsigned int {
    std::vector<unsigned char> bytes;
    unsigned int r = d->PerformGenRandom(static_cast<int>(len), bytes);
    if (r != 0) return r;
    // An answer shorter than asked fails rather than leaving the tail of out unwritten; bytes
    // beyond len are ignored.
    if (bytes.size() < len) return SAR_FAIL;
    std::memcpy(out, bytes.data(), len);
    return SAR_OK;
  });
}

unsigned int CMgrDevice::DevAuth(void* hDev, unsigned char* data, unsigned int len) {
  // Only the pointer is checked; len passes through as given, zero included.
  return Run(hDev, data != nullptr, [&](CUKeyBase* d) { return d->PerformDevAuth(data, len); });
}

unsigned int CMgrDevice::ChangeDevAuthKey(void* hDev, unsigned char* key, unsigned int len) {
  return Run(hDev, key != nullptr,
             [&](CUKeyBase* d) { return d->PerformChangeDevAuthKey(key, len); });
}

unsigned int CMgrDevice::ExtECCEncrypt(void* hDev, const Struct_ECCPUBLICKEYBLOB* pub,
                                       const unsigned char* in, int len, Struct_ECCCIPHERBLOB* out) {
  // Only the pointers are checked, and len reaches the device as the int it was given.
  return Run(hDev, pub != nullptr && in != nullptr && out != nullptr,
             [&](CUKeyBase* d) { return d->PerformSM2_Encrypt(pub, in, len, out); });
}

unsigned int CMgrDevice::ExtECCDecrypt(void* hDev, const Struct_ECCPRIVATEKEYBLOB* prv,
                                       Struct_ECCCIPHERBLOB* in, unsigned char* out) {
  return Run(hDev, prv != nullptr && in != nullptr && out != nullptr,
             [&](CUKeyBase* d) { return d->PerformSM2_Decrypt(prv, in, out); });
}

unsigned int CMgrDevice::ExtECCSign(void* hDev, const Struct_ECCPRIVATEKEYBLOB* prv,
                                    const unsigned char* in, int len, Struct_ECCSIGNATUREBLOB* sig) {
  return Run(hDev, prv != nullptr && in != nullptr && sig != nullptr,
             [&](CUKeyBase* d) { return d->PerformSM2_Sign(prv, in, len, sig); });
}

unsigned int CMgrDevice::ExtECCVerify(void* hDev, const Struct_ECCPUBLICKEYBLOB* pub,
                                      const unsigned char* in, int len,
                                      Struct_ECCSIGNATUREBLOB* sig) {
  return Run(hDev, pub != nullptr && in != nullptr && sig != nullptr,
             [&](CUKeyBase* d) { return d->PerformSM2_Verify(pub, in, len, sig); });
}

unsigned int CMgrDevice::ECCGenerate(void* hDev, unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                                     Struct_ECCPRIVATEKEYBLOB* prv) {
  return Run(hDev, pub != nullptr && prv != nullptr,
             [&](CUKeyBase* d) { return d->PerformECCGenerate(alg, pub, prv); });
}

unsigned int CMgrDevice::RSAGenerate(void* hDev, unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                                     Struct_RSAPRIVATEKEYBLOB* prv) {
  return Run(hDev, pub != nullptr && prv != nullptr,
             [&](CUKeyBase* d) { return d->PerformRSA_GenKeyPair(bits, pub, prv); });
}

namespace {

// Checks only that all three pointers are present; how many bytes are read is left to the device
// operation.
bool BlockArgs(const unsigned char* key, const unsigned char* in, const unsigned char* out) {
  return key != nullptr && in != nullptr && out != nullptr;
}

}  // namespace

unsigned int CMgrDevice::SM1_ECB_Encrypt(void* hDev, unsigned char* key, unsigned char* in,
                                         unsigned char* out) {
  return Run(hDev, BlockArgs(key, in, out),
             [&](CUKeyBase* d) { return d->PerformEnc_SM1(key, in, out); });
}

unsigned int CMgrDevice::SM1_ECB_Decrypt(void* hDev, unsigned char* key, unsigned char* in,
                                         unsigned char* out) {
  return Run(hDev, BlockArgs(key, in, out),
             [&](CUKeyBase* d) { return d->PerformDec_SM1(key, in, out); });
}

unsigned int CMgrDevice::SM4_ECB_Encrypt(void* hDev, unsigned char* key, unsigned char* in,
                                         unsigned char* out) {
  return Run(hDev, BlockArgs(key, in, out),
             [&](CUKeyBase* d) { return d->PerformSM4_ECB(true, key, in, out); });
}

unsigned int CMgrDevice::SM4_ECB_Decrypt(void* hDev, unsigned char* key, unsigned char* in,
                                         unsigned char* out) {
  return Run(hDev, BlockArgs(key, in, out),
             [&](CUKeyBase* d) { return d->PerformSM4_ECB(false, key, in, out); });
}

unsigned int CMgrDevice::SSF33_ECB_Encrypt(void* hDev, unsigned char* key, unsigned char* in,
                                           unsigned char* out) {
  return Run(hDev, BlockArgs(key, in, out),
             [&](CUKeyBase* d) { return d->PerformEnc_SSF33(key, in, out); });
}

unsigned int CMgrDevice::SSF33_ECB_Decrypt(void* hDev, unsigned char* key, unsigned char* in,
                                           unsigned char* out) {
  return Run(hDev, BlockArgs(key, in, out),
             [&](CUKeyBase* d) { return d->PerformDec_SSF33(key, in, out); });
}

// Dispatches through the static entry points, so the chosen call resolves the handle and locks on
// its own. For example, alg 0x400 with encrypt false runs SM4_ECB_Decrypt.
unsigned int CMgrDevice::SymmECB(void* hDev, unsigned int alg, bool encrypt, unsigned char* key,
                                 unsigned char* in, unsigned char* out) {
  using Op = unsigned int (*)(void*, unsigned char*, unsigned char*, unsigned char*);
  struct Row {
    unsigned int alg;
    Op encrypt, decrypt;
  };
  static const Row kRows[] = {
      {0x100, &SM1_ECB_Encrypt, &SM1_ECB_Decrypt},
      {0x200, &SSF33_ECB_Encrypt, &SSF33_ECB_Decrypt},
      {0x400, &SM4_ECB_Encrypt, &SM4_ECB_Decrypt},
  };
  for (const Row& row : kRows) {
    if (row.alg == alg) return (encrypt ? row.encrypt : row.decrypt)(hDev, key, in, out);
  }
  // An unknown algorithm code is refused without resolving the handle, so a bad handle with a bad
  // code reports the code error.
  return SAR_KEYINFOTYPEERR;
}

namespace {

// One block for a raw operation: at most k bytes, left-padded with zeros to k.
bool RawBlock(const alg::Bytes& n, const unsigned char* in, unsigned int len, alg::Bytes* block) {
  // Example: with k of 256 and 20 input bytes, the block is 236 zeros followed by the 20 bytes.
  // Zero bytes or 257 bytes are refused.
  const size_t k = alg::RsaSize(n);
  if (len == 0 || len > k) return false;
  block->assign(k - len, 0);
  block->insert(block->end(), in, in + len);
  return true;
}

}  // namespace

unsigned int CMgrDevice::ExtRSAPubKeyOperation(void* hDev, const Struct_RSAPUBLICKEYBLOB* pub,
                                               const unsigned char* in, unsigned int len, unsigned char* out,
                                               unsigned int* outLen) {
  // The device is locked but not used; the operation is computed from the blob.
  return Run(hDev, pub != nullptr && in != nullptr && outLen != nullptr, [&](CUKeyBase*) -> unsigned int {
    alg::RsaPublicKey key;
    if (!RsaPublicFromBlob(*pub, &key)) return SAR_KEYINFOTYPEERR;
    alg::Bytes block, result;
    // Empty or too-long input is a length error, found before any arithmetic.
    if (!RawBlock(key.n, in, len, &block)) return SAR_INDATALENERR;
    if (!alg::RsaPublicRaw(key, block.data(), block.size(), result)) return SAR_INDATAERR;
    // out is not required to be non-null; SkfCopyOut handles it together with *outLen.
    return qk::SkfCopyOut(result.data(), result.size(), out, outLen);
  });
}

unsigned int CMgrDevice::ExtRSAPriKeyOperation(void* hDev, const Struct_RSAPRIVATEKEYBLOB* prv,
                                               const unsigned char* in, unsigned int len, unsigned char* out,
                                               unsigned int* outLen) {
  return Run(hDev, prv != nullptr && in != nullptr && outLen != nullptr, [&](CUKeyBase*) -> unsigned int {
    alg::RsaPrivateKey key;
    if (!RsaPrivateFromBlob(*prv, &key)) return SAR_KEYINFOTYPEERR;
    alg::Bytes block, result;
    if (!RawBlock(key.n, in, len, &block)) return SAR_INDATALENERR;
    const bool ok = alg::RsaPrivateRaw(key, block.data(), block.size(), result);
    // Only d is zeroed, on success and on failure alike, before either return.
    std::fill(key.d.begin(), key.d.end(), 0);
    if (!ok) return SAR_INDATAERR;
    return qk::SkfCopyOut(result.data(), result.size(), out, outLen);
  });
}

unsigned int CMgrDevice::ExtRSASign(void* hDev, const Struct_RSAPRIVATEKEYBLOB* prv, const unsigned char* data,
                                    unsigned int len, unsigned char* sig, unsigned int* sigLen) {
  return Run(hDev, prv != nullptr && data != nullptr && len != 0 && sigLen != nullptr,
             [&](CUKeyBase*) -> unsigned int {
               alg::RsaPrivateKey key;
               if (!RsaPrivateFromBlob(*prv, &key)) return SAR_KEYINFOTYPEERR;
               const size_t k = alg::RsaSize(key.n);
               // PKCS#1 v1.5 type 1 padding needs at least 11 bytes, so data may be at most k-11;
               // for example, k of 128 allows 117 bytes. Testing k < 11 first keeps the unsigned k
               // - 11 from wrapping.
               if (k < 11 || len > k - 11) return SAR_INDATALENERR;
               unsigned int r = SAR_OK;
               // When SkfSizeOnly reports true, the call ends with the r it set, before any
               // private-key arithmetic.
               if (qk::SkfSizeOnly(k, sig, sigLen, &r)) return r;
               alg::Bytes result;
               const bool ok = alg::RsaSignPkcs1(key, data, len, result);
               std::fill(key.d.begin(), key.d.end(), 0);
               // A signing failure is reported as a key-type error, after d has been zeroed.
               if (!ok) return SAR_KEYINFOTYPEERR;
               return qk::SkfCopyOut(result.data(), result.size(), sig, sigLen);
             });
}

unsigned int CMgrDevice::ExtRSAVerify(void* hDev, const Struct_RSAPUBLICKEYBLOB* pub, const unsigned char* data,
                                      unsigned int len, const unsigned char* sig, unsigned int sigLen) {
  return Run(hDev, pub != nullptr && data != nullptr && len != 0 && sig != nullptr && sigLen != 0,
             [&](CUKeyBase*) -> unsigned int {
               alg::RsaPublicKey key;
               if (!RsaPublicFromBlob(*pub, &key)) return SAR_KEYINFOTYPEERR;
               // A false result from RsaVerifyPkcs1 gives SAR_FAIL, with no more specific code.
               return alg::RsaVerifyPkcs1(key, data, len, sig, sigLen) ? SAR_OK : SAR_FAIL;
             });
}
