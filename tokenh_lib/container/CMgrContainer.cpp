/*
 * Entry points that run one operation on a container found by its handle. `ConCall` takes holds on
 * the container, its application and its device for the length of the call. `Run` reports handle
 * problems first, then the parameter check the caller computed. Only then does it take the
 * container's mutex and run the lambda, which forwards to the container's `Perform*` method.
 * `RSADecryptPKCS1` strips PKCS#1 padding from the result of `RSADecrypt`, and
 * `GenerateKeyWithECC` reaches its container through the agreement object.
 */
#include "CMgrContainer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "CApplicationBase.h"
#include "CAttributeList.h"
#include "CObjectContainerBase.h"
#include "CObjectKeys.h"
#include "ObjectAgreement.h"
#include "Pkcs11Types.h"
#include "Pkcs_UserMutex.h"
#include "SkfGuard.h"

namespace {

// Returned by `GenKeyPair` when neither template names a key type it routes.
constexpr unsigned int kTemplateIncomplete = 208;

// A container found by handle, held with its application and device for one operation.
class ConCall {
 public:
  // Each step stops at the first failure and leaves the later holds empty, and `Check` turns that
  // into a code. The device is held only when the application found through the container's
  // application handle is the very object `GetApp` returns.
  explicit ConCall(void* hContainer) : m_hold(CBaseObject::HoldInstanceByHandle(hContainer)) {
    if (!m_hold) return;
    m_pCon = dynamic_cast<CObjectContainerBase*>(m_hold.get());
    if (m_pCon == nullptr) return;
    m_app = CBaseObject::HoldInstanceByHandle(m_pCon->GetAppHandle());
    auto* app = dynamic_cast<CApplicationBase*>(m_app.get());
    if (app != nullptr && app == m_pCon->GetApp())
      m_device = CBaseObject::HoldInstanceByHandle(app->GetUKeyHandle());
  }
  // Order of checks: an unknown handle gives `SAR_INVALIDHANDLEERR`, an object that is not a
  // container gives `SAR_INVALIDPARAMERR`, and a container whose application or device is gone
  // gives `SAR_INVALIDHANDLEERR` again.
  unsigned int Check() const {
    if (!m_hold) return SAR_INVALIDHANDLEERR;
    if (m_pCon == nullptr) return SAR_INVALIDPARAMERR;
    if (!m_device) return SAR_INVALIDHANDLEERR;  // its application or device has ended
    return SAR_OK;
  }
  // Waits for the container's mutex with no time limit and returns the lock's own code if locking
  // fails. The local `Unlock` releases the mutex on every way out of `op`, including an exception.
  template <class Op>
  unsigned int Locked(Op&& op) {
    const uint32_t r = m_pCon->lock(kUserMutexWaitForever);
    if (r != 0) return r;
    struct Unlock {
      CObjectContainerBase* con;
      ~Unlock() { con->unlock(); }
    } unlock{m_pCon};
    return op(m_pCon);
  }

 private:
  // The three holds keep the container, application and device from going away while `op` runs
  // under the lock.
  CObjectHold m_hold;
  CObjectHold m_app;
  CObjectHold m_device;
  CObjectContainerBase* m_pCon = nullptr;
};

// Because `check` is looked at only after the handle checks pass, a stale handle with a null out
// pointer reports `SAR_INVALIDHANDLEERR`, not `SAR_INVALIDPARAMERR`.
template <class Op>
unsigned int Run(void* hContainer, unsigned int check, Op&& op) {
  ConCall call(hContainer);
  const unsigned int found = call.Check();
  if (found != 0) return found;
  if (check != 0) return check;
  return call.Locked(std::forward<Op>(op));
}

}  // namespace

// The application closes the container by handle, while this call still holds the container and
// its mutex.
unsigned int CMgrContainer::CloseContainer(void* hContainer) {
  return Run(hContainer, SAR_OK, [&](CObjectContainerBase* con) {
    return con->GetApp()->PerformContainerClose(hContainer);
  });
}

