/*
 * Carries out a container's key work for one card family. Key pairs are made or imported into a
 * key pair file on the card, and certificates are stored there. Private-key operations run on the
 * card against the private key's file, while RSA verification runs on the host. Every change goes
 * through the same commit: new objects get pending slots from mass1_storage, the container's slot
 * record is pointed at them, and SaveTogether writes them with the container while dropping the
 * objects they replace. On a failed save the container's attributes are restored and NewObject
 * gives back what was made. Private-key calls find the key pair file with PrivateFile, which also
 * selects the application's DF.
 */
#include "BehavorConMass1.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "AttributeTemplates.h"
#include "BehavorObjectMass1.h"
#include "CApduMgrMass1ECC.h"
#include "CApduMgrMass1RSA.h"
#include "CApplicationMass1.h"
#include "CAttribute.h"
#include "CAttributeList.h"
#include "CObjectContainerMass1.h"
#include "CObjectKeysMass1.h"
#include "CStoreFileMass1.h"
#include "CUKeyBase.h"
#include "ConPublicKeyOps.h"
#include "FactoryUKeyBase.h"
#include "KeyBlob.h"
#include "ObjectKeySession.h"
#include "Pkcs11Types.h"
#include "PropertyMass1.h"
#include "SkfGuard.h"
#include "qk_crypto.h"

namespace {

// Returned when the templates give no key size (KeyBits fails) or the certificate template has no
// CKA_VALUE or an empty one.
constexpr unsigned int kTemplateIncomplete = 208;
// The value GetUlongAttr is compared against for an unset CKA_MODULUS_BITS; PrivateFile turns it
// into 0 bits.
constexpr CK_ULONG kAbsent = 0xFFFFFFFF;
// Width in bytes of a coordinate field in the ECC blobs. SM2 values are kCoord (32) bytes and sit
// right-aligned in that field, so every copy below starts at kField - kCoord.
constexpr size_t kField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;
constexpr size_t kCoord = 32;
// Key pair file sizes: the card makes RSA-2048 in files of 0x300 bytes or more.
constexpr unsigned short kRsa2048File = 0x0300;
constexpr unsigned short kRsa1024File = 0x0200;
constexpr unsigned short kSm2File = 0x0080;

using con_public::KeyBits;

// One stored object made for the container, released again unless kept.
struct NewObject {
  CBaseObjAppBase* object = nullptr;
  // Set only after SaveTogether has committed the object to the container.
  bool keep = false;
  // Runs on every early return of NewPair and ImportCert, so a failed step gives back the slot
  // reserved by EnsurePendingSlot and the object's reference.
  ~NewObject() {
    if (object != nullptr && !keep) {
      mass1_storage::DropPendingSlot(object);
      object->Release();
    }
  }
};

// The slot EnsurePendingSlot reserved for the object, read from its Mass1 property; the
// container's record is pointed at this slot.
unsigned char PendingSlot(const CPkcsBase* object) { return PropertyOfMass1(object)->GetPendingSlot(); }

}  // namespace

BehavorConMass1::BehavorConMass1(CObjectContainerMass1* con) : BehavorConCardAgreement(con), m_pCon(con) {}

