/*
 * Family 0 container operations: making or importing key pairs on the card, storing certificates,
 * and running private-key operations on the card while RSA verification runs on the host. Every
 * new pair goes through NewPair. It builds two guarded key objects, takes two file ids, clears any
 * old files at those ids, and lets the caller's make step fill them. It then saves both objects,
 * rewrites the container's record with Recommit, and only then discards the objects the record
 * named before. Each private-key operation first calls PrivateFile, which finds the key's file and
 * selects the application's DF before any APDU is sent.
 */
#include "BehavorConMass0.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "AttributeTemplates.h"
#include "BehavorObjectMass0.h"
#include "CApduMass0VOK.h"
#include "CApduMgrMass0SM2.h"
#include "CApplicationMass0.h"
#include "CAttribute.h"
#include "CAttributeList.h"
#include "CObjectContainerMass0.h"
#include "CObjectKeysMass0.h"
#include "CPkcsStorage.h"
#include "CRSAMass0Base.h"
#include "CStoreFileMass0.h"
#include "CUKeyMass0Base.h"
#include "ConPublicKeyOps.h"
#include "KeyBlob.h"
#include "Pkcs11Types.h"
#include "PropertyMass0.h"
#include "SkfGuard.h"
#include "qk_crypto.h"

namespace {

// Returned when a template lacks what the call needs: no key size that KeyBits can find, or no
// certificate value.
constexpr unsigned int kTemplateIncomplete = 208;
// The value PrivateFile treats as an absent CKA_MODULUS_BITS, turning it into a bit size of 0.
constexpr CK_ULONG kAbsent = 0xFFFFFFFF;
// kField is the byte width of a coordinate field in the SKF blobs; an SM2 value of kCoord bytes
// sits right-aligned in it, starting at offset kField - kCoord.
constexpr size_t kField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;
constexpr size_t kCoord = 32;
// The RSA public key file: its kind, and its bytes besides the modulus.
constexpr unsigned char kRsaPublicKind = 10;
// A public file for a 2048-bit key is therefore created with 18 + 256 = 274 bytes, and one for a
// 1024-bit key with 18 + 128 = 146 bytes.
constexpr unsigned int kRsaFileFrame = 8 + 3 + 7;

using con_public::KeyBits;
using Role = CObjectContainerMass0::Role;

// Null when the container has no application or the application has no UKey; NewPair checks for
// null, but the other callers pass the result straight on.
CApduMass0VOK* ApduOf(const CObjectContainerMass0* con) {
  CApplicationMass0Base* app = con->GetAppMass0();
  CUKeyMass0VOKBase* ukey = app != nullptr ? app->GetUKeyMass0() : nullptr;
  return ukey != nullptr ? ukey->GetApduMass0VOK() : nullptr;
}

// A stored object made for the container: deleted from the key and released again unless
// kept.
struct NewObject {
  CBaseObjAppBase* object = nullptr;
  bool keep = false;
  // Undoes a failed creation: any pending value is dropped. The stored entry is deleted only if
  // the object was given a slot (that is, saved), and the guard's reference is released.
  ~NewObject() {
    if (object == nullptr || keep) return;
    mass0_storage::DropPending(object);
    const PropertyMass0* prop = PropertyOfMass0(object);
    if (prop != nullptr && prop->GetSlot() != PropertyMass0::kNoSlot) object->GetStorage()->Delete();
    object->Release();
  }
};

// The container's record rewritten with its slots changed; on failure the record in memory
// is as before.
unsigned int Recommit(CObjectContainerMass0* con, const std::vector<std::pair<std::pair<Role, unsigned int>, unsigned char>>& slots,
                      long type) {
  // A full copy is taken so that a failed Save puts the in-memory record back to match what is
  // stored.
  CAttributeList before(*con->GetAttrList());
  for (const auto& s : slots) con->SetSlotOf(s.first.first, s.first.second, s.second);
  // A negative type leaves CKA_CONTAINER_TYPE alone; ImportCert passes -1 because a certificate
  // does not change the container's kind.
  if (type >= 0) con->GetAttrList()->SetAttributeULONG(CKA_CONTAINER_TYPE, static_cast<CK_ULONG>(type));
  const unsigned int r = mass0_storage::Save(con);
  if (r != 0) *con->GetAttrList() = before;
  return r;
}

// Deletes and releases objects the container no longer names.
void Discard(const std::vector<CBaseObjAppBase*>& objects) {
  // Null entries stand for slots the container did not fill, so there is nothing to delete.
  for (CBaseObjAppBase* old : objects) {
    if (old == nullptr) continue;
    // Best effort: an entry left behind names an object no container names.
    old->GetStorage()->Delete();
    old->Release();
  }
}

}  // namespace

