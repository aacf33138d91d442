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
#include "FactoryUKeyBase.h"
#include "KeyBlob.h"
#include "ObjectKeySession.h"
#include "Pkcs11Types.h"
#include "PropertyMass1.h"
#include "SkfGuard.h"
#include "qk_crypto.h"

namespace {

constexpr unsigned int kTemplateIncomplete = 208;
constexpr CK_ULONG kAbsent = 0xFFFFFFFF;
constexpr size_t kField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;
constexpr size_t kCoord = 32;
constexpr unsigned int kSessionKeyBytes = 16;
// Key pair file sizes: the card makes RSA-2048 in files of 0x300 bytes or more.
constexpr unsigned short kRsa2048File = 0x0300;
constexpr unsigned short kRsa1024File = 0x0200;
constexpr unsigned short kSm2File = 0x0080;

bool KeyBits(const CAttributeList& prv, const CAttributeList& pub, unsigned int* bits) {
  CK_ULONG v = prv.FindAttribute(CKA_MODULUS_BITS) ? prv.GetUlongAttr(CKA_MODULUS_BITS) : kAbsent;
  if (v == kAbsent && pub.FindAttribute(CKA_MODULUS_BITS)) v = pub.GetUlongAttr(CKA_MODULUS_BITS);
  if (v == kAbsent) return false;
  *bits = static_cast<unsigned int>(v);
  return true;
}

// One stored object made for the container, released again unless kept.
struct NewObject {
  CBaseObjAppBase* object = nullptr;
  bool keep = false;
  ~NewObject() {
    if (object != nullptr && !keep) {
      mass1_storage::DropPendingSlot(object);
      object->Release();
    }
  }
};

unsigned char PendingSlot(const CPkcsBase* object) { return PropertyOfMass1(object)->GetPendingSlot(); }

}  // namespace

template <class Make>
unsigned int BehavorConMass1::NewPair(unsigned int index, bool rsa, unsigned int bits, const CAttributeList& prvTmpl,
                                      const CAttributeList& pubTmpl, void** hPrv, void** hPub, Make make) {
  CApplicationMass1* app = m_pCon->GetAppMass1();
  unsigned int r = app->SelectDF();
  if (r != 0) return r;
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
  CAttributeList* prvAttrs = prv.object->GetAttrList();
  CAttributeList* pubAttrs = pub.object->GetAttrList();
  prvAttrs->SetAttribute(prvTmpl);
  pubAttrs->SetAttribute(pubTmpl);
  for (CAttributeList* attrs : {prvAttrs, pubAttrs}) {
    attrs->SetAttributeBOOL(CKA_TOKEN, true);
    attrs->SetAttributeULONG(CKA_MODULUS_BITS, bits);
  }
  // The private key's slot first: its key pair file is made there and never moves.
  r = mass1_storage::EnsurePendingSlot(prv.object);
  if (r == 0) r = mass1_storage::EnsurePendingSlot(pub.object);
  if (r != 0) return r;
  const unsigned short fid = PropertyOfMass1(prv.object)->GetObjectFileID(PendingSlot(prv.object), 1);
  r = make(fid, pub.object);
  if (r != 0) return r;

  // The container's new record names the new pair; the pair it named goes.
  CBaseObjAppBase* oldPrv = m_pCon->GetObjectOf(CObjectContainerMass1::kPrv, index);
  CBaseObjAppBase* oldPub = m_pCon->GetObjectOf(CObjectContainerMass1::kPub, index);
  std::vector<CPkcsBase*> drop;
  if (oldPrv != nullptr) drop.push_back(oldPrv);
  if (oldPub != nullptr) drop.push_back(oldPub);
  CAttributeList before(*m_pCon->GetAttrList());
  m_pCon->SetSlotOf(CObjectContainerMass1::kPrv, index, PendingSlot(prv.object));
  m_pCon->SetSlotOf(CObjectContainerMass1::kPub, index, PendingSlot(pub.object));
  m_pCon->GetAttrList()->SetAttributeULONG(CKA_CONTAINER_TYPE, rsa ? kContainerTypeRSA : kContainerTypeECC);
  r = mass1_storage::SaveTogether(app, {prv.object, pub.object, m_pCon}, drop);
  if (r != 0) {
    *m_pCon->GetAttrList() = before;
    return r;
  }
  for (CBaseObjAppBase* old : {oldPrv, oldPub})
    if (old != nullptr) old->Release();
  prv.keep = pub.keep = true;
  if (hPrv != nullptr) *hPrv = prv.object->GetHandle();
  if (hPub != nullptr) *hPub = pub.object->GetHandle();
  return SAR_OK;
}