// The order of steps is fixed. Select the DF, build both objects, reserve slots, and let make fill
// the card file and the public object; only then is the container touched, so a failure before the
// save leaves it unchanged. make receives the file ID derived from the private key's slot and the
// public key object, and returns 0 on success.
template <class Make>
unsigned int BehavorConMass1::NewPair(unsigned int index, bool rsa, unsigned int bits, const CAttributeList& prvTmpl,
                                      const CAttributeList& pubTmpl, void** hPrv, void** hPub, Make make) {
  CApplicationMass1* app = m_pCon->GetAppMass1();
  unsigned int r = app->SelectDF();
  if (r != 0) return r;
  // Declared before any allocation, so each return below gives back whatever was made so far.
  NewObject prv, pub;
  if (rsa) {
    prv.object = new CObjectKeyPrvRSAMass1(app);
    pub.object = new CObjectKeyPubRSAMass1(app);
    SetAttributePrvRSA(*prv.object->GetAttrList());
    SetAttributePubRSA(*pub.object->GetAttrList());
  } else {
    prv.object = new CObjectKeyPrvECCMass1(app);
    pub.object = new CObjectKeyPubECCMass1(app);
    SetAttributePrvECCMass1(*prv.object->GetAttrList());
    SetAttributePubECCMass1(*pub.object->GetAttrList());
  }
  prv.object->AddRef();
  pub.object->AddRef();
  // Merges the caller's templates and the key size into both attribute lists before any slot is
  // reserved.
  SetPairAttributes(*prv.object->GetAttrList(), *pub.object->GetAttrList(), prvTmpl, pubTmpl, bits);
  // The private key's slot first: its key pair file is made there and never moves.
  r = mass1_storage::EnsurePendingSlot(prv.object);
  if (r == 0) r = mass1_storage::EnsurePendingSlot(pub.object);
  if (r != 0) return r;
  // The key pair file ID follows from the private key's pending slot. The public object has no
  // file of its own here; make loads the public value into it.
  const unsigned short fid = PropertyOfMass1(prv.object)->GetObjectFileID(PendingSlot(prv.object), 1);
  r = make(fid, pub.object);
  if (r != 0) return r;

  // The container's new record names the new pair; the pair it named goes.
  CBaseObjAppBase* oldPrv = m_pCon->GetObjectOf(CObjectContainerMass1::kPrv, index);
  CBaseObjAppBase* oldPub = m_pCon->GetObjectOf(CObjectContainerMass1::kPub, index);
  // The objects the index named so far are handed to SaveTogether to be dropped in the same write.
  // They are released only once that write succeeds.
  std::vector<CPkcsBase*> drop;
  if (oldPrv != nullptr) drop.push_back(oldPrv);
  if (oldPub != nullptr) drop.push_back(oldPub);
  // Copy of the container's attributes, put back if the save fails so the record in memory still
  // matches what the card holds.
  CAttributeList before(*m_pCon->GetAttrList());
  m_pCon->SetSlotOf(CObjectContainerMass1::kPrv, index, PendingSlot(prv.object));
  m_pCon->SetSlotOf(CObjectContainerMass1::kPub, index, PendingSlot(pub.object));
  m_pCon->GetAttrList()->SetAttributeULONG(CKA_CONTAINER_TYPE, rsa ? kContainerTypeRSA : kContainerTypeECC);
  r = mass1_storage::SaveTogether(app, {prv.object, pub.object, m_pCon}, drop);
  if (r != 0) {
    *m_pCon->GetAttrList() = before;
    return r;
  }
  // Only after a committed save do the replaced objects lose this container's reference.
  for (CBaseObjAppBase* old : {oldPrv, oldPub})
    if (old != nullptr) old->Release();
  prv.keep = pub.keep = true;
  // Handles go out only on success; the import paths pass null because they want none.
  if (hPrv != nullptr) *hPrv = prv.object->GetHandle();
  if (hPub != nullptr) *hPub = pub.object->GetHandle();
  return SAR_OK;
}

unsigned int BehavorConMass1::GenKeyPairRSA(unsigned int index, const CAttributeList& prvTmpl,
                                            const CAttributeList& pubTmpl, void** hPrv, void** hPub) {
  // Only index 0 or 1 is accepted, and the templates must give 1024 or 2048 bits.
  if (index > 1) return SAR_INVALIDPARAMERR;
  unsigned int bits = 0;
  if (!KeyBits(prvTmpl, pubTmpl, &bits)) return kTemplateIncomplete;
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  CApplicationMass1* app = m_pCon->GetAppMass1();
  // For RSA, make creates the key pair file sized for the key, has the card generate into it, and
  // loads the returned modulus into the public object.
  return NewPair(index, true, bits, prvTmpl, pubTmpl, hPrv, hPub, [&](unsigned short fid, CBaseObjAppBase* pub) -> unsigned int {
    ApduContext* ctx = app->Ctx();
    unsigned int r = CStoreFileMass1::CreateKeyPairFile(ctx, fid, bits == 2048 ? kRsa2048File : kRsa1024File,
                                                        CStoreFileMass1::kAccessUser, CStoreFileMass1::kAccessUser);
    if (r != 0) return r;
    std::vector<unsigned char> modulus;
    r = CApduMgrMass1RSA::RSAGenerateKey(ctx, bits, fid, modulus);
    if (r != 0) return r;
    // The card returns the modulus alone, bits/8 bytes (256 for 2048, 128 for 1024); any other
    // length is refused before the public object is set.
    if (modulus.size() != bits / 8) return SAR_FAIL;
    Struct_RSAPUBLICKEYBLOB blob{};
    blob.AlgID = SGD_RSA;
    blob.BitLen = bits;
    // Right-aligned in the zeroed blob: for 1024 bits the 128 bytes fill the last 128 bytes of
    // Modulus.
    std::memcpy(blob.Modulus + MAX_RSA_MODULUS_LEN - modulus.size(), modulus.data(), modulus.size());
    // Writes the bytes 01 00 01 at the right end of PublicExponent, giving 65537, the exponent
    // this code takes the card's generated keys to have.
    blob.PublicExponent[MAX_RSA_EXPONENT_LEN - 3] = 0x01;
    blob.PublicExponent[MAX_RSA_EXPONENT_LEN - 1] = 0x01;
    return static_cast<CObjectKeyPubRSABase*>(pub)->Import(&blob);
  });
}