// The family-typed pointer is kept alongside the base's, so family calls such as GetAppMass0 and
// SetSlotOf need no cast.
BehavorConMass0::BehavorConMass0(CObjectContainerMass0* con) : BehavorConCardAgreement(con), m_pCon(con) {}

template <class Make>
unsigned int BehavorConMass0::NewPair(unsigned int index, bool rsa, unsigned int bits, const CAttributeList& prvTmpl,
                                      const CAttributeList& pubTmpl, void** hPrv, void** hPub, Make make) {
  CApplicationMass0Base* app = m_pCon->GetAppMass0();
  CApduMass0VOK* apdu = ApduOf(m_pCon);
  if (app == nullptr || apdu == nullptr) return SAR_INVALIDHANDLEERR;
  NewObject prv, pub;
  if (rsa) {
    prv.object = new CObjectKeyPrvRSAMass0(app);
    pub.object = new CObjectKeyPubRSAMass0(app);
    SetAttributePrvRSA(*prv.object->GetAttrList());
    SetAttributePubRSA(*pub.object->GetAttrList());
  } else {
    prv.object = new CObjectKeyPrvECCMass0(app);
    pub.object = new CObjectKeyPubECCMass0(app);
    SetAttributePrvECCMass0(*prv.object->GetAttrList());
    SetAttributePubECCMass0(*pub.object->GetAttrList());
  }
  // These references belong to the two guards: they are released on any early return, and kept
  // once keep is set.
  prv.object->AddRef();
  pub.object->AddRef();
  SetPairAttributes(*prv.object->GetAttrList(), *pub.object->GetAttrList(), prvTmpl, pubTmpl, bits);

  // The pair is made into two fresh files, which become the objects' value files.
  unsigned short pubFid = 0, prvFid = 0;
  // If either id cannot be had, the guards release both objects; nothing on the card has been
  // touched yet.
  unsigned int r = mass0_storage::NewFileID(pub.object, &pubFid);
  if (r != 0) return r;
  PropertyMass0* pubProp = PropertyOfMass0(pub.object);
  PropertyMass0* prvProp = PropertyOfMass0(prv.object);
  pubProp->SetPendingValue(pubFid);
  r = mass0_storage::NewFileID(prv.object, &prvFid);
  if (r != 0) return r;
  prvProp->SetPendingValue(prvFid);
  r = app->SelectDF();
  if (r != 0) return r;
  CUKeyBase* ukey = app->GetUKey();
  // Results are ignored: this only clears leftovers at the new ids, and a missing file must not
  // stop the pair.
  CStoreFileMass0::DeleteEF(ukey, pubFid);
  CStoreFileMass0::DeleteEF(ukey, prvFid);
  r = make(pubFid, prvFid, pub.object);
  // The RSA key size is recorded even when make failed. PrivateFile later falls back to it when
  // CKA_MODULUS_BITS is absent (for example, 256 bytes becomes 2048 bits).
  if (rsa) {
    pubProp->SetPendingKeyBytes(bits / 8);
    prvProp->SetPendingKeyBytes(bits / 8);
  }
  if (r != 0) return r;
  // The private object is saved first. If the public save then fails, the private guard sees the
  // slot it was given and deletes that entry again.
  r = mass0_storage::Save(prv.object);
  if (r == 0) r = mass0_storage::Save(pub.object);
  if (r != 0) return r;

  // The container's new record names the new pair; the pair it named goes.
  std::vector<CBaseObjAppBase*> old{m_pCon->GetObjectOf(CObjectContainerMass0::kPrv, index),
                                    m_pCon->GetObjectOf(CObjectContainerMass0::kPub, index)};
  // The old objects were read before this call because it changes the slots. If the record cannot
  // be saved, the guards remove the new pair and the container still names the old one.
  r = Recommit(m_pCon,
               {{{CObjectContainerMass0::kPrv, index}, prvProp->GetSlot()},
                {{CObjectContainerMass0::kPub, index}, pubProp->GetSlot()}},
               rsa ? static_cast<long>(kContainerTypeRSA) : static_cast<long>(kContainerTypeECC));
  if (r != 0) return r;
  // Discarding comes only after the record is committed, so no failure path can leave the
  // container naming deleted objects.
  Discard(old);
  // Set after Discard so the guard destructors leave the new objects stored and referenced.
  prv.keep = pub.keep = true;
  if (hPrv != nullptr) *hPrv = prv.object->GetHandle();
  if (hPub != nullptr) *hPub = pub.object->GetHandle();
  return SAR_OK;
}

