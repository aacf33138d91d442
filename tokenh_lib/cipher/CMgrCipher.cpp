/*
 * Resolves SKF handles to session keys or MAC objects and runs each cipher or MAC call while the
 * object and its device are held and the device lock is taken. Run and RunMac turn an unknown
 * handle into SAR_INVALIDHANDLEERR, and a handle of the wrong type (or, for Run, bad arguments)
 * into SAR_INVALIDPARAMERR. OnDevice then checks that the device the key was made on still sits at
 * its saved handle before locking, and a scope guard releases the lock even when the operation
 * throws. SetSymmKey creates the key under the device lock and returns its handle with one added
 * reference.
 */
#include "CMgrCipher.h"

#include <utility>

#include "CUKeyBase.h"
#include "FactoryUKeyBase.h"
#include "ObjectKeySession.h"
#include "Pkcs_UserMutex.h"

namespace {

// Runs op() with the device of the session key held and locked.
template <class Op>
unsigned int OnDevice(ObjectKeySessionBase* key, Op&& op) {
  // The device is looked up by the handle saved in the key, not through the key's pointer, so a
  // closed device is detected rather than dereferenced; the pointer comparison also rejects a
  // handle that now names a different object.
  CObjectHold device = CBaseObject::HoldInstanceByHandle(key->GetUKeyHandle());
  if (!device || device.get() != key->GetUKey()) return SAR_INVALIDHANDLEERR;  // the device has ended
  CUKeyBase* ukey = key->GetUKey();
  // Waits without limit; a nonzero lock result is passed back unchanged as the SKF result, and op
  // does not run.
  const unsigned int r = ukey->lock(kUserMutexWaitForever);
  if (r != 0) return r;
  // The guard is built only after lock succeeded, so unlock runs exactly once for each successful
  // lock, whether op returns or throws.
  struct Unlock {
    CUKeyBase* ukey;
    ~Unlock() { ukey->unlock(); }
  } unlock{ukey};
  return op();
}

// Runs op on the session key behind hKey with its device held and locked.
template <class Op>
unsigned int Run(void* hKey, bool argsOk, Op&& op) {
  // The hold keeps the key object alive for the whole call, even if another thread closes the
  // handle meanwhile.
  CObjectHold hold = CBaseObject::HoldInstanceByHandle(hKey);
  if (!hold) return SAR_INVALIDHANDLEERR;
  auto* key = dynamic_cast<ObjectKeySessionBase*>(hold.get());
  // argsOk is tested only after the handle resolves, so an unknown handle reports
  // SAR_INVALIDHANDLEERR even when the arguments are also bad.
  if (key == nullptr || !argsOk) return SAR_INVALIDPARAMERR;
  // key stays valid inside the lambda because hold lives until Run returns.
  return OnDevice(key, [&] { return op(key); });
}

// Runs op on the MAC object behind hMac with the device of its key held and locked.
template <class Op>
unsigned int RunMac(void* hMac, Op&& op) {
  CObjectHold hold = CBaseObject::HoldInstanceByHandle(hMac);
  if (!hold) return SAR_INVALIDHANDLEERR;
  auto* mac = dynamic_cast<ObjectMacBase*>(hold.get());
  if (mac == nullptr) return SAR_INVALIDPARAMERR;
  // The lock taken is that of the device of the MAC's key, so MAC calls and cipher calls on the
  // same device are serialised by one lock.
  return OnDevice(mac->GetKey(), [&] { return op(mac); });
}

}  // namespace