unsigned int BehavorConMass1::GenKeyPairECC(unsigned int index, const CAttributeList& prvTmpl,
                                            const CAttributeList& pubTmpl, void** hPrv, void** hPub) {
  if (index > 1) return SAR_INVALIDPARAMERR;
  unsigned int bits = 0;
  if (!KeyBits(prvTmpl, pubTmpl, &bits)) return kTemplateIncomplete;
  // Only 256-bit SM2 is accepted.
  if (bits != 256) return SAR_NOTSUPPORTYETERR;
  CApplicationMass1* app = m_pCon->GetAppMass1();
  return NewPair(index, false, bits, prvTmpl, pubTmpl, hPrv, hPub, [&](unsigned short fid, CBaseObjAppBase* pub) -> unsigned int {
    ApduContext* ctx = app->Ctx();
    unsigned int r = CStoreFileMass1::CreateKeyPairFile(ctx, fid, kSm2File, CStoreFileMass1::kAccessUser,
                                                        CStoreFileMass1::kAccessUser);
    if (r != 0) return r;
    std::vector<unsigned char> xy;
    // The card returns the public point as X then Y, 32 bytes each, so exactly 64 bytes are
    // required.
    r = CApduMgrMass1ECC::ECC_GenerateKeyPair(ctx, fid, xy);
    if (r != 0) return r;
    if (xy.size() != 2 * kCoord) return SAR_FAIL;
    Struct_ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    // Each coordinate lands in the last kCoord bytes of its field; the leading bytes stay zero
    // from blob{}.
    std::memcpy(blob.XCoordinate + kField - kCoord, xy.data(), kCoord);
    std::memcpy(blob.YCoordinate + kField - kCoord, xy.data() + kCoord, kCoord);
    return static_cast<CObjectKeyPubECCBase*>(pub)->Import(&blob);
  });
}

unsigned int BehavorConMass1::ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) {
  const CAttribute* value = tmpl.FindAttribute(CKA_VALUE);
  // The certificate body is required, and one above 0xFFFD bytes is refused before the card is
  // touched.
  if (value == nullptr || value->GetAttrLen() == 0) return kTemplateIncomplete;
  if (value->GetAttrLen() > 0xFFFD) return SAR_INDATALENERR;
  // Indices 0 and 1 keep their own certificate slot, and any larger index shares slot 2. For
  // example, index 7 replaces whatever index 3 stored.
  const unsigned int slotIndex = index <= 1 ? index : 2;
  CApplicationMass1* app = m_pCon->GetAppMass1();
  unsigned int r = app->SelectDF();
  if (r != 0) return r;
  NewObject cert;
  cert.object = new CObjectCertificateMass1(app);
  cert.object->AddRef();
  CAttributeList* attrs = cert.object->GetAttrList();
  // Defaults go in first, then the caller's template over them, then CKA_TOKEN is forced true so
  // the template cannot turn the certificate into a session object.
  SetAttributeCert(*attrs);
  attrs->SetAttribute(tmpl);
  attrs->SetAttributeBOOL(CKA_TOKEN, true);
  // Same commit as NewPair: reserve a slot, point the container at it, save the certificate with
  // the container, and drop the certificate the slot named before.
  r = mass1_storage::EnsurePendingSlot(cert.object);
  if (r != 0) return r;
  CBaseObjAppBase* old = m_pCon->GetObjectOf(CObjectContainerMass1::kCert, slotIndex);
  CAttributeList before(*m_pCon->GetAttrList());
  m_pCon->SetSlotOf(CObjectContainerMass1::kCert, slotIndex, PendingSlot(cert.object));
  std::vector<CPkcsBase*> drop;
  if (old != nullptr) drop.push_back(old);
  r = mass1_storage::SaveTogether(app, {cert.object, m_pCon}, drop);
  if (r != 0) {
    *m_pCon->GetAttrList() = before;
    return r;
  }
  if (old != nullptr) old->Release();
  cert.keep = true;
  if (hCert != nullptr) *hCert = cert.object->GetHandle();
  return SAR_OK;
}