unsigned int BehavorConMass1::GenKeyPairRSA(unsigned int index, const CAttributeList& prvTmpl,
                                            const CAttributeList& pubTmpl, void** hPrv, void** hPub) {
  if (index > 1) return SAR_INVALIDPARAMERR;
  unsigned int bits = 0;
  if (!KeyBits(prvTmpl, pubTmpl, &bits)) return kTemplateIncomplete;
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  CApplicationMass1* app = m_pCon->GetAppMass1();
  return NewPair(index, true, bits, prvTmpl, pubTmpl, hPrv, hPub, [&](unsigned short fid, CBaseObjAppBase* pub) -> unsigned int {
    ApduContext* ctx = app->Ctx();
    unsigned int r = CStoreFileMass1::CreateKeyPairFile(ctx, fid, bits == 2048 ? kRsa2048File : kRsa1024File,
                                                        CStoreFileMass1::kAccessUser, CStoreFileMass1::kAccessUser);
    if (r != 0) return r;
    std::vector<unsigned char> modulus;
    r = CApduMgrMass1RSA::RSAGenerateKey(ctx, bits, fid, modulus);
    if (r != 0) return r;
    if (modulus.size() != bits / 8) return SAR_FAIL;
    Struct_RSAPUBLICKEYBLOB blob{};
    blob.AlgID = SGD_RSA;
    blob.BitLen = bits;
    std::memcpy(blob.Modulus + MAX_RSA_MODULUS_LEN - modulus.size(), modulus.data(), modulus.size());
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
  if (bits != 256) return SAR_NOTSUPPORTYETERR;
  CApplicationMass1* app = m_pCon->GetAppMass1();
  return NewPair(index, false, bits, prvTmpl, pubTmpl, hPrv, hPub, [&](unsigned short fid, CBaseObjAppBase* pub) -> unsigned int {
    ApduContext* ctx = app->Ctx();
    unsigned int r = CStoreFileMass1::CreateKeyPairFile(ctx, fid, kSm2File, CStoreFileMass1::kAccessUser,
                                                        CStoreFileMass1::kAccessUser);
    if (r != 0) return r;
    std::vector<unsigned char> xy;
    r = CApduMgrMass1ECC::ECC_GenerateKeyPair(ctx, fid, xy);
    if (r != 0) return r;
    if (xy.size() != 2 * kCoord) return SAR_FAIL;
    Struct_ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    std::memcpy(blob.XCoordinate + kField - kCoord, xy.data(), kCoord);
    std::memcpy(blob.YCoordinate + kField - kCoord, xy.data() + kCoord, kCoord);
    return static_cast<CObjectKeyPubECCBase*>(pub)->Import(&blob);
  });
}

unsigned int BehavorConMass1::ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) {
  const CAttribute* value = tmpl.FindAttribute(CKA_VALUE);
  if (value == nullptr || value->GetAttrLen() == 0) return kTemplateIncomplete;
  if (value->GetAttrLen() > 0xFFFD) return SAR_INDATALENERR;
  const unsigned int slotIndex = index <= 1 ? index : 2;
  CApplicationMass1* app = m_pCon->GetAppMass1();
  unsigned int r = app->SelectDF();
  if (r != 0) return r;
  NewObject cert;
  cert.object = new CObjectCertificateMass1(app);
  cert.object->AddRef();
  CAttributeList* attrs = cert.object->GetAttrList();
  SetAttributeCert(*attrs);
  attrs->SetAttribute(tmpl);
  attrs->SetAttributeBOOL(CKA_TOKEN, true);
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

unsigned int BehavorConMass1::ExportPublicKey(unsigned int signFlag, unsigned char* out, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  CBaseObjAppBase* key = m_pCon->getContainerPubKey(signFlag ? 1 : 0);
  if (auto* ecc = dynamic_cast<CObjectKeyPubECCBase*>(key)) {
    Struct_ECCPUBLICKEYBLOB blob;
    const unsigned int r = ecc->Export(&blob);
    return r != 0 ? r : qk::SkfCopyOut(&blob, sizeof blob, out, len);
  }
  if (auto* rsa = dynamic_cast<CObjectKeyPubRSABase*>(key)) {
    Struct_RSAPUBLICKEYBLOB blob;
    const unsigned int r = rsa->Export(&blob);
    return r != 0 ? r : qk::SkfCopyOut(&blob, sizeof blob, out, len);
  }
  return SAR_KEYNOTFOUNTERR;
}

unsigned int BehavorConMass1::ExportKey(unsigned int index, bool privateKey, unsigned char* out, unsigned int* len) {
  // Private keys never leave the card.
  if (privateKey) return SAR_NOTSUPPORTYETERR;
  return ExportPublicKey(index, out, len);
}

unsigned int BehavorConMass1::PrivateFile(unsigned int index, bool rsa, unsigned short* fid, unsigned int* bits) const {
  CBaseObjAppBase* key = m_pCon->getContainerPrvKey(index);
  const bool kindOk = rsa ? dynamic_cast<CObjectKeyPrvRSABase*>(key) != nullptr
                          : dynamic_cast<CObjectKeyPrvECCBase*>(key) != nullptr;
  if (!kindOk) return SAR_KEYNOTFOUNTERR;
  *fid = KeyPairFileMass1(key);
  if (*fid == 0) return SAR_KEYNOTFOUNTERR;
  const CK_ULONG v = key->GetAttrList()->GetUlongAttr(CKA_MODULUS_BITS);
  *bits = v == kAbsent ? 0 : static_cast<unsigned int>(v);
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
  if (k < 11 || len > k - 11) return SAR_INDATALENERR;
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
  if (len != k) return SAR_INDATALENERR;
  if (qk::SkfSizeOnly(k, out, outLen, &r)) return r;
  std::vector<unsigned char> plain;
  r = CApduMgrMass1RSA::RSA_Decrypt(m_pCon->GetAppMass1()->Ctx(), bits, fid, in, len, plain);
  if (r == 0) r = qk::SkfCopyOut(plain.data(), plain.size(), out, outLen);
  std::fill(plain.begin(), plain.end(), 0);
  return r;
}

unsigned int BehavorConMass1::RSAEncrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                         unsigned char* out, unsigned int* outLen) {
  if (in == nullptr || len == 0 || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  auto* pub = dynamic_cast<CObjectKeyPubRSABase*>(m_pCon->getContainerPubKey(index));
  if (pub == nullptr) return SAR_KEYNOTFOUNTERR;
  Struct_RSAPUBLICKEYBLOB blob;
  unsigned int r = pub->Export(&blob);
  if (r != 0) return r;
  const unsigned int k = blob.BitLen / 8;
  if (len != k) return SAR_INDATALENERR;
  if (qk::SkfSizeOnly(k, out, outLen, &r)) return r;
  alg::RsaPublicKey key;
  if (!RsaPublicFromBlob(blob, &key)) return SAR_KEYINFOTYPEERR;
  alg::Bytes result;
  if (!alg::RsaPublicRaw(key, in, len, result)) return SAR_INDATAERR;
  return qk::SkfCopyOut(result.data(), result.size(), out, outLen);
}

unsigned int BehavorConMass1::RSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                                        const unsigned char* sig, unsigned int sigLen) {
  if (data == nullptr || len == 0 || sig == nullptr || sigLen == 0 || index > 1) return SAR_INVALIDPARAMERR;
  auto* pub = dynamic_cast<CObjectKeyPubRSABase*>(m_pCon->getContainerPubKey(index));
  if (pub == nullptr) return SAR_KEYNOTFOUNTERR;
  Struct_RSAPUBLICKEYBLOB blob;
  const unsigned int r = pub->Export(&blob);
  if (r != 0) return r;
  alg::RsaPublicKey key;
  if (!RsaPublicFromBlob(blob, &key)) return SAR_KEYINFOTYPEERR;
  if (sigLen != blob.BitLen / 8) return SAR_FAIL;
  alg::Bytes block;
  std::vector<unsigned char> message;
  if (!alg::RsaPublicRaw(key, sig, sigLen, block) ||
      !CApduMgrMass1RSABase::UnpadType1(std::vector<unsigned char>(block.begin(), block.end()), message) ||
      message.size() != len || std::memcmp(message.data(), data, len) != 0)
    return SAR_FAIL;
  return SAR_OK;
}

unsigned int BehavorConMass1::ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                                          Struct_ECCSIGNATUREBLOB* sig) {
  if (digest == nullptr || len == 0 || sig == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  if (len != kCoord) return SAR_INDATALENERR;
  unsigned short fid = 0;
  unsigned int bits = 0;
  unsigned int r = PrivateFile(index, false, &fid, &bits);
  if (r != 0) return r;
  std::vector<unsigned char> rs;
  r = CApduMgrMass1ECC::ECC_Sign(m_pCon->GetAppMass1()->Ctx(), fid, digest, len, rs);
  if (r != 0) return r;
  if (rs.size() != 2 * kCoord) return SAR_FAIL;
  std::memset(sig, 0, sizeof *sig);
  std::memcpy(sig->r + kField - kCoord, rs.data(), kCoord);
  std::memcpy(sig->s + kField - kCoord, rs.data() + kCoord, kCoord);
  return SAR_OK;
}

unsigned int BehavorConMass1::ECCVerifyData(unsigned int index, const unsigned char* digest, unsigned int len,
                                            const Struct_ECCSIGNATUREBLOB* sig) {
  if (digest == nullptr || len == 0 || sig == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  auto* pub = dynamic_cast<CObjectKeyPubECCBase*>(m_pCon->getContainerPubKey(index));
  if (pub == nullptr) return SAR_KEYNOTFOUNTERR;
  Struct_ECCPUBLICKEYBLOB blob;
  const unsigned int r = pub->Export(&blob);
  if (r != 0) return r;
  alg::Bytes xy;
  if (!EccXyFromBlob(blob, &xy)) return SAR_KEYINFOTYPEERR;
  unsigned char rs[2 * kCoord];
  std::memcpy(rs, sig->r + kField - kCoord, kCoord);
  std::memcpy(rs + kCoord, sig->s + kField - kCoord, kCoord);
  return alg::Sm2VerifyDigest(xy.data(), xy.size(), digest, len, rs, sizeof rs) ? SAR_OK : SAR_FAIL;
}

unsigned int BehavorConMass1::ECCEncrypt(unsigned int index, const unsigned char* data, unsigned int len,
                                         Struct_ECCCIPHERBLOB* cipher) {
  if (data == nullptr || len == 0 || cipher == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  auto* pub = dynamic_cast<CObjectKeyPubECCBase*>(m_pCon->getContainerPubKey(index));
  if (pub == nullptr) return SAR_KEYNOTFOUNTERR;
  Struct_ECCPUBLICKEYBLOB blob;
  const unsigned int r = pub->Export(&blob);
  if (r != 0) return r;
  alg::Bytes xy;
  if (!EccXyFromBlob(blob, &xy)) return SAR_KEYINFOTYPEERR;
  alg::Sm2Cipher c;
  if (!alg::Sm2Encrypt(xy.data(), xy.size(), data, len, c) || c.x.size() != kCoord || c.y.size() != kCoord ||
      c.hash.size() != sizeof cipher->HASH || c.cipher.size() != len)
    return SAR_FAIL;
  std::memset(cipher->XCoordinate, 0, sizeof cipher->XCoordinate);
  std::memset(cipher->YCoordinate, 0, sizeof cipher->YCoordinate);
  std::memcpy(cipher->XCoordinate + kField - kCoord, c.x.data(), kCoord);
  std::memcpy(cipher->YCoordinate + kField - kCoord, c.y.data(), kCoord);
  std::memcpy(cipher->HASH, c.hash.data(), sizeof cipher->HASH);
  cipher->CipherLen = len;
  std::memcpy(cipher->Cipher, c.cipher.data(), len);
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
  if (qk::SkfSizeOnly(cipher->CipherLen, out, outLen, &r)) return r;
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

void* BehavorConMass1::NewSessionKey(unsigned int algId, const std::vector<unsigned char>& key,
                                     unsigned int* result) const {
  CUKeyBase* ukey = m_pCon->GetUKey();
  FactoryKeySymmBase* factory = ukey != nullptr ? ukey->GetFactoryKeySymm() : nullptr;
  if (factory == nullptr || key.size() != kSessionKeyBytes) {
    *result = SAR_NOTSUPPORTYETERR;
    return nullptr;
  }
  *result = SAR_NOTSUPPORTYETERR;
  ObjectKeySessionBase* session = factory->Create(key.data(), algId, result);
  if (session == nullptr) return nullptr;
  *result = SAR_OK;
  session->AddRef();
  return session->GetHandle();
}

unsigned int BehavorConMass1::UnwrapSessionKey(const unsigned char* wrapped, unsigned int len,
                                               std::vector<unsigned char>& key) const {
  CBaseObjAppBase* exchange = m_pCon->getContainerPrvKey(0);
  CApplicationMass1* app = m_pCon->GetAppMass1();
  unsigned short fid = 0;
  unsigned int bits = 0;
  if (dynamic_cast<CObjectKeyPrvECCBase*>(exchange) != nullptr) {
    constexpr size_t kFixed = offsetof(Struct_ECCCIPHERBLOB, Cipher);
    if (len < kFixed) return SAR_INDATALENERR;
    const auto* cipher = reinterpret_cast<const Struct_ECCCIPHERBLOB*>(wrapped);
    if (cipher->CipherLen != kSessionKeyBytes || cipher->CipherLen > len - kFixed) return SAR_INDATALENERR;
    unsigned int size = kSessionKeyBytes;
    key.assign(kSessionKeyBytes, 0);
    const unsigned int r = const_cast<BehavorConMass1*>(this)->ECCDecrypt(0, cipher, key.data(), &size);
    if (r == 0 && size != kSessionKeyBytes) return SAR_INDATAERR;
    return r;
  }
  unsigned int r = PrivateFile(0, true, &fid, &bits);
  if (r != 0) return r;
  if (len != bits / 8) return SAR_INDATALENERR;
  std::vector<unsigned char> block;
  r = CApduMgrMass1RSA::RSA_Decrypt(app->Ctx(), bits, fid, wrapped, len, block);
  if (r != 0) return r;
  // PKCS#1 v1.5 type 2: 00 02, non-zero padding, 00, the key.
  size_t at = 2;
  const bool head = block.size() > 11 && block[0] == 0 && block[1] == 2;
  while (head && at < block.size() && block[at] != 0) ++at;
  r = head && at >= 10 && at + 1 + kSessionKeyBytes == block.size() ? SAR_OK : SAR_RSADECERR;
  if (r == 0) key.assign(block.begin() + static_cast<long>(at + 1), block.end());
  std::fill(block.begin(), block.end(), 0);
  return r;
}

unsigned int BehavorConMass1::ImportSessionKey(unsigned int algId, const unsigned char* wrapped, unsigned int len,
                                               void** hKey) {
  if (wrapped == nullptr || len == 0 || hKey == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> key;
  unsigned int r = UnwrapSessionKey(wrapped, len, key);
  if (r == 0) {
    void* h = NewSessionKey(algId, key, &r);
    if (h != nullptr) *hKey = h;
  }
  std::fill(key.begin(), key.end(), 0);
  return r;
}

unsigned int BehavorConMass1::RSAExportSessionKey(unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub,
                                                  unsigned char* out, unsigned int* outLen, void** hKey) {
  if (pub == nullptr || outLen == nullptr || hKey == nullptr) return SAR_INVALIDPARAMERR;
  const unsigned int k = pub->BitLen / 8;
  if (k == 0 || k > MAX_RSA_MODULUS_LEN) return SAR_KEYINFOTYPEERR;
  unsigned int r = 0;
  if (qk::SkfSizeOnly(k, out, outLen, &r)) return r;
  alg::RsaPublicKey key;
  if (!RsaPublicFromBlob(*pub, &key)) return SAR_KEYINFOTYPEERR;
  std::vector<unsigned char> session(kSessionKeyBytes);
  alg::Bytes wrapped;
  if (!alg::RandomBytes(session.data(), session.size()) ||
      !alg::RsaEncryptPkcs1(key, session.data(), session.size(), wrapped))
    return SAR_FAIL;
  void* h = NewSessionKey(algId, session, &r);
  std::fill(session.begin(), session.end(), 0);
  if (h == nullptr) return r;
  r = qk::SkfCopyOut(wrapped.data(), wrapped.size(), out, outLen);
  if (r != 0) {
    CBaseObject::CloseHandle(h);
    return r;
  }
  *hKey = h;
  return SAR_OK;
}

unsigned int BehavorConMass1::ECCExportSessionKey(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                                  Struct_ECCCIPHERBLOB* cipher, void** hKey) {
  if (pub == nullptr || cipher == nullptr || hKey == nullptr) return SAR_INVALIDPARAMERR;
  alg::Bytes xy;
  if (!EccXyFromBlob(*pub, &xy)) return SAR_KEYINFOTYPEERR;
  std::vector<unsigned char> session(kSessionKeyBytes);
  alg::Sm2Cipher c;
  const bool ok = alg::RandomBytes(session.data(), session.size()) &&
                  alg::Sm2Encrypt(xy.data(), xy.size(), session.data(), session.size(), c) &&
                  c.x.size() == kCoord && c.y.size() == kCoord && c.hash.size() == sizeof cipher->HASH &&
                  c.cipher.size() == kSessionKeyBytes;
  unsigned int r = SAR_FAIL;
  void* h = ok ? NewSessionKey(algId, session, &r) : nullptr;
  std::fill(session.begin(), session.end(), 0);
  if (h == nullptr) return r;
  std::memset(cipher->XCoordinate, 0, sizeof cipher->XCoordinate);
  std::memset(cipher->YCoordinate, 0, sizeof cipher->YCoordinate);
  std::memcpy(cipher->XCoordinate + kField - kCoord, c.x.data(), kCoord);
  std::memcpy(cipher->YCoordinate + kField - kCoord, c.y.data(), kCoord);
  std::memcpy(cipher->HASH, c.hash.data(), sizeof cipher->HASH);
  cipher->CipherLen = kSessionKeyBytes;
  std::memcpy(cipher->Cipher, c.cipher.data(), kSessionKeyBytes);
  *hKey = h;
  return SAR_OK;
}