unsigned int CMgrCipher::SetSymmKey(void* hDev, const unsigned char* key, unsigned int algId, void** phKey) {
  CObjectHold hold = CBaseObject::HoldInstanceByHandle(hDev);
  auto* ukey = dynamic_cast<CUKeyBase*>(hold.get());
  // A null hold and a non-device object both give SAR_INVALIDHANDLEERR here, whereas Run reports a
  // wrong type as SAR_INVALIDPARAMERR.
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  if (key == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
  FactoryKeySymmBase* factory = ukey->GetFactoryKeySymm();
  // Checked before locking, so an unsupported family returns without touching the lock.
  if (factory == nullptr) return SAR_NOTSUPPORTYETERR;
  unsigned int r = ukey->lock(kUserMutexWaitForever);
  if (r != 0) return r;
  // Preset so that a factory returning null without setting a reason (FactoryKeySymmMass0 ignores
  // the parameter) reports SAR_MEMORYERR.
  unsigned int reason = SAR_MEMORYERR;
  ObjectKeySessionBase* session = nullptr;
  // No guard here: the catch unlocks by hand and rethrows, and the normal path unlocks before the
  // null check so both outcomes release the lock.
  try {
    session = factory->Create(key, algId, &reason);
  } catch (...) {
    ukey->unlock();
    throw;
  }
  ukey->unlock();
  if (session == nullptr) return reason;
  // This reference belongs to the returned handle.
  session->AddRef();
  *phKey = session->GetHandle();
  return SAR_OK;
}

unsigned int CMgrCipher::EncryptInit(void* hKey, const Struct_BLOCKCIPHERPARAM& param) {
  return Run(hKey, true, [&](ObjectKeySessionBase* k) { return k->EncryptInit(param); });
}

unsigned int CMgrCipher::Encrypt(void* hKey, const unsigned char* in, unsigned int n, unsigned char* out,
                                 unsigned int* len) {
  return Run(hKey, true, [&](ObjectKeySessionBase* k) { return k->Encrypt(in, n, out, len); });
}

unsigned int CMgrCipher::EncryptUpdate(void* hKey, const unsigned char* in, unsigned int n, unsigned char* out,
                                       unsigned int* len) {
  return Run(hKey, true, [&](ObjectKeySessionBase* k) { return k->EncryptUpdate(in, n, out, len); });
}

unsigned int CMgrCipher::EncryptFinal(void* hKey, unsigned char* out, unsigned int* len) {
  return Run(hKey, true, [&](ObjectKeySessionBase* k) { return k->EncryptFinal(out, len); });
}

unsigned int CMgrCipher::DecryptInit(void* hKey, const Struct_BLOCKCIPHERPARAM& param) {
  return Run(hKey, true, [&](ObjectKeySessionBase* k) { return k->DecryptInit(param); });
}

unsigned int CMgrCipher::Decrypt(void* hKey, const unsigned char* in, unsigned int n, unsigned char* out,
                                 unsigned int* len) {
  return Run(hKey, true, [&](ObjectKeySessionBase* k) { return k->Decrypt(in, n, out, len); });
}

unsigned int CMgrCipher::DecryptUpdate(void* hKey, const unsigned char* in, unsigned int n, unsigned char* out,
                                       unsigned int* len) {
  return Run(hKey, true, [&](ObjectKeySessionBase* k) { return k->DecryptUpdate(in, n, out, len); });
}

unsigned int CMgrCipher::DecryptFinal(void* hKey, unsigned char* out, unsigned int* len) {
  return Run(hKey, true, [&](ObjectKeySessionBase* k) { return k->DecryptFinal(out, len); });
}

unsigned int CMgrCipher::MacInit(void* hKey, const Struct_BLOCKCIPHERPARAM* param, void** phMac) {
  // The null checks go through Run, so handle errors still take precedence over a null param or
  // phMac.
  return Run(hKey, param != nullptr && phMac != nullptr, [&](ObjectKeySessionBase* k) -> unsigned int {
    // A null MAC means the key's family cannot make one: SAR_NOTSUPPORTYETERR, and nothing is
    // allocated for the caller.
    ObjectMacBase* mac = k->CreateMac();
    if (mac == nullptr) return SAR_NOTSUPPORTYETERR;
    // The reference taken here is dropped again on an exception or a refused MacInit, so no handle
    // is handed out in either case.
    mac->AddRef();
    unsigned int r = SAR_FAIL;
    try {
      r = mac->MacInit(*param);
    } catch (...) {
      mac->Release();
      throw;
    }
    if (r != SAR_OK) {
      mac->Release();
      return r;
    }
    *phMac = mac->GetHandle();
    return SAR_OK;
  });
}

unsigned int CMgrCipher::Mac(void* hMac, const unsigned char* in, unsigned int n, unsigned char* out,
                             unsigned int* len) {
  return RunMac(hMac, [&](ObjectMacBase* m) { return m->MacDo(in, n, out, len); });
}

unsigned int CMgrCipher::MacUpdate(void* hMac, const unsigned char* in, unsigned int n) {
  return RunMac(hMac, [&](ObjectMacBase* m) { return m->MacDoUpdate(in, n); });
}

unsigned int CMgrCipher::MacFinal(void* hMac, unsigned char* out, unsigned int* len) {
  return RunMac(hMac, [&](ObjectMacBase* m) { return m->MacDoFinal(out, len); });
}