unsigned int BehavorConMass1::PrivateFile(unsigned int index, bool rsa, unsigned short* fid, unsigned int* bits) const {
  CBaseObjAppBase* key = m_pCon->getContainerPrvKey(index);
  // A dynamic_cast of a null key also gives null, so a missing key and a key of the other
  // algorithm both end in SAR_KEYNOTFOUNTERR.
  const bool kindOk = rsa ? dynamic_cast<CObjectKeyPrvRSABase*>(key) != nullptr
                          : dynamic_cast<CObjectKeyPrvECCBase*>(key) != nullptr;
  if (!kindOk) return SAR_KEYNOTFOUNTERR;
  *fid = KeyPairFileMass1(key);
  // A file ID of 0 means the key has no key pair file.
  if (*fid == 0) return SAR_KEYNOTFOUNTERR;
  // An unset size reads as kAbsent and becomes 0 bits, which the RSA callers then refuse through
  // their length checks.
  const CK_ULONG v = key->GetAttrList()->GetUlongAttr(CKA_MODULUS_BITS);
  *bits = v == kAbsent ? 0 : static_cast<unsigned int>(v);
  // Selecting the DF last leaves the card ready for the caller's command, and its status is
  // PrivateFile's result.
  return m_pCon->GetAppMass1()->SelectDF();
}

unsigned int BehavorConMass1::RSASignData(unsigned int index, const unsigned char* data, unsigned int len,
                                          unsigned char* sig, unsigned int* sigLen) {
  if (data == nullptr || len == 0 || sigLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, true, &fid, &bits);
  if (r != 0) return r;
  const unsigned int k = bits / 8;
  // Type 1 padding takes at least 11 bytes: with 2048 bits k is 256, so len may be at most 245. A
  // size of 0 bits gives k 0 and is refused here.
  if (k < 11 || len > k - 11) return SAR_INDATALENERR;
  // When SkfSizeOnly handles the call, because the caller asked only for the size (answered as k),
  // r holds the result and no card command is sent.
  if (qk::SkfSizeOnly(k, sig, sigLen, &r)) return r;
  std::vector<unsigned char> out;
  r = CApduMgrMass1RSA::RSA_Sign(m_pCon->GetAppMass1()->Ctx(), bits, fid, data, len, out);
  if (r != 0) return r;
  return qk::SkfCopyOut(out.data(), out.size(), sig, sigLen);
}

unsigned int BehavorConMass1::RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                         unsigned char* out, unsigned int* outLen) {
  if (in == nullptr || len == 0 || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, true, &fid, &bits);
  if (r != 0) return r;
  const unsigned int k = bits / 8;
  // The cipher text must be exactly the modulus length, for example 128 bytes for 1024 bits.
  if (len != k) return SAR_INDATALENERR;
  if (qk::SkfSizeOnly(k, out, outLen, &r)) return r;
  std::vector<unsigned char> plain;
  r = CApduMgrMass1RSA::RSA_Decrypt(m_pCon->GetAppMass1()->Ctx(), bits, fid, in, len, plain);
  if (r == 0) r = qk::SkfCopyOut(plain.data(), plain.size(), out, outLen);
  // The plain text is zeroed whether or not the copy-out succeeded.
  std::fill(plain.begin(), plain.end(), 0);
  return r;
}

unsigned int BehavorConMass1::RSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                                        const unsigned char* sig, unsigned int sigLen) {
  if (data == nullptr || len == 0 || sig == nullptr || sigLen == 0 || index > 1) return SAR_INVALIDPARAMERR;
  Struct_RSAPUBLICKEYBLOB blob;
  // Runs on the host with the container's public key object; neither the private key nor the card
  // is involved.
  const unsigned int r = con_public::RsaBlob(m_pCon->getContainerPubKey(index), &blob);
  if (r != 0) return r;
  alg::RsaPublicKey key;
  if (!RsaPublicFromBlob(blob, &key)) return SAR_KEYINFOTYPEERR;
  // The signature must be exactly as long as the modulus.
  if (sigLen != blob.BitLen / 8) return SAR_FAIL;
  alg::Bytes block;
  std::vector<unsigned char> message;
  // The signature is opened with the public key and its type 1 padding removed; what remains must
  // equal data byte for byte. Any failing step gives SAR_FAIL.
  if (!alg::RsaPublicRaw(key, sig, sigLen, block) ||
      !CApduMgrMass1RSABase::UnpadType1(std::vector<unsigned char>(block.begin(), block.end()), message) ||
      message.size() != len || std::memcmp(message.data(), data, len) != 0)
    return SAR_FAIL;
  return SAR_OK;
}

