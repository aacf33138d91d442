/*
 * Carries out a container's key work for a second card family, sending one card command per
 * operation addressed by the application ID and the container ID. Only after a command succeeds
 * are host objects made for keys, certificates and session keys, which are then placed in the
 * container's slots or returned as handles. The key holds the private keys and session keys, and
 * the host refers to a session key by the index the key returns. Signing uses the signature pair
 * at index 1 and decryption the exchange pair at index 0. Public-key encryption runs on the host
 * from the container's public blobs.
 */
#include "BehavorConMass2.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "CApplicationMass2.h"
#include "CAttribute.h"
#include "CAttributeList.h"
#include "CObjectContainerMass2.h"
#include "CObjectKeys.h"
#include "CUKeyMass2.h"
#include "ConPublicKeyOps.h"
#include "KeyBlob.h"
#include "ObjectAgreement.h"
#include "ObjectKeySession.h"
#include "Pkcs11Types.h"
#include "SkfGuard.h"
#include "qk_crypto.h"

namespace {

// Returned when a template lacks the certificate value or a key size.
constexpr unsigned int kTemplateIncomplete = 208;
using con_public::KeyBits;

}  // namespace

// The card stores the certificate first; only then is a host object made from tmpl and put in the
// slot chosen from index.
unsigned int BehavorConMass2::ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) {
  const CAttribute* value = tmpl.FindAttribute(CKA_VALUE);
  if (value == nullptr || value->GetAttrLen() == 0) return kTemplateIncomplete;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  const unsigned int r = app->Apdu().ImportCertificate(app->GetAppId(), m_pCon->GetContainerId(),
                                                       static_cast<int>(index), value->GetAttrValue(),
                                                       static_cast<unsigned int>(value->GetAttrLen()));
  if (r != 0) return r;
  auto* cert = new CObjectCertificateMass2(app);
  cert->GetAttrList()->SetAttribute(tmpl);
  cert->AddRef();
  // 0 is the exchange certificate, 1 the signature one, and any other index the third slot.
  const auto slot = index == 0   ? CObjectContainerMass2::kCertExch
                    : index == 1 ? CObjectContainerMass2::kCertSign
                                 : CObjectContainerMass2::kCertOther;
  m_pCon->SetSlot(slot, cert);
  if (hCert != nullptr) *hCert = cert->GetHandle();
  return SAR_OK;
}

unsigned int BehavorConMass2::GenKeyPairRSA(unsigned int index, const CAttributeList& prvTmpl,
                                            const CAttributeList& pubTmpl, void** hPrv, void** hPub) {
  // The key generates the signature pair only; the exchange pair is imported.
  if (index != 1) return SAR_NOTSUPPORTYETERR;
  unsigned int bits = 0;
  // The size comes from the templates and is sent as it is; the card decides whether it can make
  // the key.
  if (!KeyBits(prvTmpl, pubTmpl, &bits)) return kTemplateIncomplete;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  Struct_RSAPUBLICKEYBLOB blob;
  unsigned int r = app->Apdu().GenRSAKeyPair(app->GetAppId(), m_pCon->GetContainerId(), bits, &blob);
  if (r != 0) return r;
  auto* pub = new CObjectKeyPubRSAMass2(app);
  pub->AddRef();
  pub->GetAttrList()->SetAttribute(pubTmpl);
  // This call's return value is the result of loading the card's public key into the public
  // object.
  r = pub->Import(&blob);
  auto* prv = new CObjectKeyPrvRSAMass2(app);
  prv->AddRef();
  prv->GetAttrList()->SetAttribute(prvTmpl);
  // Both objects go into the signature slots, replacing what the container held there.
  m_pCon->SetSlot(CObjectContainerMass2::kRsaPubSign, pub);
  m_pCon->SetSlot(CObjectContainerMass2::kRsaPrvSign, prv);
  if (hPub != nullptr) *hPub = pub->GetHandle();
  if (hPrv != nullptr) *hPrv = prv->GetHandle();
  return r;
}

