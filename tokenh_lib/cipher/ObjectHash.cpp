/*
 * Computes SHA-1, SHA-256 or SM3 digests in the middleware with alg::Hasher. FactoryHashSoft maps
 * the SGD id and, for SM3 with a signer's public key, first hashes the signer's Z value so that
 * the data is digested after it. BehavorHashSoft then accepts any number of updates followed by
 * one Digest or DigestFinal, after which it is done. Size queries are answered by SkfSizeOnly
 * before any data is consumed or the object is finished.
 */
#include "ObjectHash.h"

#include "FactoryHash.h"
#include "KeyBlob.h"
#include "SkfGuard.h"
#include "skf.h"

BehavorHashSoft::BehavorHashSoft(alg::Digest digest, const alg::Bytes& prefix)
    : m_digest(digest), m_hasher(std::make_unique<alg::Hasher>(digest)) {
  // A hasher that failed to start or to take the prefix marks the object done at once, so every
  // later call answers SAR_FAIL instead of producing a wrong digest.
  if (!m_hasher->Ok() || !m_hasher->Update(prefix.data(), prefix.size())) m_done = true;
}

namespace {

unsigned int Finish(alg::Hasher& hasher, unsigned char* out, unsigned int* outLen) {
  alg::Bytes digest;
  if (!hasher.Final(digest)) return SAR_FAIL;
  return qk::SkfCopyOut(digest.data(), digest.size(), out, outLen);
}

}  // namespace

unsigned int BehavorHashSoft::Digest(const unsigned char* data, unsigned int len, unsigned char* out,
                                     unsigned int* outLen) {
  if ((data == nullptr && len != 0) || outLen == nullptr) return SAR_INVALIDPARAMERR;
  if (m_done) return SAR_FAIL;
  unsigned int r = SAR_OK;
  // When SkfSizeOnly has already answered (a size query or a too-small buffer), r is returned and
  // nothing is hashed, so the caller can retry with a proper buffer.
  if (qk::SkfSizeOnly(alg::DigestSize(m_digest), out, outLen, &r)) return r;
  // Set before the update, so a failed update also finishes the object.
  m_done = true;
  if (!m_hasher->Update(data, len)) return SAR_FAIL;
  return Finish(*m_hasher, out, outLen);
}

unsigned int BehavorHashSoft::DigestUpdate(const unsigned char* data, unsigned int len) {
  if (data == nullptr && len != 0) return SAR_INVALIDPARAMERR;
  if (m_done) return SAR_FAIL;
  return m_hasher->Update(data, len) ? SAR_OK : SAR_FAIL;
}

unsigned int BehavorHashSoft::DigestFinal(unsigned char* out, unsigned int* outLen) {
  if (outLen == nullptr) return SAR_INVALIDPARAMERR;
  if (m_done) return SAR_FAIL;
  unsigned int r = SAR_OK;
  if (qk::SkfSizeOnly(alg::DigestSize(m_digest), out, outLen, &r)) return r;
  m_done = true;
  return Finish(*m_hasher, out, outLen);
}

ObjectHashBase* FactoryHashSoft::Create(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                        const unsigned char* id, unsigned int idLen, unsigned int* result) {
  alg::Digest digest;
  switch (algId) {
    case SGD_SM3: digest = alg::Digest::SM3; break;
    case SGD_SHA1: digest = alg::Digest::SHA1; break;
    case SGD_SHA256: digest = alg::Digest::SHA256; break;
    default:
      if (result != nullptr) *result = SAR_NOTSUPPORTYETERR;
      return nullptr;
  }
  alg::Bytes prefix;
  if (pub != nullptr) {
    // Z of the signer: SM3 only, over a 256-bit key and the ID (the default ID when none).
    alg::Bytes xy;
    // The ID's bit length, idLen*8, must fit in 16 bits: 8191*8 = 65528. A null id is allowed only
    // together with a zero length.
    if (algId != SGD_SM3 || !EccXyFromBlob(*pub, &xy) || (id == nullptr && idLen != 0) || idLen > 8191) {
      if (result != nullptr) *result = SAR_INVALIDPARAMERR;
      return nullptr;
    }
    // A zero idLen selects the default ID, even when id is non-null.
    const unsigned char* signer = idLen != 0 ? id : alg::kSm2DefaultId;
    const size_t signerLen = idLen != 0 ? idLen : sizeof alg::kSm2DefaultId;
    if (!alg::Sm2Z(xy.data(), xy.size(), signer, signerLen, prefix)) {
      if (result != nullptr) *result = SAR_INVALIDPARAMERR;
      return nullptr;
    }
  }
  return new ObjectHashBase(std::make_unique<BehavorHashSoft>(digest, prefix));
}
