/*
 * Resolves SKF hash handles to hash objects, passes the digest calls straight through, and creates
 * hash objects through the device's hash factory. Unlike the cipher manager, nothing here checks
 * the device or takes its lock: each ObjectHashBase serialises its own callers with its own mutex.
 * DigestInit uses the device only to reach its factory.
 */
#include "CMgrDigest.h"

#include "CUKeyBase.h"
#include "FactoryUKeyBase.h"
#include "ObjectHash.h"

namespace {

// Unknown handle: SAR_INVALIDHANDLEERR; another object type: SAR_INVALIDPARAMERR; the hold keeps
// the hash object alive while op runs.
template <class Op>
unsigned int Run(void* hHash, Op&& op) {
  CObjectHold hold = CBaseObject::HoldInstanceByHandle(hHash);
  if (!hold) return SAR_INVALIDHANDLEERR;
  auto* hash = dynamic_cast<ObjectHashBase*>(hold.get());
  if (hash == nullptr) return SAR_INVALIDPARAMERR;
  return op(hash);
}

}  // namespace

unsigned int CMgrDigest::DigestInit(void* hDev, unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                    const unsigned char* id, unsigned int idLen, void** phHash) {
  CObjectHold hold = CBaseObject::HoldInstanceByHandle(hDev);
  auto* ukey = dynamic_cast<CUKeyBase*>(hold.get());
  // A null hold or a non-device object both give SAR_INVALIDHANDLEERR; phHash is checked only
  // afterwards.
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  if (phHash == nullptr) return SAR_INVALIDPARAMERR;
  FactoryHashBase* factory = ukey->GetFactoryHash();
  if (factory == nullptr) return SAR_NOTSUPPORTYETERR;
  // Reported when the factory returns null without setting a reason.
  unsigned int reason = SAR_MEMORYERR;
  ObjectHashBase* hash = factory->Create(algId, pub, id, idLen, &reason);
  if (hash == nullptr) return reason;
  // The returned handle owns this reference.
  hash->AddRef();
  *phHash = hash->GetHandle();
  return SAR_OK;
}

unsigned int CMgrDigest::Do(void* hHash, const unsigned char* data, unsigned int len, unsigned char* out,
                            unsigned int* outLen) {
  return Run(hHash, [&](ObjectHashBase* h) { return h->Digest(data, len, out, outLen); });
}

unsigned int CMgrDigest::DoUpdate(void* hHash, const unsigned char* data, unsigned int len) {
  return Run(hHash, [&](ObjectHashBase* h) { return h->DigestUpdate(data, len); });
}

unsigned int CMgrDigest::DoFinal(void* hHash, unsigned char* out, unsigned int* outLen) {
  return Run(hHash, [&](ObjectHashBase* h) { return h->DigestFinal(out, outLen); });
}