unsigned int BehavorConMass2::GenKeyPairECC(unsigned int index, const CAttributeList& prvTmpl,
                                            const CAttributeList& pubTmpl, void** hPrv, void** hPub) {
  // Same flow as the RSA case, using the ECC signature slots.
  if (index != 1) return SAR_NOTSUPPORTYETERR;
  unsigned int bits = 0;
  if (!KeyBits(prvTmpl, pubTmpl, &bits)) return kTemplateIncomplete;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  Struct_ECCPUBLICKEYBLOB blob;
  unsigned int r = app->Apdu().GenECCKeyPair(app->GetAppId(), m_pCon->GetContainerId(), bits, &blob);
  if (r != 0) return r;
  auto* pub = new CObjectKeyPubECCMass2(app);
  pub->AddRef();
  pub->GetAttrList()->SetAttribute(pubTmpl);
  r = pub->Import(&blob);
  auto* prv = new CObjectKeyPrvECCMass2(app);
  prv->AddRef();
  prv->GetAttrList()->SetAttribute(prvTmpl);
  m_pCon->SetSlot(CObjectContainerMass2::kEccPubSign, pub);
  m_pCon->SetSlot(CObjectContainerMass2::kEccPrvSign, prv);
  if (hPub != nullptr) *hPub = pub->GetHandle();
  if (hPrv != nullptr) *hPrv = prv->GetHandle();
  return r;
}

unsigned int BehavorConMass2::ExportPublicKey(unsigned int signFlag, unsigned char* out,
                                              unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  // Any non-zero signFlag means the signature key at index 1.
  const unsigned int index = signFlag ? 1 : 0;
  CBaseObjAppBase* key = m_pCon->getContainerPubKey(index);
  if (key != nullptr) {
    // A key object answers directly. Only SAR_KEYNOTFOUNTERR from it falls through to asking the
    // card.
    const unsigned int r = con_public::ExportBlob(key, out, len);
    if (r != SAR_KEYNOTFOUNTERR) return r;
  }
  // No key object (a container made after it was opened elsewhere): ask the key.
  unsigned int type = 0;
  unsigned int r = m_pCon->GetContainerType(&type);
  if (r != 0) return r;
  // Type 1 is parsed as an RSA public key and type 2 as ECC; any other type means the container
  // holds no pair.
  if (type != 1 && type != 2) return SAR_KEYNOTFOUNTERR;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  std::vector<unsigned char> wire;
  r = app->Apdu().ExportPublicKey(app->GetAppId(), m_pCon->GetContainerId(), index, wire);
  if (r != 0) return r;
  if (type == 1) {
    Struct_RSAPUBLICKEYBLOB blob;
    if (!ParseRsaPubWire(wire, &blob)) return SAR_FAIL;
    return qk::SkfCopyOut(&blob, sizeof blob, out, len);
  }
  Struct_ECCPUBLICKEYBLOB blob;
  if (!ParseEccPubWire(wire, &blob)) return SAR_FAIL;
  return qk::SkfCopyOut(&blob, sizeof blob, out, len);
}

unsigned int BehavorConMass2::ExportKey(unsigned int index, bool privateKey, unsigned char* out,
                                        unsigned int* len) {
  // Private keys are never exported. The index is passed as signFlag, so any non-zero index
  // exports the signature key.
  if (privateKey) return SAR_NOTSUPPORTYETERR;
  return ExportPublicKey(index, out, len);
}

// Both blob helpers read the container's public key object and send no card command.
unsigned int BehavorConMass2::RsaPubBlob(unsigned int index, Struct_RSAPUBLICKEYBLOB* blob) const {
  return con_public::RsaBlob(m_pCon->getContainerPubKey(index), blob);
}

unsigned int BehavorConMass2::EccPubBlob(unsigned int index, Struct_ECCPUBLICKEYBLOB* blob) const {
  return con_public::EccBlob(m_pCon->getContainerPubKey(index), blob);
}

