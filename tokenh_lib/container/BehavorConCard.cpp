/*
 * Container operations done with the container's keys: public-key export, RSA and SM2 encryption
 * and verification in software against the container's public-key blobs, session-key import and
 * export, opening an enveloped SM2 private key, and SM2 key agreement computed on the card. Every
 * session key becomes a handle through NewSessionKey, which asks the device's symmetric-key
 * factory for an object and hands out one reference. Key bytes held in Secret, or wiped with
 * std::fill, are zeroed before their buffers are freed. Agreement takes two calls on the sponsor's
 * side: GenerateAgreementDataWithECC keeps the temporary private key and ID in an AgreementOnCard
 * object, and GenerateKeyWithECC uses it once. The responder needs only
 * GenerateAgreementDataAndKeyWithECC.
 */
#include "BehavorConCard.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "CAttributeList.h"
#include "CObjectContainerBase.h"
#include "CObjectKeys.h"
#include "CUKeyBase.h"
#include "ConPublicKeyOps.h"
#include "FactoryUKeyBase.h"
#include "KeyBlob.h"
#include "ObjectAgreement.h"
#include "ObjectKeySession.h"
#include "SkfGuard.h"

namespace {

// Byte width of each coordinate field in the ECC blobs; the 256-bit values sit right-aligned in
// it.
constexpr size_t kField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;
// Byte width of one SM2 coordinate or scalar, so a value starts at offset kField - kCoord in its
// field.
constexpr size_t kCoord = 32;

}  // namespace

// Zeroes the contents before the vector frees them; capacity that v has already released is not
// touched.
BehavorConCard::Secret::~Secret() { std::fill(v.begin(), v.end(), 0); }

// True when the first size - n bytes are zero, i.e. the value fits right-aligned in the last n
// bytes. For size 64 and n 32, bytes 0..31 are checked. n must not exceed size.
bool BehavorConCard::Aligned(const unsigned char* field, size_t size, size_t n) {
  return std::all_of(field, field + size - n, [](unsigned char b) { return b == 0; });
}

// Takes the key out of a PKCS#1 type-2 block: 00 02, nonzero padding, a 00 separator, then the
// key. The separator is the first zero from index 2 on. It must lie at index 10 or later, giving
// at least 8 padding bytes. Exactly kSessionKeyBytes must follow it, so a 128-byte block needs its
// separator at index 127 - kSessionKeyBytes. A block with no separator leaves at at the block's
// size and fails.
unsigned int BehavorConCard::SessionKeyOfBlock(const std::vector<unsigned char>& block,
                                              std::vector<unsigned char>& key) {
  size_t at = 2;
  const bool head = block.size() > 11 && block[0] == 0 && block[1] == 2;
  while (head && at < block.size() && block[at] != 0) ++at;
  if (!head || at < 10 || at + 1 + kSessionKeyBytes != block.size()) return SAR_RSADECERR;
  key.assign(block.begin() + static_cast<long>(at + 1), block.end());
  return SAR_OK;
}

// Both lists get the template first, then CKA_TOKEN true and the modulus size, so each key of the
// pair carries the same bit count.
void BehavorConCard::SetPairAttributes(CAttributeList& prv, CAttributeList& pub, const CAttributeList& prvTmpl,
                                       const CAttributeList& pubTmpl, unsigned int bits) {
  prv.SetAttribute(prvTmpl);
  pub.SetAttribute(pubTmpl);
  for (CAttributeList* attrs : {&prv, &pub}) {
    attrs->SetAttributeBOOL(CKA_TOKEN, true);
    attrs->SetAttributeULONG(CKA_MODULUS_BITS, bits);
  }
}

unsigned int BehavorConCard::ExportPublicKey(unsigned int signFlag, unsigned char* out, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  // Any nonzero signFlag selects public key 1, zero selects key 0.
  return con_public::ExportBlob(m_pConBase->getContainerPubKey(signFlag ? 1 : 0), out, len);
}

unsigned int BehavorConCard::ExportKey(unsigned int index, bool privateKey, unsigned char* out, unsigned int* len) {
  // Private keys are never exported. The index passes on as signFlag, so any nonzero index reads
  // key 1.
  if (privateKey) return SAR_NOTSUPPORTYETERR;
  return ExportPublicKey(index, out, len);
}