unsigned int CMgrContainer::ImportCert(void* hContainer, unsigned int index, const CAttributeList& tmpl,
                                       void** hCert) {
  return Run(hContainer, SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformImportCert(index, tmpl, hCert);
  });
}

// The template gets the certificate bytes only when they are valid; otherwise `Run` returns
// `check` before the template is used. No certificate handle is asked for.
unsigned int CMgrContainer::ImportCertificate(void* hContainer, unsigned int index,
                                              const unsigned char* data, unsigned int len) {
  const unsigned int check = (data == nullptr || len == 0) ? SAR_INVALIDPARAMERR : SAR_OK;
  CAttributeList tmpl;
  if (check == SAR_OK) tmpl.SetAttributeBYTE(CKA_VALUE, data, static_cast<long>(len));
  return Run(hContainer, check, [&](CObjectContainerBase* con) {
    return con->PerformImportCert(index, tmpl, nullptr);
  });
}

unsigned int CMgrContainer::ExportCertificate(void* hContainer, unsigned int index, unsigned char* out,
                                              unsigned int* len) {
  return Run(hContainer, len != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CObjectContainerBase* con) -> unsigned int {
               // Kept since the container was opened: handed out only while the key is there.
               const unsigned int present = con->CheckKeyPresent();
               if (present != 0) return present;
               CObjectCertificateBase* cert = con->getContainerCert(index);
               if (cert == nullptr) return SAR_CERTNOTFOUNTERR;
               return cert->ExportCertificate(out, len);
             });
}

unsigned int CMgrContainer::GenKeyPairRSA(void* hContainer, unsigned int index, const CAttributeList& prv,
                                          const CAttributeList& pub, void** hPrv, void** hPub) {
  return Run(hContainer, SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformGenKeyPairRSA(index, prv, pub, hPrv, hPub);
  });
}

unsigned int CMgrContainer::GenKeyPairECC(void* hContainer, unsigned int index, const CAttributeList& prv,
                                          const CAttributeList& pub, void** hPrv, void** hPub) {
  return Run(hContainer, SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformGenKeyPairECC(index, prv, pub, hPrv, hPub);
  });
}

// The single-pair form works on index 1.
unsigned int CMgrContainer::RSAGenKeyPair(void* hContainer, unsigned int bits,
                                          Struct_RSAPUBLICKEYBLOB* pub) {
  return RSAGenKeyPair(hContainer, 1, bits, pub);
}

// The bit length travels in the private template, and the public template is empty. Only the
// public key handle is asked for; the public key object is then looked up again by that handle and
// exported into `pub`, and `SAR_FAIL` is returned if it is not found.
unsigned int CMgrContainer::RSAGenKeyPair(void* hContainer, unsigned int index, unsigned int bits,
                                          Struct_RSAPUBLICKEYBLOB* pub) {
  CAttributeList prv;
  prv.SetAttributeULONG(CKA_MODULUS_BITS, bits);
  return Run(hContainer, pub != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CObjectContainerBase* con) -> unsigned int {
               void* hPub = nullptr;
               unsigned int r = con->PerformGenKeyPairRSA(index, prv, CAttributeList(), nullptr, &hPub);
               if (r != 0) return r;
               auto* key = CBaseObject::FindInstanceByHandleAs<CObjectKeyPubRSABase>(hPub);
               return key != nullptr ? key->Export(pub) : SAR_FAIL;
             });
}

unsigned int CMgrContainer::ECCGenKeyPair(void* hContainer, unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub) {
  return ECCGenKeyPair(hContainer, 1, alg, pub);
}