unsigned int BehavorConMass0::GenKeyPairRSA(unsigned int index, const CAttributeList& prvTmpl,
                                            const CAttributeList& pubTmpl, void** hPrv, void** hPub) {
  // Only index 0 and index 1 exist; elsewhere index 0 is used for the exchange pair and index 1
  // for the signature pair.
  if (index > 1) return SAR_INVALIDPARAMERR;
  unsigned int bits = 0;
  if (!KeyBits(prvTmpl, pubTmpl, &bits)) return kTemplateIncomplete;
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  CApplicationMass0Base* app = m_pCon->GetAppMass0();
  CApduMass0VOK* apdu = ApduOf(m_pCon);
  return NewPair(index, true, bits, prvTmpl, pubTmpl, hPrv, hPub,
                 [&](unsigned short pubFid, unsigned short prvFid, CBaseObjAppBase* pub) -> unsigned int {
                   // The card makes the pair the size the public file has room for.
                   unsigned int rc = CStoreFileMass0::CreateEF(app->GetUKey(), kRsaPublicKind, pubFid,
                                                               CStoreFileMass0::kAccessAnyone, CStoreFileMass0::kAccessAnyone,
                                                               static_cast<unsigned short>(kRsaFileFrame + bits / 8));
                   if (rc == 0) rc = CRSAMass0Base::RSA_GenKeyPair(apdu, pubFid, prvFid);
                   Struct_RSAPUBLICKEYBLOB blob{};
                   if (rc == 0) rc = CRSAMass0Base::RSA_Export(apdu, pubFid, &blob);
                   // A card that made a key of another size is treated as a failure rather than
                   // stored under the requested size.
                   if (rc == 0 && blob.BitLen != bits) rc = SAR_FAIL;
                   // The exported public key is loaded into the host object so that host-side
                   // public operations can use it.
                   return rc != 0 ? rc : static_cast<CObjectKeyPubRSABase*>(pub)->Import(&blob);
                 });
}

unsigned int BehavorConMass0::GenKeyPairECC(unsigned int index, const CAttributeList& prvTmpl,
                                            const CAttributeList& pubTmpl, void** hPrv, void** hPub) {
  if (index > 1) return SAR_INVALIDPARAMERR;
  unsigned int bits = 0;
  if (!KeyBits(prvTmpl, pubTmpl, &bits)) return kTemplateIncomplete;
  if (bits != 256) return SAR_NOTSUPPORTYETERR;
  CApduMass0VOK* apdu = ApduOf(m_pCon);
  return NewPair(index, false, bits, prvTmpl, pubTmpl, hPrv, hPub,
                 [&](unsigned short pubFid, unsigned short prvFid, CBaseObjAppBase* pub) -> unsigned int {
                   unsigned int rc = CApduMgrMass0SM2::SM2_GenKeyPair(apdu, pubFid, prvFid);
                   Struct_ECCPUBLICKEYBLOB blob{};
                   if (rc == 0) rc = CApduMgrMass0SM2::SM2_Export(apdu, pubFid, &blob);
                   return rc != 0 ? rc : static_cast<CObjectKeyPubECCBase*>(pub)->Import(&blob);
                 });
}