unsigned int BehavorConMass1::ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                                          Struct_ECCSIGNATUREBLOB* sig) {
  if (digest == nullptr || len == 0 || sig == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  // Only a 32-byte digest is accepted.
  if (len != kCoord) return SAR_INDATALENERR;
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, false, &fid, &bits);
  if (r != 0) return r;
  std::vector<unsigned char> rs;
  r = CApduMgrMass1ECC::ECC_Sign(m_pCon->GetAppMass1()->Ctx(), fid, digest, len, rs);
  if (r != 0) return r;
  // The card answers r then s, 32 bytes each, and each is right-aligned in the zeroed signature
  // blob.
  if (rs.size() != 2 * kCoord) return SAR_FAIL;
  std::memset(sig, 0, sizeof *sig);
  std::memcpy(sig->r + kField - kCoord, rs.data(), kCoord);
  std::memcpy(sig->s + kField - kCoord, rs.data() + kCoord, kCoord);
  return SAR_OK;
}

unsigned int BehavorConMass1::ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out,
                                         unsigned int* outLen) {
  if (cipher == nullptr || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  // The card takes 1 to 127 plain bytes; its cipher is X || Y || C2 || C3.
  if (cipher->CipherLen == 0 || cipher->CipherLen > 127) return SAR_INDATALENERR;
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, false, &fid, &bits);
  if (r != 0) return r;
  // The plain text is as long as CipherLen, so that is the size answered.
  if (qk::SkfSizeOnly(cipher->CipherLen, out, outLen, &r)) return r;
  // Builds the card's input from the blob: the last 32 bytes of X and of Y, then CipherLen bytes
  // of C2, then the whole HASH field. With CipherLen 16 that is 64 + 16 + sizeof HASH bytes.
  std::vector<unsigned char> card(cipher->XCoordinate + kField - kCoord, cipher->XCoordinate + kField);
  card.insert(card.end(), cipher->YCoordinate + kField - kCoord, cipher->YCoordinate + kField);
  card.insert(card.end(), cipher->Cipher, cipher->Cipher + cipher->CipherLen);
  card.insert(card.end(), cipher->HASH, cipher->HASH + sizeof cipher->HASH);
  std::vector<unsigned char> plain;
  r = CApduMgrMass1ECC::ECC_Decrypt(m_pCon->GetAppMass1()->Ctx(), fid, card.data(),
                                    static_cast<unsigned int>(card.size()), plain);
  if (r == 0) r = qk::SkfCopyOut(plain.data(), plain.size(), out, outLen);
  std::fill(plain.begin(), plain.end(), 0);
  return r;
}

// Decrypts on the card a session key wrapped with the index's RSA key. The wrapped block must be
// the modulus length and must pass CheckWrapped before the card sees it.
unsigned int BehavorConMass1::UnwrapRsa(unsigned int index, const unsigned char* wrapped, unsigned int len,
                                        std::vector<unsigned char>& key) {
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, true, &fid, &bits);
  if (r != 0) return r;
  if (len != bits / 8) return SAR_INDATALENERR;
  r = CheckWrapped(index, wrapped, len);
  if (r != 0) return r;
  std::vector<unsigned char> block;
  r = CApduMgrMass1RSA::RSA_Decrypt(m_pCon->GetAppMass1()->Ctx(), bits, fid, wrapped, len, block);
  if (r != 0) return r;
  // SessionKeyOfBlock takes the key out of the decrypted block, and the block is zeroed afterwards
  // either way.
  r = SessionKeyOfBlock(block, key);
  std::fill(block.begin(), block.end(), 0);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Enveloped key pairs