// A null `pub` is reported before an unsupported algorithm, since the algorithm is tested only
// once `pub` passes. Only `SGD_SM2_1` is accepted, always with 256 bits.
unsigned int CMgrContainer::ECCGenKeyPair(void* hContainer, unsigned int index, unsigned int alg,
                                          Struct_ECCPUBLICKEYBLOB* pub) {
  unsigned int check = pub != nullptr ? SAR_OK : SAR_INVALIDPARAMERR;
  if (check == SAR_OK && alg != SGD_SM2_1) check = SAR_NOTSUPPORTYETERR;
  CAttributeList prv;
  prv.SetAttributeULONG(CKA_MODULUS_BITS, 256);
  return Run(hContainer, check, [&](CObjectContainerBase* con) -> unsigned int {
    void* hPub = nullptr;
    unsigned int r = con->PerformGenKeyPairECC(index, prv, CAttributeList(), nullptr, &hPub);
    if (r != 0) return r;
    auto* key = CBaseObject::FindInstanceByHandleAs<CObjectKeyPubECCBase>(hPub);
    return key != nullptr ? key->Export(pub) : SAR_FAIL;
  });
}

unsigned int CMgrContainer::ExportPublicKey(void* hContainer, unsigned int signFlag, unsigned char* out,
                                            unsigned int* len) {
  return Run(hContainer, len != nullptr ? SAR_OK : SAR_INVALIDPARAMERR, [&](CObjectContainerBase* con) {
    const unsigned int present = con->CheckKeyPresent();
    return present != 0 ? present : con->PerformExportPublicKey(signFlag, out, len);
  });
}

unsigned int CMgrContainer::GetContainerType(void* hContainer, unsigned int* type) {
  return Run(hContainer, type != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CObjectContainerBase* con) { return con->GetContainerType(type); });
}

// Only indices 0 and 1 are valid. A pair slot with no key object still returns `SAR_OK`, with a
// null handle in its place.
unsigned int CMgrContainer::GetKeyHandle(void* hContainer, unsigned int index, void** hPrv, void** hPub) {
  const bool bad = hPrv == nullptr || hPub == nullptr || index > 1;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    CBaseObjAppBase* prv = con->getContainerPrvKey(index);
    CBaseObjAppBase* pub = con->getContainerPubKey(index);
    *hPrv = prv != nullptr ? prv->GetHandle() : nullptr;
    *hPub = pub != nullptr ? pub->GetHandle() : nullptr;
    return SAR_OK;
  });
}

unsigned int CMgrContainer::RSAImportKeyPair(void* hContainer, unsigned int symAlg,
                                             const unsigned char* wrapped, unsigned int wrappedLen,
                                             const unsigned char* encrypted, unsigned int encryptedLen) {
  const bool bad = wrapped == nullptr || wrappedLen == 0 || encrypted == nullptr || encryptedLen == 0;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformRSAImportKeyPair(symAlg, wrapped, wrappedLen, encrypted, encryptedLen);
  });
}

unsigned int CMgrContainer::ECCImportKeyPair(void* hContainer, const Struct_ENVELOPEDKEYBLOB* blob) {
  return Run(hContainer, blob != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CObjectContainerBase* con) { return con->PerformECCImportKeyPair(blob); });
}

unsigned int CMgrContainer::RSASignData(void* hContainer, unsigned int index, const unsigned char* data,
                                        unsigned int len, unsigned char* sig, unsigned int* sigLen) {
  const bool bad = data == nullptr || len == 0 || sigLen == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformRSASignData(index, data, len, sig, sigLen);
  });
}

unsigned int CMgrContainer::RSADecrypt(void* hContainer, unsigned int index, const unsigned char* in,
                                       unsigned int len, unsigned char* out, unsigned int* outLen) {
  const bool bad = in == nullptr || len == 0 || outLen == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformRSADecrypt(index, in, len, out, outLen);
  });
}