// Any index above 1 is mapped to certificate slot 2; for example, index 5 stores into slot 2.
unsigned int BehavorConMass0::ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) {
  const CAttribute* value = tmpl.FindAttribute(CKA_VALUE);
  if (value == nullptr || value->GetAttrLen() == 0) return kTemplateIncomplete;
  // The value must fit within 65535 bytes.
  if (value->GetAttrLen() > 0xFFFF) return SAR_INDATALENERR;
  const unsigned int slotIndex = index <= 1 ? index : 2;
  CApplicationMass0Base* app = m_pCon->GetAppMass0();
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  NewObject cert;
  cert.object = new CObjectCertificateMass0(app);
  cert.object->AddRef();
  CAttributeList* attrs = cert.object->GetAttrList();
  SetAttributeCert(*attrs);
  // The caller's attributes are applied after the defaults so they override them, and CKA_TOKEN is
  // then forced to true whatever the template said.
  attrs->SetAttribute(tmpl);
  attrs->SetAttributeBOOL(CKA_TOKEN, true);
  unsigned int r = mass0_storage::Save(cert.object);
  if (r != 0) return r;
  CBaseObjAppBase* old = m_pCon->GetObjectOf(CObjectContainerMass0::kCert, slotIndex);
  // A certificate leaves the container type unchanged, hence -1.
  r = Recommit(m_pCon, {{{CObjectContainerMass0::kCert, slotIndex}, PropertyOfMass0(cert.object)->GetSlot()}}, -1);
  if (r != 0) return r;
  Discard({old});
  cert.keep = true;
  if (hCert != nullptr) *hCert = cert.object->GetHandle();
  return SAR_OK;
}

unsigned int BehavorConMass0::PrivateFile(unsigned int index, bool rsa, unsigned short* fid, unsigned int* bits) const {
  // The dynamic_cast also fails for a null key, so a missing key and a key of the wrong kind both
  // give SAR_KEYNOTFOUNTERR.
  CBaseObjAppBase* key = m_pCon->getContainerPrvKey(index);
  const bool kindOk = rsa ? dynamic_cast<CObjectKeyPrvRSABase*>(key) != nullptr
                          : dynamic_cast<CObjectKeyPrvECCBase*>(key) != nullptr;
  if (!kindOk) return SAR_KEYNOTFOUNTERR;
  *fid = KeyFileMass0(key);
  if (*fid == 0) return SAR_KEYNOTFOUNTERR;
  const CK_ULONG v = key->GetAttrList()->GetUlongAttr(CKA_MODULUS_BITS);
  *bits = v == kAbsent ? 0 : static_cast<unsigned int>(v);
  // SM2 keys may come back with bits 0; none of their callers use it.
  if (rsa && *bits == 0) *bits = PropertyOfMass0(key)->GetKeyBytes() * 8;
  // The DF is selected last so the caller's next card command goes to this application.
  return m_pCon->GetAppMass0()->SelectDF();
}

