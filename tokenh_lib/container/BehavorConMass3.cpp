/*
 * Runs the private-key operations of a family-3 container in software, using key objects the
 * container already holds. Each signing, decryption or unwrapping call follows the same path: it
 * checks the call's parameters, then checks `LoggedIn`, and then finds the private key object for
 * index 0 or 1. It then checks input lengths and lets `qk::SkfSizeOnly` end the call when it
 * chooses to. Otherwise it runs the `alg::` primitive and copies the result out with
 * `qk::SkfCopyOut`. Generating or importing certificates and key pairs always answers
 * `SAR_NOTSUPPORTYETERR`, and public-key export goes to `BehavorConCard` once the login check
 * passes.
 */
#include "BehavorConMass3.h"

#include <algorithm>
#include <cstring>

#include "CObjectContainerMass3.h"
#include "CObjectKeysMass3.h"
#include "SkfGuard.h"

namespace {

// `kField` is the byte width of a coordinate field in the SKF blobs, and `kCoord` is the byte
// width of an SM2 value. Values sit right-aligned in their fields, so they start at offset `kField
// - kCoord` and the bytes before it are zero.
constexpr size_t kField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;
constexpr size_t kCoord = alg::kSm2Size;

// Zeroes the bytes the referenced buffer holds when the scope ends, on every return path. It is
// declared after its buffer, so it is destroyed before the buffer is.
struct WipeOnExit {
  alg::Bytes& b;
  ~WipeOnExit() { std::fill(b.begin(), b.end(), 0); }
};

}  // namespace

BehavorConMass3::BehavorConMass3(CObjectContainerMass3* con) : BehavorConCard(con), m_pCon(con) {}

// The password state comes from the container: `SAR_OK` once it is unlocked, otherwise
// `SAR_USER_NOT_LOGGED_IN`.
unsigned int BehavorConMass3::LoggedIn() const {
  return m_pCon->IsUnlocked() ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
}

unsigned int BehavorConMass3::ImportCert(unsigned int, const CAttributeList&, void**) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorConMass3::GenKeyPairRSA(unsigned int, const CAttributeList&, const CAttributeList&, void**,
                                            void**) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorConMass3::GenKeyPairECC(unsigned int, const CAttributeList&, const CAttributeList&, void**,
                                            void**) {
  return SAR_NOTSUPPORTYETERR;
}

// The null length is checked before login, so a null `len` gives `SAR_INVALIDPARAMERR` even while
// the container is locked.
unsigned int BehavorConMass3::ExportPublicKey(unsigned int signFlag, unsigned char* out, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  const unsigned int r = LoggedIn();
  return r != 0 ? r : BehavorConCard::ExportPublicKey(signFlag, out, len);
}