// This does not call `Run` itself: `RSADecrypt` does the handle checks and locking, and the
// padding is removed afterwards, outside the container lock.
unsigned int CMgrContainer::RSADecryptPKCS1(void* hContainer, unsigned int index, const unsigned char* in,
                                            unsigned int len, unsigned char* out, unsigned int* outLen) {
  if (outLen == nullptr) return SAR_INVALIDPARAMERR;
  // The raw result is at most one modulus; the key's largest is 4096 bits.
  std::vector<unsigned char> block(512, 0);
  // `blockLen` goes in as the buffer's capacity and comes back as the raw block's length.
  unsigned int blockLen = static_cast<unsigned int>(block.size());
  // Zeroes all 512 bytes on every return, since the block holds the decrypted message.
  struct Wipe {
    std::vector<unsigned char>& b;
    ~Wipe() { std::fill(b.begin(), b.end(), 0); }
  } wipe{block};
  const unsigned int r = RSADecrypt(hContainer, index, in, len, block.data(), &blockLen);
  // A failed decryption, including one that ends at `SkfSizeOnly`, returns before `out` is
  // touched.
  if (r != SAR_OK) return r;
  // PKCS#1 v1.5 type 2: 00 02, at least eight non-zero padding bytes, 00, the message.
  if (blockLen < 11 || blockLen > block.size() || block[0] != 0x00 || block[1] != 0x02)
    return SAR_RSADECERR;
  // The scan starts after `00 02` and stops at the first zero byte.
  unsigned int start = 2;
  while (start < blockLen && block[start] != 0) ++start;
  // `start` < 10 means fewer than eight padding bytes at indices 2 to 9. `start` >= `blockLen - 1`
  // means either no zero byte or a zero as the last byte, and so an empty message. Example: with
  // `blockLen` 256 and the zero at index 200, the message is bytes 201 to 255, 55 bytes.
  if (start < 10 || start >= blockLen - 1) return SAR_RSADECERR;
  // Step past the zero separator.
  ++start;
  return qk::SkfCopyOut(block.data() + start, blockLen - start, out, outLen);
}

unsigned int CMgrContainer::RSAVerify(void* hContainer, unsigned int index, const unsigned char* data,
                                      unsigned int len, const unsigned char* sig, unsigned int sigLen) {
  const bool bad = data == nullptr || len == 0 || sig == nullptr || sigLen == 0;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformRSAVerify(index, data, len, sig, sigLen);
  });
}

unsigned int CMgrContainer::ECCSignData(void* hContainer, unsigned int index, const unsigned char* digest,
                                        unsigned int len, Struct_ECCSIGNATUREBLOB* sig) {
  const bool bad = digest == nullptr || len == 0 || sig == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformECCSignData(index, digest, len, sig);
  });
}

unsigned int CMgrContainer::ECCVerifyData(void* hContainer, unsigned int index, const unsigned char* digest,
                                          unsigned int len, const Struct_ECCSIGNATUREBLOB* sig) {
  const bool bad = digest == nullptr || len == 0 || sig == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformECCVerifyData(index, digest, len, sig);
  });
}

unsigned int CMgrContainer::ECCDecrypt(void* hContainer, unsigned int index, const Struct_ECCCIPHERBLOB* cipher,
                                       unsigned char* out, unsigned int* outLen) {
  const bool bad = cipher == nullptr || outLen == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformECCDecrypt(index, cipher, out, outLen);
  });
}

namespace {

// Any non-zero `signFlag` selects pair 1, and zero selects pair 0.
unsigned int ImportKey1(void* hContainer, unsigned int signFlag, bool privateKey, const unsigned char* blob,
                        unsigned int len) {
  const bool bad = blob == nullptr || len == 0;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformImportKey(signFlag != 0 ? 1 : 0, privateKey, blob, len);
  });
}