unsigned int BehavorConCard::RSAEncrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                        unsigned char* out, unsigned int* outLen) {
  // Only keys 0 and 1 exist. A nonzero result from building the blob is returned as it is.
  if (in == nullptr || len == 0 || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  Struct_RSAPUBLICKEYBLOB blob;
  const unsigned int r = con_public::RsaBlob(m_pConBase->getContainerPubKey(index), &blob);
  return r != 0 ? r : con_public::RsaEncrypt(blob, in, len, out, outLen);
}

unsigned int BehavorConCard::ECCVerifyData(unsigned int index, const unsigned char* digest, unsigned int len,
                                           const Struct_ECCSIGNATUREBLOB* sig) {
  if (digest == nullptr || len == 0 || sig == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  Struct_ECCPUBLICKEYBLOB blob;
  const unsigned int r = con_public::EccBlob(m_pConBase->getContainerPubKey(index), &blob);
  if (r != 0) return r;
  alg::Bytes xy;
  if (!EccXyFromBlob(blob, &xy)) return SAR_KEYINFOTYPEERR;
  unsigned char rs[2 * kCoord];
  // The signature's r and s are taken from the last 32 bytes of their fields and joined as r||s.
  // The high bytes of each field are not looked at.
  std::memcpy(rs, sig->r + kField - kCoord, kCoord);
  std::memcpy(rs + kCoord, sig->s + kField - kCoord, kCoord);
  // A failed verification gives SAR_FAIL.
  return alg::Sm2VerifyDigest(xy.data(), xy.size(), digest, len, rs, sizeof rs) ? SAR_OK : SAR_FAIL;
}

unsigned int BehavorConCard::ECCEncrypt(unsigned int index, const unsigned char* data, unsigned int len,
                                        Struct_ECCCIPHERBLOB* cipher) {
  if (data == nullptr || len == 0 || cipher == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  Struct_ECCPUBLICKEYBLOB blob;
  const unsigned int r = con_public::EccBlob(m_pConBase->getContainerPubKey(index), &blob);
  return r != 0 ? r : con_public::EccEncrypt(blob, data, len, cipher);
}

void* BehavorConCard::NewSessionKey(unsigned int algId, const std::vector<unsigned char>& key,
                                    unsigned int* result) const {
  CUKeyBase* ukey = m_pConBase->GetUKey();
  FactoryKeySymmBase* factory = ukey != nullptr ? ukey->GetFactoryKeySymm() : nullptr;
  *result = SAR_NOTSUPPORTYETERR;
  if (factory == nullptr || key.size() != kSessionKeyBytes) return nullptr;
  ObjectKeySessionBase* session = factory->Create(key.data(), algId, result);
  if (session == nullptr) return nullptr;
  *result = SAR_OK;
  // The caller owns this reference. RSAExportSessionKey drops it through CloseHandle when the
  // output cannot be delivered.
  session->AddRef();
  return session->GetHandle();
}

// The wrapped value must be exactly as long as the modulus and smaller than it. With equal
// lengths, the bytewise comparison is the big-endian integer comparison. A key that cannot be read
// gives SAR_KEYNOTFOUNTERR.
unsigned int BehavorConCard::CheckWrapped(unsigned int index, const unsigned char* wrapped,
                                           unsigned int len) const {
  Struct_RSAPUBLICKEYBLOB blob;
  alg::RsaPublicKey key;
  if (con_public::RsaBlob(m_pConBase->getContainerPubKey(index), &blob) != 0 ||
      !RsaPublicFromBlob(blob, &key))
    return SAR_KEYNOTFOUNTERR;
  if (wrapped == nullptr || len != key.n.size()) return SAR_INDATALENERR;
  return std::lexicographical_compare(wrapped, wrapped + len, key.n.begin(), key.n.end()) ? SAR_OK
                                                                                          : SAR_RSADECERR;
}

unsigned int BehavorConCard::ImportSessionKey(unsigned int algId, const unsigned char* wrapped, unsigned int len,
                                             void** hKey) {
  if (wrapped == nullptr || len == 0 || hKey == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> key;
  unsigned int r = SAR_OK;
  CBaseObjAppBase* exchange = m_pConBase->getContainerPrvKey(0);
  // The type of exchange private key 0 chooses how the key was wrapped: an SM2 cipher blob or an
  // RSA block.
  if (dynamic_cast<CObjectKeyPrvECCBase*>(exchange) != nullptr) {
    constexpr size_t kFixed = offsetof(Struct_ECCCIPHERBLOB, Cipher);
    if (len < kFixed) return SAR_INDATALENERR;
    const auto* cipher = reinterpret_cast<const Struct_ECCCIPHERBLOB*>(wrapped);
    // CipherLen must equal the session key size and fit in the bytes after the fixed part. len >=
    // kFixed was checked first, so len - kFixed cannot wrap around.
    if (cipher->CipherLen != kSessionKeyBytes || cipher->CipherLen > len - kFixed) return SAR_INDATALENERR;
    unsigned int size = kSessionKeyBytes;
    key.assign(kSessionKeyBytes, 0);
    r = ECCDecrypt(0, cipher, key.data(), &size);
    if (r == 0 && size != kSessionKeyBytes) r = SAR_INDATAERR;
  } else {
    r = UnwrapRsa(0, wrapped, len, key);
  }
  if (r == 0) {
    void* h = NewSessionKey(algId, key, &r);
    // *hKey is written only on success. The unwrapped key is wiped on every path after the unwrap.
    if (h != nullptr) *hKey = h;
  }
  std::fill(key.begin(), key.end(), 0);
  return r;
}

unsigned int BehavorConCard::RSAExportSessionKey(unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub,
                                                 unsigned char* out, unsigned int* outLen, void** hKey) {
  if (pub == nullptr || outLen == nullptr || hKey == nullptr) return SAR_INVALIDPARAMERR;
  unsigned int r = 0;
  // A size query or a too-small buffer is answered here, before any key is made or wrapped.
  if (con_public::RsaWrapAnswered(*pub, out, outLen, &r)) return r;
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
  // The handle exists before the copy. If the copy fails, for example with SAR_BUFFER_TOO_SMALL,
  // the handle is closed so nothing leaks, and *hKey stays untouched.
  r = qk::SkfCopyOut(wrapped.data(), wrapped.size(), out, outLen);
  if (r != 0) {
    CBaseObject::CloseHandle(h);
    return r;
  }
  *hKey = h;
  return SAR_OK;
}

unsigned int BehavorConCard::ECCExportSessionKey(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                                 Struct_ECCCIPHERBLOB* cipher, void** hKey) {
  if (pub == nullptr || cipher == nullptr || hKey == nullptr) return SAR_INVALIDPARAMERR;
  alg::Bytes xy;
  if (!EccXyFromBlob(*pub, &xy) || !alg::Sm2ValidPublic(xy.data(), xy.size())) return SAR_KEYINFOTYPEERR;
  std::vector<unsigned char> session(kSessionKeyBytes);
  // The cipher is written only once the key object is there.
  alg::Bytes c(offsetof(Struct_ECCCIPHERBLOB, Cipher) + kSessionKeyBytes);
  auto* made = reinterpret_cast<Struct_ECCCIPHERBLOB*>(c.data());
  unsigned int r = SAR_FAIL;
  // If no random bytes are drawn, r stays SAR_FAIL and no key object is made.
  if (alg::RandomBytes(session.data(), session.size()))
    r = con_public::EccEncrypt(*pub, session.data(), kSessionKeyBytes, made);
  void* h = r == 0 ? NewSessionKey(algId, session, &r) : nullptr;
  std::fill(session.begin(), session.end(), 0);
  if (h == nullptr) return r;
  // c.size() bytes are written into the caller's blob: the fixed part and the session-key-sized
  // cipher.
  std::memcpy(cipher, c.data(), c.size());
  *hKey = h;
  return SAR_OK;
}

unsigned int BehavorConCard::SessionDecrypt(unsigned int symAlg, const std::vector<unsigned char>& key,
                                            const unsigned char* in, unsigned int len,
                                            std::vector<unsigned char>& out) const {
  // ECB only: the private key is enveloped block by block.
  if ((symAlg & 0xFF) != 0x01) return SAR_NOTSUPPORTYETERR;
  CUKeyBase* ukey = m_pConBase->GetUKey();
  FactoryKeySymmBase* factory = ukey != nullptr ? ukey->GetFactoryKeySymm() : nullptr;
  if (factory == nullptr || key.size() != kSessionKeyBytes) return SAR_NOTSUPPORTYETERR;
  unsigned int r = SAR_NOTSUPPORTYETERR;
  // The key object lives only for this call. It is released after one ECB decryption with a zeroed
  // parameter block.
  ObjectKeySessionBase* session = factory->Create(key.data(), symAlg, &r);
  // A failure that leaves r at 0 is still reported as an error.
  if (session == nullptr) return r != 0 ? r : SAR_NOTSUPPORTYETERR;
  session->AddRef();
  Struct_BLOCKCIPHERPARAM param{};
  out.assign(len, 0);
  unsigned int outLen = len;
  r = session->DecryptInit(param);
  if (r == 0) r = session->Decrypt(in, len, out.data(), &outLen);
  session->Release();
  // No padding is removed, so the plaintext must be as long as the input.
  if (r == 0 && outLen != len) r = SAR_INDATALENERR;
  return r;
}

// Checks an envelope before it is opened: 256-bit keys only, a cipher of one session key, and a
// valid public point. xy receives the point for OpenEnvelopedEcc.
unsigned int BehavorConCard::CheckEnvelopedEcc(const Struct_ENVELOPEDKEYBLOB* blob, alg::Bytes* xy) {
  if (blob == nullptr) return SAR_INVALIDPARAMERR;
  if (blob->ulBits != 256 || blob->PubKey.BitLen != 256) return SAR_NOTSUPPORTYETERR;
  if (blob->ECCCipherBlob.CipherLen != kSessionKeyBytes) return SAR_INDATALENERR;
  if (!EccXyFromBlob(blob->PubKey, xy) || !alg::Sm2ValidPublic(xy->data(), xy->size())) return SAR_KEYINFOTYPEERR;
  return SAR_OK;
}

unsigned int BehavorConCard::OpenEnvelopedEcc(const Struct_ENVELOPEDKEYBLOB* blob, const alg::Bytes& xy,
                                             std::vector<unsigned char>& d) {
  Secret session;
  session.v.assign(kSessionKeyBytes, 0);
  unsigned int size = kSessionKeyBytes;
  // The envelope's session key is decrypted with the container's key 1.
  unsigned int r = ECCDecrypt(1, &blob->ECCCipherBlob, session.v.data(), &size);
  if (r == 0 && size != kSessionKeyBytes) r = SAR_INDATAERR;
  // The private key field: 32 zero bytes and D encrypted, or the whole 64-byte field (D
  // right-aligned) encrypted.
  const unsigned char* field = blob->cbEncryptedPriKey;
  // The choice is made from the encrypted bytes. When bytes 0..31 are zero, only the last 32 bytes
  // are decrypted. Otherwise all 64 are.
  const bool half = Aligned(field, kField, kCoord);
  if (r == 0)
    r = half ? SessionDecrypt(blob->ulSymmAlgID, session.v, field + kField - kCoord, kCoord, d)
             : SessionDecrypt(blob->ulSymmAlgID, session.v, field, kField, d);
  if (r != 0) return r;
  // A 64-byte plaintext must hold D right-aligned. Its first 32 bytes must be zero and are then
  // cut off, leaving 32 bytes.
  if (d.size() == kField) {
    if (!Aligned(d.data(), kField, kCoord)) return SAR_INDATAERR;
    d.erase(d.begin(), d.begin() + kField - kCoord);
  }
  // D must be the private key of the public key given.
  alg::Bytes derived;
  // xy must come from CheckEnvelopedEcc on the same blob. A D that does not yield that point is
  // rejected.
  if (!alg::Sm2PublicOf(d.data(), d.size(), derived) || derived != xy) return SAR_INDATAERR;
  return SAR_OK;
}

// ---------------------------------------------------------------------------------------------
// SM2 key agreement

namespace {

// Length of the key requested from the card, and the exact length required back from it.
constexpr unsigned int kAgreedKeyBytes = 16;

// The sponsor's agreement: its temporary private key and ID until the second step uses them.
class AgreementOnCard : public ObjectAgreementECC {
 public:
  // The base object gets the container handle, the algorithm and 0. The key and ID are moved in.
  AgreementOnCard(void* hContainer, unsigned int algId, std::vector<unsigned char> r, std::vector<unsigned char> id)
      : ObjectAgreementECC(hContainer, algId, 0), m_r(std::move(r)), m_id(std::move(id)) {}
  ~AgreementOnCard() override { Forget(); }
  const std::vector<unsigned char>& R() const { return m_r; }
  const std::vector<unsigned char>& Id() const { return m_id; }
  // Wipes and empties the temporary key. GenerateKeyWithECC treats an empty key as an agreement
  // already used.
  void Forget() {
    std::fill(m_r.begin(), m_r.end(), 0);
    m_r.clear();
  }

 private:
  std::vector<unsigned char> m_r, m_id;
};

// xy is X||Y, 64 bytes. Each half goes right-aligned into its field, and the rest of the blob
// stays zero.
void ToBlob(const alg::Bytes& xy, Struct_ECCPUBLICKEYBLOB* blob) {
  std::memset(blob, 0, sizeof *blob);
  blob->BitLen = 256;
  std::memcpy(blob->XCoordinate + kField - kCoord, xy.data(), kCoord);
  std::memcpy(blob->YCoordinate + kField - kCoord, xy.data() + kCoord, kCoord);
}

// False when the blob does not give a point or the point is not a valid SM2 public key.
bool PeerXy(const Struct_ECCPUBLICKEYBLOB* blob, alg::Bytes* xy) {
  return EccXyFromBlob(*blob, xy) && alg::Sm2ValidPublic(xy->data(), xy->size());
}

}  // namespace

// Public key 0 of the container, as X||Y.
unsigned int BehavorConCardAgreement::ExchangeXy(std::vector<unsigned char>& xy) const {
  Struct_ECCPUBLICKEYBLOB blob;
  const unsigned int r = con_public::EccBlob(ConBase()->getContainerPubKey(0), &blob);
  if (r != 0) return r;
  alg::Bytes v;
  if (!EccXyFromBlob(blob, &v)) return SAR_KEYINFOTYPEERR;
  xy.assign(v.begin(), v.end());
  return SAR_OK;
}

unsigned int BehavorConCardAgreement::AgreeOnCard(const std::vector<unsigned char>& r,
                                                  const std::vector<unsigned char>& peerXy,
                                                  const std::vector<unsigned char>& peerTempXy,
                                                  const std::vector<unsigned char>& zInitiator,
                                                  const std::vector<unsigned char>& zResponder,
                                                  std::vector<unsigned char>& key) const {
  unsigned short fid = 0;
  unsigned int rc = ExchangeSm2File(&fid);
  if (rc != 0) return rc;
  // First command: the exchange private key file, the peer's public keys, then Z of the
  // initiator and of the responder. Second: the own temporary private key and the key length.
  std::vector<unsigned char> publicKeys{static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid)};
  for (const std::vector<unsigned char>* part : {&peerXy, &peerTempXy, &zInitiator, &zResponder})
    publicKeys.insert(publicKeys.end(), part->begin(), part->end());
  Secret own;
  own.v = r;
  // The requested key length follows the temporary private key as one byte.
  own.v.push_back(static_cast<unsigned char>(kAgreedKeyBytes));
  rc = KeyExchange(publicKeys, own.v, key);
  // A card answer of any length other than 16 bytes is a failure.
  if (rc == 0 && key.size() != kAgreedKeyBytes) rc = SAR_FAIL;
  return rc;
}

unsigned int BehavorConCardAgreement::GenerateAgreementDataWithECC(unsigned int algId, Struct_ECCPUBLICKEYBLOB* tempPub,
                                                                   const unsigned char* id, unsigned int idLen,
                                                                   void** hAgreement) {
  if (tempPub == nullptr || hAgreement == nullptr || (id == nullptr && idLen != 0)) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> xy;
  // The exchange key and its file are checked before a temporary key is generated, so a container
  // without them fails early.
  unsigned int r = ExchangeXy(xy);
  if (r != 0) return r;
  unsigned short fid = 0;
  r = ExchangeSm2File(&fid);
  if (r != 0) return r;
  Secret tempD;
  alg::Bytes tempXy;
  if (!alg::Sm2Generate(tempD.v, tempXy)) return SAR_FAIL;
  // The agreement object takes a copy of the temporary key. tempD wipes its own copy on return. An
  // id of null with idLen 0 gives an empty ID.
  auto* agreement = new AgreementOnCard(ConBase()->GetHandle(), algId, tempD.v,
                                       std::vector<unsigned char>(id, id + idLen));
  // One reference goes with the handle returned in *hAgreement.
  agreement->AddRef();
  ToBlob(tempXy, tempPub);
  *hAgreement = agreement->GetHandle();
  return SAR_OK;
}

unsigned int BehavorConCardAgreement::GenerateKeyWithECC(void* hAgreement, const Struct_ECCPUBLICKEYBLOB* pub,
                                                         const Struct_ECCPUBLICKEYBLOB* tempPub,
                                                         const unsigned char* id, unsigned int idLen, void** hKey) {
  if (pub == nullptr || tempPub == nullptr || hKey == nullptr || (id == nullptr && idLen != 0))
    return SAR_INVALIDPARAMERR;
  // The hold keeps the object alive while it is used here. A handle of any other object type is
  // refused.
  CObjectHold hold = CBaseObject::HoldInstanceByHandle(hAgreement);
  auto* agreement = dynamic_cast<AgreementOnCard*>(hold.get());
  if (agreement == nullptr) return SAR_INVALIDHANDLEERR;
  // The temporary key serves one agreement.
  if (agreement->R().empty()) return SAR_KEYNOTFOUNTERR;
  alg::Bytes peer, peerTemp;
  if (!PeerXy(pub, &peer) || !PeerXy(tempPub, &peerTemp)) return SAR_KEYINFOTYPEERR;
  std::vector<unsigned char> own;
  unsigned int r = ExchangeXy(own);
  if (r != 0) return r;
  alg::Bytes zSponsor, zResponder;
  // The sponsor's Z comes from its own exchange key and the ID stored at the first step. The
  // responder's Z comes from the peer key and id.
  if (!alg::Sm2Z(own.data(), own.size(), agreement->Id().data(), agreement->Id().size(), zSponsor) ||
      !alg::Sm2Z(peer.data(), peer.size(), id, idLen, zResponder))
    return SAR_INVALIDPARAMERR;
  Secret key;
  r = AgreeOnCard(agreement->R(), peer, peerTemp, zSponsor, zResponder, key.v);
  if (r != 0) return r;
  // The temporary key is wiped once the card has agreed, before the key object is made. A failed
  // NewSessionKey still uses up the agreement.
  agreement->Forget();
  // The algorithm given at the first step is used, not one passed here.
  void* h = NewSessionKey(agreement->GetAlgId(), key.v, &r);
  if (h == nullptr) return r;
  *hKey = h;
  return SAR_OK;
}

unsigned int BehavorConCardAgreement::GenerateAgreementDataAndKeyWithECC(
    unsigned int algId, const Struct_ECCPUBLICKEYBLOB* sponsorPub, const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
    Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id, unsigned int idLen, const unsigned char* sponsorId,
    unsigned int sponsorIdLen, void** hKey) {
  if (sponsorPub == nullptr || sponsorTempPub == nullptr || tempPub == nullptr || hKey == nullptr ||
      (id == nullptr && idLen != 0) || (sponsorId == nullptr && sponsorIdLen != 0))
    return SAR_INVALIDPARAMERR;
  alg::Bytes peer, peerTemp;
  if (!PeerXy(sponsorPub, &peer) || !PeerXy(sponsorTempPub, &peerTemp)) return SAR_KEYINFOTYPEERR;
  std::vector<unsigned char> own;
  unsigned int r = ExchangeXy(own);
  if (r != 0) return r;
  alg::Bytes zSponsor, zResponder;
  // The sponsor is the initiator in the Z order, so its Z comes first in AgreeOnCard's data.
  if (!alg::Sm2Z(peer.data(), peer.size(), sponsorId, sponsorIdLen, zSponsor) ||
      !alg::Sm2Z(own.data(), own.size(), id, idLen, zResponder))
    return SAR_INVALIDPARAMERR;
  Secret tempD, key;
  alg::Bytes tempXy;
  if (!alg::Sm2Generate(tempD.v, tempXy)) return SAR_FAIL;
  r = AgreeOnCard(tempD.v, peer, peerTemp, zSponsor, zResponder, key.v);
  if (r != 0) return r;
  void* h = NewSessionKey(algId, key.v, &r);
  if (h == nullptr) return r;
  // tempPub is written only when the key handle exists.
  ToBlob(tempXy, tempPub);
  *hKey = h;
  return SAR_OK;
}