unsigned int BehavorConMass0::RSASignData(unsigned int index, const unsigned char* data, unsigned int len,
                                          unsigned char* sig, unsigned int* sigLen) {
  if (data == nullptr || len == 0 || sigLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, true, &fid, &bits);
  if (r != 0) return r;
  const unsigned int k = bits / 8;
  // PKCS#1 v1.5 padding takes at least 11 bytes. For 2048 bits, k = 256 and data may be up to 245
  // bytes. The k < 11 test keeps k - 11 from wrapping.
  if (k < 11 || len > k - 11) return SAR_INDATALENERR;
  // When SkfSizeOnly reports that the call ends here, its result is returned before the card is
  // used.
  if (qk::SkfSizeOnly(k, sig, sigLen, &r)) return r;
  std::vector<unsigned char> out;
  r = CRSAMass0Base::RSA_Sign(ApduOf(m_pCon), bits, fid, data, len, out);
  if (r != 0) return r;
  // Anything other than a full modulus-sized signature is a failure.
  if (out.size() != k) return SAR_FAIL;
  return qk::SkfCopyOut(out.data(), out.size(), sig, sigLen);
}

unsigned int BehavorConMass0::RSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                                        const unsigned char* sig, unsigned int sigLen) {
  if (data == nullptr || len == 0 || sig == nullptr || sigLen == 0 || index > 1) return SAR_INVALIDPARAMERR;
  Struct_RSAPUBLICKEYBLOB blob;
  const unsigned int r = con_public::RsaBlob(m_pCon->getContainerPubKey(index), &blob);
  if (r != 0) return r;
  alg::RsaPublicKey key;
  if (!RsaPublicFromBlob(blob, &key)) return SAR_KEYINFOTYPEERR;
  // The signature must be exactly as long as the modulus, for example 128 bytes for a 1024-bit
  // key.
  if (sigLen != blob.BitLen / 8) return SAR_FAIL;
  alg::Bytes block;
  if (!alg::RsaPublicRaw(key, sig, sigLen, block)) return SAR_FAIL;
  // 00 01 FF..FF 00 data, at least 8 bytes of FF.
  const size_t n = block.size();
  // 11 + len covers 00 01, eight FF bytes, the 00 separator and the data. For n = 256 and len =
  // 35, sep = 220 and bytes 2 to 219 must all be FF.
  if (n < 11 + len || block[0] != 0 || block[1] != 1) return SAR_FAIL;
  const size_t sep = n - len - 1;
  for (size_t i = 2; i < sep; ++i)
    if (block[i] != 0xFF) return SAR_FAIL;
  if (block[sep] != 0 || std::memcmp(block.data() + sep + 1, data, len) != 0) return SAR_FAIL;
  return SAR_OK;
}

unsigned int BehavorConMass0::ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                                          Struct_ECCSIGNATUREBLOB* sig) {
  if (digest == nullptr || len == 0 || sig == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  // Only a 32-byte digest is accepted.
  if (len != kCoord) return SAR_INDATALENERR;
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, false, &fid, &bits);
  if (r != 0) return r;
  Struct_ECCSIGNATUREBLOB out{};
  r = CApduMgrMass0SM2::SM2_Sign(ApduOf(m_pCon), fid, digest, len, &out);
  if (r != 0) return r;
  *sig = out;
  return SAR_OK;
}

unsigned int BehavorConMass0::ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out,
                                         unsigned int* outLen) {
  if (cipher == nullptr || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  // An empty cipher text is refused, and so is one longer than 0xFF00 bytes.
  if (cipher->CipherLen == 0 || cipher->CipherLen > 0xFF00) return SAR_INDATALENERR;
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, false, &fid, &bits);
  if (r != 0) return r;
  // The space asked for is CipherLen, the length of the cipher text in the blob.
  if (qk::SkfSizeOnly(cipher->CipherLen, out, outLen, &r)) return r;
  std::vector<unsigned char> plain;
  r = CApduMgrMass0SM2::SM2_Decrypt(ApduOf(m_pCon), fid, cipher, plain);
  if (r == 0) r = qk::SkfCopyOut(plain.data(), plain.size(), out, outLen);
  // The plaintext is wiped whether the copy succeeded or not.
  std::fill(plain.begin(), plain.end(), 0);
  return r;
}