// Exports are allowed only while `CheckKeyPresent` reports the key as present.
unsigned int ExportKey1(void* hContainer, unsigned int signFlag, bool privateKey, unsigned char* out,
                        unsigned int* len) {
  return Run(hContainer, len != nullptr ? SAR_OK : SAR_INVALIDPARAMERR, [&](CObjectContainerBase* con) {
    const unsigned int present = con->CheckKeyPresent();
    return present != 0 ? present : con->PerformExportKey(signFlag != 0 ? 1 : 0, privateKey, out, len);
  });
}

}  // namespace

unsigned int CMgrContainer::ImportPrivateKey1(void* hContainer, unsigned int signFlag, const unsigned char* blob,
                                              unsigned int len) {
  return ImportKey1(hContainer, signFlag, true, blob, len);
}

unsigned int CMgrContainer::ExportPrivateKey1(void* hContainer, unsigned int signFlag, unsigned char* out,
                                              unsigned int* len) {
  return ExportKey1(hContainer, signFlag, true, out, len);
}

unsigned int CMgrContainer::ImportPublicKey1(void* hContainer, unsigned int signFlag, const unsigned char* blob,
                                             unsigned int len) {
  return ImportKey1(hContainer, signFlag, false, blob, len);
}

unsigned int CMgrContainer::ExportPublicKey1(void* hContainer, unsigned int signFlag, unsigned char* out,
                                             unsigned int* len) {
  return ExportKey1(hContainer, signFlag, false, out, len);
}

// The key type is read from the private template. The code falls back to the public template when
// it reads 0xFFFFFFFF from the private one. Type 0 goes to RSA, and 3 or 0x100 go to ECC.
unsigned int CMgrContainer::GenKeyPair(void* hContainer, unsigned int index, const CAttributeList& prv,
                                       const CAttributeList& pub, void** hPrv, void** hPub) {
  CK_ULONG type = prv.GetUlongAttr(CKA_KEY_TYPE);
  if (type == 0xFFFFFFFF) type = pub.GetUlongAttr(CKA_KEY_TYPE);
  if (type == 0) return GenKeyPairRSA(hContainer, index, prv, pub, hPrv, hPub);
  if (type == 3 || type == 0x100) return GenKeyPairECC(hContainer, index, prv, pub, hPrv, hPub);
  // Any other type still passes through `Run`, so handle errors come before `kTemplateIncomplete`,
  // and the lambda never runs.
  return Run(hContainer, kTemplateIncomplete, [](CObjectContainerBase*) { return SAR_OK; });
}

unsigned int CMgrContainer::RSAImportPub(void* hContainer, unsigned int index, const Struct_RSAPUBLICKEYBLOB* blob) {
  return Run(hContainer, blob != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CObjectContainerBase* con) { return con->PerformRSAImportPub(index, blob); });
}

unsigned int CMgrContainer::RSAImportPrv(void* hContainer, unsigned int index, const Struct_RSAPRIVATEKEYBLOB* blob) {
  return Run(hContainer, blob != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CObjectContainerBase* con) { return con->PerformRSAImportPrv(index, blob); });
}

unsigned int CMgrContainer::ImportEccPub(void* hContainer, unsigned int index, const Struct_ECCPUBLICKEYBLOB* blob) {
  return Run(hContainer, blob != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CObjectContainerBase* con) { return con->PerformImportEccPub(index, blob); });
}

unsigned int CMgrContainer::ImportEccPrv(void* hContainer, unsigned int index, const Struct_ECCPRIVATEKEYBLOB* blob) {
  return Run(hContainer, blob != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CObjectContainerBase* con) { return con->PerformImportEccPrv(index, blob); });
}

// `out` may be null here; whether that only asks for the size is up to the container.
unsigned int CMgrContainer::RSAEncrypt(void* hContainer, unsigned int index, const unsigned char* in,
                                       unsigned int len, unsigned char* out, unsigned int* outLen) {
  const bool bad = in == nullptr || len == 0 || outLen == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformRSAEncrypt(index, in, len, out, outLen);
  });
}