unsigned int BehavorConMass3::RSASignData(unsigned int index, const unsigned char* data, unsigned int len,
                                          unsigned char* sig, unsigned int* sigLen) {
  // Only pairs 0 and 1 exist; any other index is a parameter error, not a missing key.
  if (data == nullptr || len == 0 || sigLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  unsigned int r = LoggedIn();
  if (r != 0) return r;
  // The cast gives null both for an empty slot and for a key object of another kind; both cases
  // report `SAR_KEYNOTFOUNTERR`.
  const auto* key = dynamic_cast<const CObjectKeyPrvRSAMass3*>(m_pCon->getContainerPrvKey(index));
  if (key == nullptr) return SAR_KEYNOTFOUNTERR;
  // `k` is the signature length in bytes. For example, with k = 256, data of up to 245 bytes is
  // accepted.
  const size_t k = alg::RsaSize(key->Key().n);
  // PKCS#1 v1.5 type 1 leaves at least 11 bytes of the block to the padding.
  if (k < 11 || len > k - 11) return SAR_INDATALENERR;
  // From `k`, `sig` and `sigLen`, `SkfSizeOnly` decides whether the call ends here, and returns
  // the code it has put in `r`.
  if (qk::SkfSizeOnly(k, sig, sigLen, &r)) return r;
  alg::Bytes out;
  if (!alg::RsaSignPkcs1(key->Key(), data, len, out)) return SAR_FAIL;
  return qk::SkfCopyOut(out.data(), out.size(), sig, sigLen);
}

unsigned int BehavorConMass3::RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                         unsigned char* out, unsigned int* outLen) {
  if (in == nullptr || len == 0 || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  unsigned int r = LoggedIn();
  if (r != 0) return r;
  const auto* key = dynamic_cast<const CObjectKeyPrvRSAMass3*>(m_pCon->getContainerPrvKey(index));
  if (key == nullptr) return SAR_KEYNOTFOUNTERR;
  const size_t k = alg::RsaSize(key->Key().n);
  // The raw private operation takes exactly one block of `k` bytes.
  if (len != k) return SAR_INDATALENERR;
  if (qk::SkfSizeOnly(k, out, outLen, &r)) return r;
  alg::Bytes plain;
  WipeOnExit wipe{plain};
  // The result is the raw block with its padding still in place; `CMgrContainer::RSADecryptPKCS1`
  // removes PKCS#1 padding from it.
  if (!alg::RsaPrivateRaw(key->Key(), in, len, plain)) return SAR_RSADECERR;
  return qk::SkfCopyOut(plain.data(), plain.size(), out, outLen);
}

unsigned int BehavorConMass3::ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                                          Struct_ECCSIGNATUREBLOB* sig) {
  if (digest == nullptr || len == 0 || sig == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  const unsigned int r = LoggedIn();
  if (r != 0) return r;
  const auto* key = dynamic_cast<const CObjectKeyPrvECCMass3*>(m_pCon->getContainerPrvKey(index));
  if (key == nullptr) return SAR_KEYNOTFOUNTERR;
  // The digest must be exactly one SM2 value long. This is checked after the key lookup, so a
  // missing key is reported first.
  if (len != kCoord) return SAR_INDATALENERR;
  alg::Bytes rs;
  // `rs` holds r followed by s, each `kCoord` bytes long; any other length counts as a failure.
  if (!alg::Sm2SignDigest(key->D().data(), key->D().size(), digest, len, rs) || rs.size() != 2 * kCoord)
    return SAR_FAIL;
  // Zeroing the whole blob first leaves the leading bytes of each field zero, ahead of the
  // right-aligned r and s.
  std::memset(sig, 0, sizeof *sig);
  std::memcpy(sig->r + kField - kCoord, rs.data(), kCoord);
  std::memcpy(sig->s + kField - kCoord, rs.data() + kCoord, kCoord);
  return SAR_OK;
}

unsigned int BehavorConMass3::ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher,
                                         unsigned char* out, unsigned int* outLen) {
  if (cipher == nullptr || outLen == nullptr || index > 1) return SAR_INVALIDPARAMERR;
  unsigned int r = LoggedIn();
  if (r != 0) return r;
  const auto* key = dynamic_cast<const CObjectKeyPrvECCMass3*>(m_pCon->getContainerPrvKey(index));
  if (key == nullptr) return SAR_KEYNOTFOUNTERR;
  // An empty cipher text is rejected before any size answer is given.
  if (cipher->CipherLen == 0) return SAR_INDATALENERR;
  // The plain text is as long as the cipher text.
  if (qk::SkfSizeOnly(cipher->CipherLen, out, outLen, &r)) return r;
  alg::Sm2Cipher c;
  // This reverses the layout used when signing: only the last `kCoord` bytes of each coordinate
  // field are read.
  c.x.assign(cipher->XCoordinate + kField - kCoord, cipher->XCoordinate + kField);
  c.y.assign(cipher->YCoordinate + kField - kCoord, cipher->YCoordinate + kField);
  // The hash field is copied at its full declared size.
  c.hash.assign(cipher->HASH, cipher->HASH + sizeof cipher->HASH);
  c.cipher.assign(cipher->Cipher, cipher->Cipher + cipher->CipherLen);
  alg::Bytes plain;
  WipeOnExit wipe{plain};
  if (!alg::Sm2Decrypt(key->D().data(), key->D().size(), c, plain)) return SAR_FAIL;
  return qk::SkfCopyOut(plain.data(), plain.size(), out, outLen);
}

// `CheckWrapped` runs only when logged in, so a locked container always answers
// `SAR_USER_NOT_LOGGED_IN` first. The raw RSA block is then handed to `SessionKeyOfBlock`, which
// produces the session key bytes, and the block is wiped on return.
unsigned int BehavorConMass3::UnwrapRsa(unsigned int index, const unsigned char* wrapped, unsigned int len,
                                        std::vector<unsigned char>& key) {
  unsigned int r = LoggedIn();
  if (r == 0) r = CheckWrapped(index, wrapped, len);
  if (r != 0) return r;
  const auto* prv = dynamic_cast<const CObjectKeyPrvRSAMass3*>(m_pCon->getContainerPrvKey(index));
  if (prv == nullptr) return SAR_KEYNOTFOUNTERR;
  alg::Bytes block;
  WipeOnExit wipe{block};
  if (!alg::RsaPrivateRaw(prv->Key(), wrapped, len, block)) return SAR_RSADECERR;
  return SessionKeyOfBlock(block, key);
}