unsigned int BehavorConMass0::RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                         unsigned char* out, unsigned int* outLen) {
  if (in == nullptr || len == 0 || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, true, &fid, &bits);
  if (r != 0) return r;
  const unsigned int k = bits / 8;
  // The card's raw operation takes exactly one modulus-sized block.
  if (len != k) return SAR_INDATALENERR;
  if (qk::SkfSizeOnly(k, out, outLen, &r)) return r;
  std::vector<unsigned char> plain;
  // PrivateFile gives the size; only 1024 and 2048 bits are made or imported here, so every size
  // other than 2048 goes to the 1024 command.
  r = bits == 2048 ? CRSAMass0Base::RSA_Decrypt_2048(ApduOf(m_pCon), fid, in, len, plain)
                   : CRSAMass0Base::RSA_Decrypt_1024(ApduOf(m_pCon), fid, in, len, plain);
  if (r == 0 && plain.size() != k) r = SAR_FAIL;
  if (r == 0) r = qk::SkfCopyOut(plain.data(), plain.size(), out, outLen);
  std::fill(plain.begin(), plain.end(), 0);
  return r;
}

unsigned int BehavorConMass0::UnwrapRsa(unsigned int index, const unsigned char* wrapped, unsigned int len,
                                        std::vector<unsigned char>& key) {
  // Rejects a block that is too large for this modulus before the card sees it.
  unsigned int r = CheckWrapped(index, wrapped, len);
  if (r != 0) return r;
  Secret block;
  block.v.assign(len, 0);
  unsigned int size = len;
  r = RSADecrypt(index, wrapped, len, block.v.data(), &size);
  // A full-length block is needed before the padding is parsed; SessionKeyOfBlock checks the 00 02
  // layout.
  if (r == 0) r = size == len ? SessionKeyOfBlock(block.v, key) : SAR_RSADECERR;
  return r;
}

unsigned int BehavorConMass0::ECCImportKeyPair(const Struct_ENVELOPEDKEYBLOB* blob) {
  alg::Bytes xy;
  unsigned int r = CheckEnvelopedEcc(blob, &xy);
  if (r != 0) return r;
  Secret plain;
  r = OpenEnvelopedEcc(blob, xy, plain.v);
  if (r != 0) return r;
  CApduMass0VOK* apdu = ApduOf(m_pCon);
  const CAttributeList none;
  // An imported SM2 pair always replaces index 0, with empty templates, and no handles are
  // returned.
  return NewPair(0, false, 256, none, none, nullptr, nullptr,
                 [&](unsigned short pubFid, unsigned short prvFid, CBaseObjAppBase* pub) -> unsigned int {
                   Struct_ECCPRIVATEKEYBLOB prv{};
                   prv.BitLen = 256;
                   // D is placed right-aligned in the private key field.
                   std::memcpy(prv.PrivateKey + kField - kCoord, plain.v.data(), kCoord);
                   // Unlike the private file, the public file can be read by anyone.
                   unsigned int rc = CApduMgrMass0SM2::SM2_Import(apdu, pubFid, CStoreFileMass0::kAccessAnyone,
                                                                  CStoreFileMass0::kAccessUser, &blob->PubKey);
                   if (rc == 0)
                     rc = CApduMgrMass0SM2::SM2_ImportPrivate(apdu, prvFid, CStoreFileMass0::kAccessUser,
                                                              CStoreFileMass0::kAccessUser, &prv);
                   // The stack copy of D is cleared before the lambda returns, whatever rc is.
                   std::memset(&prv, 0, sizeof prv);
                   return rc != 0 ? rc : static_cast<CObjectKeyPubECCBase*>(pub)->Import(&blob->PubKey);
                 });
}