unsigned int BehavorConMass2::RSAImportKeyPair(unsigned int symAlg, const unsigned char* wrapped,
                                               unsigned int wrappedLen, const unsigned char* encrypted,
                                               unsigned int encryptedLen) {
  if (wrapped == nullptr || wrappedLen == 0 || encrypted == nullptr || encryptedLen == 0)
    return SAR_INVALIDPARAMERR;
  // The session key is wrapped by the signature pair, which must be there; the pair comes in
  // at its size (the command's length field).
  Struct_RSAPUBLICKEYBLOB blob;
  // The signature pair's size is sent as the import command's length field. Without a signature
  // pair nothing is sent.
  unsigned int r = RsaPubBlob(1, &blob);
  if (r != 0) return r;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  r = app->Apdu().ImportRSAKeyPair(app->GetAppId(), m_pCon->GetContainerId(), symAlg, wrapped, wrappedLen,
                                   blob.BitLen, encrypted, encryptedLen);
  // After the import the container reloads its key objects from the card.
  return r != 0 ? r : m_pCon->LoadPair(false, true);
}

unsigned int BehavorConMass2::ECCImportKeyPair(const Struct_ENVELOPEDKEYBLOB* blob) {
  if (blob == nullptr) return SAR_INVALIDPARAMERR;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  const unsigned int r = app->Apdu().ImportECCKeyPair(app->GetAppId(), m_pCon->GetContainerId(), blob);
  return r != 0 ? r : m_pCon->LoadPair(false, false);
}

unsigned int BehavorConMass2::RSASignData(unsigned int index, const unsigned char* data, unsigned int len,
                                          unsigned char* sig, unsigned int* sigLen) {
  if (data == nullptr || len == 0 || sigLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  // Only the signature pair signs; its public blob gives the modulus size used for the length
  // checks.
  if (index != 1) return SAR_NOTSUPPORTYETERR;
  if (m_pCon->getContainerPrvKey(1) == nullptr) return SAR_KEYNOTFOUNTERR;
  Struct_RSAPUBLICKEYBLOB blob;
  unsigned int r = RsaPubBlob(1, &blob);
  if (r != 0) return r;
  const unsigned int k = blob.BitLen / 8;
  // PKCS#1 v1.5 type 1 leaves at least 11 bytes of the block to the padding.
  if (k < 11 || len > k - 11) return SAR_INDATALENERR;
  if (qk::SkfSizeOnly(k, sig, sigLen, &r)) return r;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  std::vector<unsigned char> out;
  r = app->Apdu().RSASignData(app->GetAppId(), m_pCon->GetContainerId(), 2, 0, data, len, out);
  if (r != 0) return r;
  return qk::SkfCopyOut(out.data(), out.size(), sig, sigLen);
}

unsigned int BehavorConMass2::RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                         unsigned char* out, unsigned int* outLen) {
  if (in == nullptr || len == 0 || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  // Only the exchange pair at index 0 decrypts. It goes through the same card command as signing,
  // with 1 instead of 2 as its third argument.
  if (index != 0) return SAR_NOTSUPPORTYETERR;
  if (m_pCon->getContainerPrvKey(0) == nullptr) return SAR_KEYNOTFOUNTERR;
  Struct_RSAPUBLICKEYBLOB blob;
  unsigned int r = RsaPubBlob(0, &blob);
  if (r != 0) return r;
  const unsigned int k = blob.BitLen / 8;
  // The cipher text must be the modulus length, for example 256 bytes for a 2048-bit key.
  if (len != k) return SAR_INDATALENERR;
  if (qk::SkfSizeOnly(k, out, outLen, &r)) return r;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  std::vector<unsigned char> plain;
  r = app->Apdu().RSASignData(app->GetAppId(), m_pCon->GetContainerId(), 1, 0, in, len, plain);
  if (r == 0) r = qk::SkfCopyOut(plain.data(), plain.size(), out, outLen);
  std::fill(plain.begin(), plain.end(), 0);
  return r;
}

unsigned int BehavorConMass2::RSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                                        const unsigned char* sig, unsigned int sigLen) {
  if (data == nullptr || len == 0 || sig == nullptr || sigLen == 0 || index > 1) return SAR_INVALIDPARAMERR;
  Struct_RSAPUBLICKEYBLOB blob;
  const unsigned int r = RsaPubBlob(index, &blob);
  if (r != 0) return r;
  // The public blob itself goes to the verify command; no application or container ID is sent.
  return m_pCon->GetAppMass2()->Apdu().RSAVerify(2, 0, &blob, data, len, sig, sigLen);
}