namespace {

constexpr size_t kRsaPrivateBlob = sizeof(Struct_RSAPRIVATEKEYBLOB);
// Upper bound on the encrypted private key blob that RSAImportKeyPair accepts.
constexpr unsigned int kMaxEncrypted = 4096;

// The last n bytes of a right-aligned field.
std::vector<unsigned char> Tail(const unsigned char* field, size_t size, size_t n) {
  // For example, size 256 and n 128 give the bytes from offset 128 to the end.
  return std::vector<unsigned char>(field + size - n, field + size);
}

}  // namespace

unsigned int BehavorConMass1::RSAImportKeyPair(unsigned int symAlg, const unsigned char* wrapped,
                                               unsigned int wrappedLen, const unsigned char* encrypted,
                                               unsigned int encryptedLen) {
  if (wrapped == nullptr || wrappedLen == 0 || encrypted == nullptr || encryptedLen == 0)
    return SAR_INVALIDPARAMERR;
  // The private key blob, ECB-encrypted: whole blocks, at least the blob.
  if (encryptedLen < kRsaPrivateBlob || encryptedLen > kMaxEncrypted || encryptedLen % 16 != 0)
    return SAR_INDATALENERR;
  Secret session, plain;
  // The session key is unwrapped with the signature pair at index 1; the decrypted key later
  // becomes a new exchange pair at index 0.
  unsigned int r = UnwrapRsa(1, wrapped, wrappedLen, session.v);
  if (r == 0) r = SessionDecrypt(symAlg, session.v, encrypted, encryptedLen, plain.v);
  if (r != 0) return r;
  Struct_RSAPRIVATEKEYBLOB blob;
  // Only the first sizeof blob bytes of the decrypted data are read; encryptedLen was required to
  // be at least that.
  std::memcpy(&blob, plain.v.data(), sizeof blob);
  // Zeroes the blob copy and the card-format key on every return from here on.
  struct Wiper {
    Struct_RSAPRIVATEKEYBLOB* b;
    Mass1RsaKey key;
    ~Wiper() {
      std::memset(b, 0, sizeof *b);
      key.Wipe();
    }
  } w{&blob, {}};
  if (blob.AlgID != SGD_RSA) return SAR_INDATAERR;
  const unsigned int bits = blob.BitLen;
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  // The card's keys have the public exponent 65537.
  static const unsigned char kF4[MAX_RSA_EXPONENT_LEN] = {0x00, 0x01, 0x00, 0x01};
  if (std::memcmp(blob.PublicExponent, kF4, sizeof kF4) != 0) return SAR_NOTSUPPORTYETERR;
  // Full and half lengths: 2048 bits gives k 256 for the modulus and private exponent, and h 128
  // for the primes, the CRT exponents and the coefficient. Each field must pass Aligned at its
  // length.
  const size_t k = bits / 8, h = bits / 16;
  if (!Aligned(blob.Modulus, sizeof blob.Modulus, k) || !Aligned(blob.PrivateExponent, sizeof blob.PrivateExponent, k) ||
      !Aligned(blob.Prime1, sizeof blob.Prime1, h) || !Aligned(blob.Prime2, sizeof blob.Prime2, h) ||
      !Aligned(blob.Prime1Exponent, sizeof blob.Prime1Exponent, h) ||
      !Aligned(blob.Prime2Exponent, sizeof blob.Prime2Exponent, h) || !Aligned(blob.Coefficient, sizeof blob.Coefficient, h))
    return SAR_INDATAERR;
  Mass1RsaKey& key = w.key;
  // Tail keeps only those lengths, the form handed to RSA_ImportKey; the private exponent is not
  // part of it.
  key.n = Tail(blob.Modulus, sizeof blob.Modulus, k);
  key.e = {0x01, 0x00, 0x01};
  key.p = Tail(blob.Prime1, sizeof blob.Prime1, h);
  key.q = Tail(blob.Prime2, sizeof blob.Prime2, h);
  key.dp = Tail(blob.Prime1Exponent, sizeof blob.Prime1Exponent, h);
  key.dq = Tail(blob.Prime2Exponent, sizeof blob.Prime2Exponent, h);
  key.qinv = Tail(blob.Coefficient, sizeof blob.Coefficient, h);
  {
    // Checked here, so that a wrong session key or a damaged blob touches nothing on the card.
    alg::RsaPrivateKey check{key.n, key.e, Tail(blob.PrivateExponent, sizeof blob.PrivateExponent, k),
                             key.p, key.q, key.dp, key.dq, key.qinv};
    // The modulus must measure exactly k bytes and the key must pass RsaCheck. The copies of
    // private values are zeroed before the result is acted on.
    const bool ok = alg::RsaSize(check.n) == k && alg::RsaCheck(check);
    for (alg::Bytes* v : {&check.d, &check.p, &check.q, &check.dp, &check.dq, &check.qinv})
      std::fill(v->begin(), v->end(), 0);
    if (!ok) return SAR_INDATAERR;
  }
  // The public blob copies the modulus and exponent fields whole, alignment included.
  Struct_RSAPUBLICKEYBLOB pubBlob{};
  pubBlob.AlgID = SGD_RSA;
  pubBlob.BitLen = bits;
  std::memcpy(pubBlob.Modulus, blob.Modulus, sizeof pubBlob.Modulus);
  std::memcpy(pubBlob.PublicExponent, blob.PublicExponent, sizeof pubBlob.PublicExponent);
  CApplicationMass1* app = m_pCon->GetAppMass1();
  const CAttributeList none;
  // The pair always lands at index 0 with default attributes and no handles returned. make creates
  // the file, imports the key into it and loads the public object.
  return NewPair(0, true, bits, none, none, nullptr, nullptr, [&](unsigned short fid, CBaseObjAppBase* pub) -> unsigned int {
    ApduContext* ctx = app->Ctx();
    unsigned int rc = CStoreFileMass1::CreateKeyPairFile(ctx, fid, bits == 2048 ? kRsa2048File : kRsa1024File,
                                                         CStoreFileMass1::kAccessUser, CStoreFileMass1::kAccessUser);
    if (rc == 0) rc = CApduMgrMass1RSA::RSA_ImportKey(ctx, fid, bits, key);
    return rc != 0 ? rc : static_cast<CObjectKeyPubRSABase*>(pub)->Import(&pubBlob);
  });
}