unsigned int CMgrContainer::ECCEncrypt(void* hContainer, unsigned int index, const unsigned char* data,
                                       unsigned int len, Struct_ECCCIPHERBLOB* cipher) {
  const bool bad = data == nullptr || len == 0 || cipher == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformECCEncrypt(index, data, len, cipher);
  });
}

// The session key handle must be given, since the container places the new key there.
unsigned int CMgrContainer::ImportSessionKey(void* hContainer, unsigned int algId, const unsigned char* wrapped,
                                             unsigned int len, void** hKey) {
  const bool bad = wrapped == nullptr || len == 0 || hKey == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformImportSessionKey(algId, wrapped, len, hKey);
  });
}

unsigned int CMgrContainer::RSAExportSessionKey(void* hContainer, unsigned int algId,
                                                const Struct_RSAPUBLICKEYBLOB* pub, unsigned char* out,
                                                unsigned int* outLen, void** hKey) {
  const bool bad = pub == nullptr || outLen == nullptr || hKey == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformRSAExportSessionKey(algId, pub, out, outLen, hKey);
  });
}

unsigned int CMgrContainer::ECCExportSessionKey(void* hContainer, unsigned int algId,
                                                const Struct_ECCPUBLICKEYBLOB* pub, Struct_ECCCIPHERBLOB* cipher,
                                                void** hKey) {
  const bool bad = pub == nullptr || cipher == nullptr || hKey == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformECCExportSessionKey(algId, pub, cipher, hKey);
  });
}

// `id` and `idLen` are passed on unchecked; only the output pointers are required here.
unsigned int CMgrContainer::GenerateAgreementDataWithECC(void* hContainer, unsigned int algId,
                                                         Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                                         unsigned int idLen, void** hAgreement) {
  const bool bad = tempPub == nullptr || hAgreement == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformGenerateAgreementDataWithECC(algId, tempPub, id, idLen, hAgreement);
  });
}

// The handle given is the agreement object, not a container. It is held for the whole call, and
// its container handle feeds `Run`. Agreement errors are reported before the null checks on `pub`,
// `tempPub` and `hKey`.
unsigned int CMgrContainer::GenerateKeyWithECC(void* hAgreement, const Struct_ECCPUBLICKEYBLOB* pub,
                                               const Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                               unsigned int idLen, void** hKey) {
  CObjectHold hold = CBaseObject::HoldInstanceByHandle(hAgreement);
  if (!hold) return SAR_INVALIDHANDLEERR;
  auto* agreement = dynamic_cast<ObjectAgreementECC*>(hold.get());
  if (agreement == nullptr) return SAR_INVALIDPARAMERR;
  const bool bad = pub == nullptr || tempPub == nullptr || hKey == nullptr;
  return Run(agreement->GetContainerHandle(), bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformGenerateKeyWithECC(hAgreement, pub, tempPub, id, idLen, hKey);
  });
}

// The sponsor's two public keys, the output temporary key and the key handle are required. The two
// identity buffers are passed on unchecked.
unsigned int CMgrContainer::GenerateAgreementDataAndKeyWithECC(void* hContainer, unsigned int algId,
                                                               const Struct_ECCPUBLICKEYBLOB* sponsorPub,
                                                               const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
                                                               Struct_ECCPUBLICKEYBLOB* tempPub,
                                                               const unsigned char* id, unsigned int idLen,
                                                               const unsigned char* sponsorId,
                                                               unsigned int sponsorIdLen, void** hKey) {
  const bool bad = sponsorPub == nullptr || sponsorTempPub == nullptr || tempPub == nullptr || hKey == nullptr;
  return Run(hContainer, bad ? SAR_INVALIDPARAMERR : SAR_OK, [&](CObjectContainerBase* con) {
    return con->PerformGenerateAgreementDataAndKeyWithECC(algId, sponsorPub, sponsorTempPub, tempPub, id, idLen,
                                                          sponsorId, sponsorIdLen, hKey);
  });
}