unsigned int BehavorConMass0::RSAImportKeyPair(unsigned int symAlg, const unsigned char* wrapped,
                                               unsigned int wrappedLen, const unsigned char* encrypted,
                                               unsigned int encryptedLen) {
  if (wrapped == nullptr || wrappedLen == 0 || encrypted == nullptr || encryptedLen == 0)
    return SAR_INVALIDPARAMERR;
  constexpr size_t kBlob = sizeof(Struct_RSAPRIVATEKEYBLOB);
  // The decrypted data must hold a whole Struct_RSAPRIVATEKEYBLOB and be a whole number of 16-byte
  // ECB blocks, at most 4096 bytes.
  if (encryptedLen < kBlob || encryptedLen > 4096 || encryptedLen % 16 != 0) return SAR_INDATALENERR;
  // The session key, wrapped for the signature pair, unwrapped by the card.
  Secret session, plain;
  // Index 1 is used: the session key is wrapped for the signature pair.
  unsigned int r = UnwrapRsa(1, wrapped, wrappedLen, session.v);
  if (r == 0) r = SessionDecrypt(symAlg, session.v, encrypted, encryptedLen, plain.v);
  if (r != 0) return r;
  Struct_RSAPRIVATEKEYBLOB prv;
  // Only the first sizeof prv bytes of the decrypted data are read as the blob.
  std::memcpy(&prv, plain.v.data(), sizeof prv);
  // The wiper clears the private blob on every return below, including the NewPair path.
  struct Wipe {
    Struct_RSAPRIVATEKEYBLOB* b;
    ~Wipe() { std::memset(b, 0, sizeof *b); }
  } wipe{&prv};
  if (prv.AlgID != SGD_RSA) return SAR_INDATAERR;
  const unsigned int bits = prv.BitLen;
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  // For 2048 bits, the modulus takes k = 256 bytes and each prime h = 128 bytes.
  const size_t k = bits / 8, h = bits / 16;
  // Zero leading bytes in each field show that the blob is right-aligned for that size; this also
  // catches blobs decrypted under the wrong session key.
  if (!Aligned(prv.Modulus, sizeof prv.Modulus, k) || !Aligned(prv.Prime1, sizeof prv.Prime1, h) ||
      !Aligned(prv.Prime2, sizeof prv.Prime2, h))
    return SAR_INDATAERR;
  // The public blob is built from the private blob's modulus and exponent, so the public file and
  // the public key object match the private key.
  Struct_RSAPUBLICKEYBLOB pubBlob{};
  pubBlob.AlgID = SGD_RSA;
  pubBlob.BitLen = bits;
  std::memcpy(pubBlob.Modulus, prv.Modulus, sizeof pubBlob.Modulus);
  std::memcpy(pubBlob.PublicExponent, prv.PublicExponent, sizeof pubBlob.PublicExponent);
  CApduMass0VOK* apdu = ApduOf(m_pCon);
  const CAttributeList none;
  return NewPair(0, true, bits, none, none, nullptr, nullptr,
                 [&](unsigned short pubFid, unsigned short prvFid, CBaseObjAppBase* pub) -> unsigned int {
                   unsigned int rc = CRSAMass0Base::RSA_Import(apdu, pubFid, CStoreFileMass0::kAccessAnyone,
                                                               CStoreFileMass0::kAccessUser, &pubBlob);
                   if (rc == 0)
                     rc = CRSAMass0Base::RSA_ImportPrivate(apdu, prvFid, CStoreFileMass0::kAccessUser,
                                                           CStoreFileMass0::kAccessUser, &prv);
                   return rc != 0 ? rc : static_cast<CObjectKeyPubRSABase*>(pub)->Import(&pubBlob);
                 });
}

// ---------------------------------------------------------------------------------------------
// SM2 key agreement

unsigned int BehavorConMass0::ExchangeSm2File(unsigned short* fid) const {
  // The exchange pair is index 0; the bit size is not needed here.
  unsigned int bits = 0;
  return PrivateFile(0, false, fid, &bits);
}

unsigned int BehavorConMass0::KeyExchange(const std::vector<unsigned char>& publicKeys,
                                          const std::vector<unsigned char>& own,
                                          std::vector<unsigned char>& key) const {
  // The own part is passed to the card as a pointer and a length.
  return CApduMgrMass0SM2::ECC_KeyExchange(ApduOf(m_pCon), publicKeys, own.data(),
                                          static_cast<unsigned int>(own.size()), key);
}