unsigned int BehavorConMass2::ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                                          Struct_ECCSIGNATUREBLOB* sig) {
  if (digest == nullptr || len == 0 || sig == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  if (index != 1) return SAR_NOTSUPPORTYETERR;
  // The signature private key must be loaded and be an ECC key before the card is asked to sign.
  if (dynamic_cast<CObjectKeyPrvECCBase*>(m_pCon->getContainerPrvKey(1)) == nullptr)
    return SAR_KEYNOTFOUNTERR;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  return app->Apdu().ECCSignData(app->GetAppId(), m_pCon->GetContainerId(), 2, nullptr, 0, digest, len,
                                 sig);
}

unsigned int BehavorConMass2::ECCVerifyData(unsigned int index, const unsigned char* digest,
                                            unsigned int len, const Struct_ECCSIGNATUREBLOB* sig) {
  if (digest == nullptr || len == 0 || sig == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  Struct_ECCPUBLICKEYBLOB blob;
  const unsigned int r = EccPubBlob(index, &blob);
  if (r != 0) return r;
  // Verification uses the index's public blob, sent to the key with the digest and signature.
  return m_pCon->GetAppMass2()->Apdu().ECCVerify(&blob, digest, len, sig);
}

unsigned int BehavorConMass2::ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher,
                                         unsigned char* out, unsigned int* outLen) {
  if (cipher == nullptr || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  if (index != 0) return SAR_NOTSUPPORTYETERR;
  if (dynamic_cast<CObjectKeyPrvECCBase*>(m_pCon->getContainerPrvKey(0)) == nullptr)
    return SAR_KEYNOTFOUNTERR;
  // An empty cipher text is refused before any size question.
  if (cipher->CipherLen == 0) return SAR_INDATALENERR;
  unsigned int r = 0;
  // The plain text is as long as the cipher text.
  if (qk::SkfSizeOnly(cipher->CipherLen, out, outLen, &r)) return r;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  std::vector<unsigned char> plain;
  r = app->Apdu().ECCDecrypt(app->GetAppId(), m_pCon->GetContainerId(), cipher, plain);
  if (r == 0) r = qk::SkfCopyOut(plain.data(), plain.size(), out, outLen);
  std::fill(plain.begin(), plain.end(), 0);
  return r;
}

unsigned int BehavorConMass2::RSAEncrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                         unsigned char* out, unsigned int* outLen) {
  if (in == nullptr || len == 0 || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  Struct_RSAPUBLICKEYBLOB blob;
  const unsigned int r = RsaPubBlob(index, &blob);
  // Encryption needs only the public key and is done on the host by con_public.
  return r != 0 ? r : con_public::RsaEncrypt(blob, in, len, out, outLen);
}

unsigned int BehavorConMass2::ECCEncrypt(unsigned int index, const unsigned char* data, unsigned int len,
                                         Struct_ECCCIPHERBLOB* cipher) {
  if (data == nullptr || len == 0 || cipher == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  Struct_ECCPUBLICKEYBLOB blob;
  const unsigned int r = EccPubBlob(index, &blob);
  return r != 0 ? r : con_public::EccEncrypt(blob, data, len, cipher);
}

namespace {

// A session-key object for a key index the key gave this container.
void* NewSessionKey(CApplicationMass2* app, unsigned int algId, unsigned short index, unsigned short con) {
  // The object records the key's session key index, the algorithm, the application ID and the
  // container ID; callers receive its handle.
  auto* key = new ObjectKeySessionMass2_(app->GetUKeyMass2(), algId, index, app->GetAppId(), con);
  key->AddRef();
  return key->GetHandle();
}

// Room for the cipher of one session key in ECCExportSessionKey.
constexpr unsigned int kSessionKeyBytes = 16;

}  // namespace

unsigned int BehavorConMass2::ImportSessionKey(unsigned int algId, const unsigned char* wrapped, unsigned int len,
                                               void** hKey) {
  if (wrapped == nullptr || len == 0 || hKey == nullptr) return SAR_INVALIDPARAMERR;
  // The loaded exchange key tells the kind; only a container without one asks the key.
  CBaseObjAppBase* exchange = m_pCon->getContainerPrvKey(0);
  // 1 for an RSA exchange key, 2 for ECC, and 0 when no key object is loaded; only then is the
  // container type read from the card.
  unsigned int type = dynamic_cast<CObjectKeyPrvRSABase*>(exchange) != nullptr   ? 1
                      : dynamic_cast<CObjectKeyPrvECCBase*>(exchange) != nullptr ? 2
                                                                                 : 0;
  unsigned int r = type != 0 ? 0 : m_pCon->GetContainerType(&type);
  if (r != 0) return r;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  unsigned short index = 0;
  if (type == 1) {
    r = app->Apdu().ImportSessionKeyRSA(app->GetAppId(), m_pCon->GetContainerId(), algId, wrapped, len, &index);
  } else if (type == 2) {
    // A whole cipher blob: its stated cipher length must lie inside the data given.
    constexpr size_t kFixed = offsetof(Struct_ECCCIPHERBLOB, Cipher);
    if (len < kFixed) return SAR_INDATALENERR;
    const auto* cipher = reinterpret_cast<const Struct_ECCCIPHERBLOB*>(wrapped);
    // len is at least kFixed here, so len - kFixed cannot wrap. For example, len kFixed + 16
    // allows a CipherLen of at most 16.
    if (cipher->CipherLen > len - kFixed) return SAR_INDATALENERR;
    r = app->Apdu().ImportSessionKeyECC(app->GetAppId(), m_pCon->GetContainerId(), algId, cipher, &index);
  } else {
    return SAR_KEYNOTFOUNTERR;
  }
  if (r != 0) return r;
  *hKey = NewSessionKey(app, algId, index, m_pCon->GetContainerId());
  return SAR_OK;
}

unsigned int BehavorConMass2::RSAExportSessionKey(unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub,
                                                  unsigned char* out, unsigned int* outLen, void** hKey) {
  if (pub == nullptr || outLen == nullptr || hKey == nullptr) return SAR_INVALIDPARAMERR;
  // The key makes a new session key on every call: the size is answered without it.
  unsigned int r = 0;
  if (con_public::RsaWrapAnswered(*pub, out, outLen, &r)) return r;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  unsigned short index = 0;
  std::vector<unsigned char> wrapped;
  r = app->Apdu().RSAExportSessionKey(app->GetAppId(), m_pCon->GetContainerId(), algId, pub, &index, wrapped);
  if (r != 0) return r;
  void* key = NewSessionKey(app, algId, index, m_pCon->GetContainerId());
  // If the card's answer exceeds the caller's buffer, the new session key object is closed and the
  // call fails without handing out a handle.
  if (wrapped.size() > *outLen) {
    CBaseObject::CloseHandle(key);
    return SAR_FAIL;
  }
  r = qk::SkfCopyOut(wrapped.data(), wrapped.size(), out, outLen);
  *hKey = key;
  return r;
}

unsigned int BehavorConMass2::ECCExportSessionKey(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                                  Struct_ECCCIPHERBLOB* cipher, void** hKey) {
  if (pub == nullptr || cipher == nullptr || hKey == nullptr) return SAR_INVALIDPARAMERR;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  unsigned short index = 0;
  std::vector<unsigned char> blob;
  unsigned int r = app->Apdu().ECCExportSessionKey(app->GetAppId(), m_pCon->GetContainerId(), pub, algId, &index,
                                                   blob);
  if (r != 0) return r;
  // Size of the blob up to Cipher, that is, without the cipher text.
  constexpr size_t kFixed = offsetof(Struct_ECCCIPHERBLOB, Cipher);
  void* key = NewSessionKey(app, algId, index, m_pCon->GetContainerId());
  ULONG cipherLen = 0;
  // CipherLen is read only when the answer holds the whole fixed part.
  if (blob.size() >= kFixed) std::memcpy(&cipherLen, blob.data() + offsetof(Struct_ECCCIPHERBLOB, CipherLen), sizeof cipherLen);
  // The caller's blob has room for the cipher of one session key.
  if (blob.size() < kFixed || cipherLen > kSessionKeyBytes || blob.size() < kFixed + cipherLen) {
    CBaseObject::CloseHandle(key);
    return SAR_FAIL;
  }
  // Copies the fixed part and cipherLen cipher bytes, for example kFixed + 16 for a 16-byte key;
  // the rest of the caller's blob is left as it was.
  std::memcpy(cipher, blob.data(), kFixed + cipherLen);
  *hKey = key;
  return SAR_OK;
}

unsigned int BehavorConMass2::GenerateAgreementDataWithECC(unsigned int algId, Struct_ECCPUBLICKEYBLOB* tempPub,
                                                           const unsigned char* id, unsigned int idLen,
                                                           void** hAgreement) {
  // An ID may be null only when its length is 0.
  if (tempPub == nullptr || hAgreement == nullptr || (id == nullptr && idLen != 0)) return SAR_INVALIDPARAMERR;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  unsigned int handle = 0;
  // The card fills tempPub with the temporary public key and returns a handle to the agreement
  // state it keeps.
  const unsigned int r = app->Apdu().GenerateAgreementDataWithECC(app->GetAppId(), m_pCon->GetContainerId(), algId,
                                                                  id, idLen, tempPub, &handle);
  if (r != 0) return r;
  // The agreement object keeps the container handle, the algorithm and the card's handle for
  // GenerateKeyWithECC.
  auto* agreement = new ObjectAgreementECC(m_pCon->GetHandle(), algId, handle);
  agreement->AddRef();
  *hAgreement = agreement->GetHandle();
  return SAR_OK;
}

unsigned int BehavorConMass2::GenerateKeyWithECC(void* hAgreement, const Struct_ECCPUBLICKEYBLOB* pub,
                                                 const Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                                 unsigned int idLen, void** hKey) {
  if (pub == nullptr || tempPub == nullptr || hKey == nullptr || (id == nullptr && idLen != 0))
    return SAR_INVALIDPARAMERR;
  // The handle must name an ObjectAgreementECC; any other handle gives SAR_INVALIDHANDLEERR.
  auto* agreement = CBaseObject::FindInstanceByHandleAs<ObjectAgreementECC>(hAgreement);
  if (agreement == nullptr) return SAR_INVALIDHANDLEERR;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  unsigned int keyId = 0;
  const unsigned int r = app->Apdu().GenerateAgreementKeyWithECC(app->GetAppId(), m_pCon->GetContainerId(),
                                                                 agreement->GetKeyHandle(), pub, tempPub, id, idLen,
                                                                 &keyId);
  if (r != 0) return r;
  // Session key indices are 16-bit, so a larger key ID from the card fails rather than being cut
  // short.
  if (keyId > 0xFFFF) return SAR_FAIL;
  *hKey = NewSessionKey(app, agreement->GetAlgId(), static_cast<unsigned short>(keyId), m_pCon->GetContainerId());
  return SAR_OK;
}

unsigned int BehavorConMass2::GenerateAgreementDataAndKeyWithECC(
    unsigned int algId, const Struct_ECCPUBLICKEYBLOB* sponsorPub, const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
    Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id, unsigned int idLen, const unsigned char* sponsorId,
    unsigned int sponsorIdLen, void** hKey) {
  if (sponsorPub == nullptr || sponsorTempPub == nullptr || tempPub == nullptr || hKey == nullptr ||
      (id == nullptr && idLen != 0) || (sponsorId == nullptr && sponsorIdLen != 0))
    return SAR_INVALIDPARAMERR;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  unsigned short keyId = 0;
  // The responder's side in one command: tempPub is filled and the index of the agreed session key
  // is returned.
  const unsigned int r = app->Apdu().GenerateAgreementDataAndKeyWithECC(
      app->GetAppId(), m_pCon->GetContainerId(), algId, sponsorPub, sponsorTempPub, id, idLen, sponsorId,
      sponsorIdLen, tempPub, &keyId);
  if (r != 0) return r;
  *hKey = NewSessionKey(app, algId, keyId, m_pCon->GetContainerId());
  return SAR_OK;
}