unsigned int BehavorConMass1::ECCImportKeyPair(const Struct_ENVELOPEDKEYBLOB* blob) {
  alg::Bytes xy;
  // CheckEnvelopedEcc validates the envelope and gives the public point xy that is written to the
  // card file.
  unsigned int r = CheckEnvelopedEcc(blob, &xy);
  if (r != 0) return r;
  // The signature pair must be SM2; the card unwraps the session key with it.
  unsigned short fid = 0;
  unsigned int bits = 0;
  r = PrivateFile(1, false, &fid, &bits);
  if (r != 0) return r;
  Secret plain;
  // OpenEnvelopedEcc yields the plain private key into plain.v.
  r = OpenEnvelopedEcc(blob, xy, plain.v);
  if (r != 0) return r;
  CApplicationMass1* app = m_pCon->GetAppMass1();
  const CAttributeList none;
  return NewPair(0, false, 256, none, none, nullptr, nullptr, [&](unsigned short file, CBaseObjAppBase* pub) -> unsigned int {
    ApduContext* ctx = app->Ctx();
    unsigned int rc = CStoreFileMass1::CreateKeyPairFile(ctx, file, kSm2File, CStoreFileMass1::kAccessUser,
                                                         CStoreFileMass1::kAccessUser);
    // The public point goes into the new file first, then the private key. The DF is selected
    // again before the public object is loaded from the envelope's PubKey.
    if (rc == 0) rc = CApduMgrMass1ECC::ECC_ImportPub(ctx, file, xy.data(), static_cast<unsigned int>(xy.size()));
    if (rc == 0) rc = CApduMgrMass1ECC::ECC_ImportPrv(ctx, file, plain.v.data(), static_cast<unsigned int>(plain.v.size()));
    if (rc == 0) rc = app->SelectDF();
    return rc != 0 ? rc : static_cast<CObjectKeyPubECCBase*>(pub)->Import(&blob->PubKey);
  });
}

// ---------------------------------------------------------------------------------------------
// SM2 key agreement

unsigned int BehavorConMass1::ExchangeSm2File(unsigned short* fid) const {
  // The exchange pair is index 0; only its SM2 file ID is wanted, and the size is discarded.
  unsigned int bits = 0;
  return PrivateFile(0, false, fid, &bits);
}

unsigned int BehavorConMass1::KeyExchange(const std::vector<unsigned char>& publicKeys,
                                          const std::vector<unsigned char>& own,
                                          std::vector<unsigned char>& key) const {
  // Passes straight to the card's key exchange command in the application's context.
  return CApduMgrMass1ECC::ECC_KeyExchange(m_pCon->GetAppMass1()->Ctx(), publicKeys, own, key);
}
