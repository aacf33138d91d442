/*
 * Builds block-cipher modes on top of a key object's single-block ECB calls. ECB and CBC calls go
 * through BlockMode, which buffers partial blocks in a CipherDirection, pads or unpads with PKCS#5
 * and hands whole-block runs to the mode's virtual transforms. CBC also keeps a chaining value per
 * direction. CFB and OFB calls go through StreamMode, which drives a shift register byte by byte
 * over a StreamDirection. A direction's Init resets its state before its data calls, and pending
 * bytes are committed only once output has been delivered.
 */
#include "CCipher.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "ObjectKeySymm.h"
#include "SkfGuard.h"
#include "skf.h"

// ---- CCipherBase

unsigned int CCipherBase::GetBlockLen() { return m_pKey != nullptr ? m_pKey->GetBlockLen() : 0; }

// Without a key object each forwarder fails with SAR_KEYNOTFOUNTERR and the block length is 0,
// which makes padding a no-op and unpadding fail.
unsigned int CCipherBase::EncryptECB(const unsigned char* in, CipherBytes& out) {
  return m_pKey != nullptr ? m_pKey->EncryptECB(in, out) : SAR_KEYNOTFOUNTERR;
}

unsigned int CCipherBase::DecryptECB(const unsigned char* in, CipherBytes& out) {
  return m_pKey != nullptr ? m_pKey->DecryptECB(in, out) : SAR_KEYNOTFOUNTERR;
}

unsigned int CCipherBase::KeySetup() { return m_pKey != nullptr ? m_pKey->KeySetup() : SAR_KEYNOTFOUNTERR; }

void CCipherBase::Pkcs5Padding(CipherBytes& data) {
  const unsigned int block = GetBlockLen();
  if (block == 0) return;
  // E.g. block 16: 20 bytes get 12 bytes of 12, and 32 bytes get a whole block of 16s, so some
  // padding is always added.
  const unsigned int p = block - static_cast<unsigned int>(data.size() % block);
  data.insert(data.end(), p, static_cast<unsigned char>(p));
}

// Whether data ends in a whole PKCS#5 padding of 1 to block bytes, every one of them equal
// to the padding's length.
static bool Pkcs5PaddingValid(const CipherBytes& data, unsigned int block) {
  // An empty buffer reads as length 0 and is refused; l above the size is refused before the loop
  // could index below zero.
  const size_t l = data.empty() ? 0 : data.back();
  if (l == 0 || l > block || l > data.size()) return false;
  for (size_t i = data.size() - l; i < data.size(); ++i) {
    if (data[i] != l) return false;
  }
  return true;
}

unsigned int CCipherBase::Pkcs5UnPadding(CipherBytes& data) {
  const unsigned int block = GetBlockLen();
  if (block == 0 || data.size() % block != 0 || !Pkcs5PaddingValid(data, block))
    return SAR_DECRYPTPADERR;
  // back() is the validated padding length, so this removes exactly the padding.
  data.resize(data.size() - data.back());
  return SAR_OK;
}

namespace {

using Transform = std::function<unsigned int(const CipherBytes&, CipherBytes&)>;

// room is the caller's capacity read before the transform ran; *len is set only when the bytes
// fit.
unsigned int Deliver(const CipherBytes& result, size_t room, unsigned char* out, unsigned int* len) {
  if (result.size() > room) return SAR_FAIL;  // a transform that answered more than it was given
  if (!result.empty()) std::memcpy(out, result.data(), result.size());
  *len = static_cast<unsigned int>(result.size());
  return SAR_OK;
}

// Buffering of the block modes; the transform works on whole blocks.
struct BlockMode {
  // Used only for padding; the transform passed to each call does the enciphering.
  CCipherBase& cipher;
  // The block length read when the BlockMode is built for a single call.
  unsigned int block;

  unsigned int EncryptUpdate(CipherDirection& d, const unsigned char* in, unsigned int n, unsigned char* out,
                             unsigned int* len, const Transform& multi) {
    if (len == nullptr || in == nullptr) return SAR_INVALIDPARAMERR;
    if (n == 0) return SAR_INDATALENERR;
    CipherBytes all(d.pending);
    all.insert(all.end(), in, in + n);
    // E.g. block 16, 5 pending plus 20 new bytes: 25 in all, whole is 16 and 9 stay pending.
    const size_t whole = all.size() / block * block;
    unsigned int r = SAR_OK;
    // qk::SkfSizeOnly gets the length a full run would produce; when it returns true the call ends
    // with its status in r, before any state changes.
    if (qk::SkfSizeOnly(whole, out, len, &r)) return r;
    const size_t room = *len;
    CipherBytes run(all.begin(), all.begin() + static_cast<long>(whole)), result;
    // With fewer than a block in hand the transform is skipped and nothing is written.
    if (!run.empty() && (r = multi(run, result)) != SAR_OK) return r;
    r = Deliver(result, room, out, len);
    // Pending bytes move on only after delivery succeeded, so a failed call can be repeated with
    // the same input.
    if (r == SAR_OK) d.pending.assign(all.begin() + static_cast<long>(whole), all.end());
    return r;
  }

  unsigned int EncryptFinal(CipherDirection& d, unsigned char* out, unsigned int* len, const Transform& final) {
    if (len == nullptr) return SAR_INVALIDPARAMERR;
    CipherBytes all(d.pending);
    if (d.padding) cipher.Pkcs5Padding(all);
    // Without padding, pending is always shorter than a block after EncryptUpdate, so this passes
    // only when nothing is pending.
    if (all.size() % block != 0) return SAR_INDATALENERR;
    unsigned int r = SAR_OK;
    if (qk::SkfSizeOnly(all.size(), out, len, &r)) return r;
    const size_t room = *len;
    CipherBytes result;
    if (!all.empty() && (r = final(all, result)) != SAR_OK) return r;
    r = Deliver(result, room, out, len);
    if (r == SAR_OK) d.pending.clear();
    return r;
  }

  unsigned int EncryptOnce(bool padding, const unsigned char* in, unsigned int n, unsigned char* out,
                           unsigned int* len, const Transform& once) {
    if (in == nullptr || len == nullptr) return SAR_INVALIDPARAMERR;
    if (n == 0) return SAR_INDATALENERR;
    CipherBytes all(in, in + n);
    if (padding) cipher.Pkcs5Padding(all);
    // Unlike EncryptFinal, unaligned input here without padding reports SAR_REQUEST_REFUSED.
    if (all.size() % block != 0) return SAR_REQUEST_REFUSED;
    unsigned int r = SAR_OK;
    if (qk::SkfSizeOnly(all.size(), out, len, &r)) return r;
    const size_t room = *len;
    CipherBytes result;
    if ((r = once(all, result)) != SAR_OK) return r;
    return Deliver(result, room, out, len);
  }

  // Holds back at least one byte (a whole block when the data is aligned) for Final, and
  // everything while less than the threshold has come.
  unsigned int DecryptUpdate(CipherDirection& d, const unsigned char* in, unsigned int n, unsigned char* out,
                             unsigned int* len, const Transform& multi) {
    if (len == nullptr || in == nullptr) return SAR_INVALIDPARAMERR;
    if (n == 0) return SAR_INDATALENERR;
    CipherBytes all(d.pending);
    all.insert(all.end(), in, in + n);
    // With padding, two blocks must be present before anything is released, so the last block is
    // kept back for Final to unpad.
    const size_t threshold = d.padding ? 2 * block : block;
    if (all.size() < threshold) {
      // A size query below the threshold stores nothing and reports 0.
      if (out != nullptr) d.pending = std::move(all);
      *len = 0;
      return SAR_OK;
    }
    // Keeps at least one byte back; e.g. block 16: 40 bytes release 32 and keep 8, and 32 bytes
    // release 16 and keep 16.
    const size_t runLen = (all.size() - 1) / block * block;
    unsigned int r = SAR_OK;
    if (qk::SkfSizeOnly(runLen, out, len, &r)) return r;
    const size_t room = *len;
    CipherBytes run(all.begin(), all.begin() + static_cast<long>(runLen)), result;
    if ((r = multi(run, result)) != SAR_OK) return r;
    r = Deliver(result, room, out, len);
    if (r == SAR_OK) d.pending.assign(all.begin() + static_cast<long>(runLen), all.end());
    return r;
  }

  unsigned int DecryptFinal(CipherDirection& d, unsigned char* out, unsigned int* len, const Transform& final) {
    if (len == nullptr) return SAR_INVALIDPARAMERR;
    // Pending always ends on a block boundary for well-formed input, since ciphertext comes in
    // whole blocks.
    if (d.pending.size() % block != 0) return SAR_INDATALENERR;
    unsigned int r = SAR_OK;
    // The size reported is the padded length, which is never less than what unpadding leaves.
    if (qk::SkfSizeOnly(d.pending.size(), out, len, &r)) return r;
    const size_t room = *len;
    CipherBytes result;
    if (!d.pending.empty() && (r = final(d.pending, result)) != SAR_OK) return r;
    // Unpadding runs on the decrypted bytes; a bad pad fails before anything is copied out.
    if (d.padding && (r = cipher.Pkcs5UnPadding(result)) != SAR_OK) return r;
    r = Deliver(result, room, out, len);
    if (r == SAR_OK) d.pending.clear();
    return r;
  }

  unsigned int DecryptOnce(bool padding, const unsigned char* in, unsigned int n, unsigned char* out,
                           unsigned int* len, const Transform& once) {
    if (in == nullptr || len == nullptr) return SAR_INVALIDPARAMERR;
    // Whole blocks are required here because decryption cannot pad.
    if (n == 0 || n % block != 0) return SAR_INDATALENERR;
    unsigned int r = SAR_OK;
    if (qk::SkfSizeOnly(n, out, len, &r)) return r;
    const size_t room = *len;
    CipherBytes all(in, in + n), result;
    if ((r = once(all, result)) != SAR_OK) return r;
    if (padding && (r = cipher.Pkcs5UnPadding(result)) != SAR_OK) return r;
    return Deliver(result, room, out, len);
  }
};

}  // namespace

// ---- ECB

unsigned int CCipherECB::Blocks(bool encrypt, const CipherBytes& in, CipherBytes& out) {
  const unsigned int block = GetBlockLen();
  // Each block goes through the key's single-block call with the same out, so the order of blocks
  // is kept.
  if (block == 0 || in.size() % block != 0) return SAR_INDATALENERR;
  for (size_t i = 0; i < in.size(); i += block) {
    const unsigned int r = encrypt ? EncryptECB(in.data() + i, out) : DecryptECB(in.data() + i, out);
    if (r != SAR_OK) return r;
  }
  return SAR_OK;
}

// Once, Multi and Final all run the same block loop; they stay separate virtuals so that a derived
// class can override one phase.
#define QK_ECB_TRANSFORM(name, encrypt) \
  unsigned int CCipherECB::name(const CipherBytes& in, CipherBytes& out) { return Blocks(encrypt, in, out); }
QK_ECB_TRANSFORM(ECB_Encrypt_Once, true)
QK_ECB_TRANSFORM(ECB_Encrypt_Multi, true)
QK_ECB_TRANSFORM(ECB_Encrypt_Final, true)
QK_ECB_TRANSFORM(ECB_Decrypt_Once, false)
QK_ECB_TRANSFORM(ECB_Decrypt_Multi, false)
QK_ECB_TRANSFORM(ECB_Decrypt_Final, false)
#undef QK_ECB_TRANSFORM

unsigned int CCipherECB::ECB_EncryptInit(unsigned int padding) {
  // State is reset before KeySetup, so it is cleared even when the key setup fails.
  m_enc.padding = padding != 0;
  m_enc.pending.clear();
  return KeySetup();
}

unsigned int CCipherECB::ECB_DecryptInit(unsigned int padding) {
  m_dec.padding = padding != 0;
  m_dec.pending.clear();
  return KeySetup();
}

unsigned int CCipherECB::ECB_Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.EncryptOnce(
      m_enc.padding, in, n, out, len, [this](const CipherBytes& i, CipherBytes& o) { return ECB_Encrypt_Once(i, o); });
}

unsigned int CCipherECB::ECB_EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                           unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.EncryptUpdate(
      m_enc, in, n, out, len, [this](const CipherBytes& i, CipherBytes& o) { return ECB_Encrypt_Multi(i, o); });
}

unsigned int CCipherECB::ECB_EncryptFinal(unsigned char* out, unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.EncryptFinal(
      m_enc, out, len, [this](const CipherBytes& i, CipherBytes& o) { return ECB_Encrypt_Final(i, o); });
}

unsigned int CCipherECB::ECB_Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.DecryptOnce(
      m_dec.padding, in, n, out, len, [this](const CipherBytes& i, CipherBytes& o) { return ECB_Decrypt_Once(i, o); });
}

unsigned int CCipherECB::ECB_DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                           unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.DecryptUpdate(
      m_dec, in, n, out, len, [this](const CipherBytes& i, CipherBytes& o) { return ECB_Decrypt_Multi(i, o); });
}

unsigned int CCipherECB::ECB_DecryptFinal(unsigned char* out, unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.DecryptFinal(
      m_dec, out, len, [this](const CipherBytes& i, CipherBytes& o) { return ECB_Decrypt_Final(i, o); });
}

// ---- CBC

void CCipherCBC::InitDirection(bool encrypt, const unsigned char* iv, unsigned int ivLen, unsigned int padding) {
  unsigned char* state = encrypt ? m_ivEnc : m_ivDec;
  // Both IV buffers are 32 bytes, so one sizeof serves either; e.g. an 8-byte IV leaves bytes 8 to
  // 31 zero.
  std::memset(state, 0, sizeof m_ivEnc);
  if (iv != nullptr) std::memcpy(state, iv, std::min<size_t>(ivLen, sizeof m_ivEnc));
  CipherDirection& d = encrypt ? m_enc : m_dec;
  d.padding = padding != 0;
  d.pending.clear();
}

unsigned int CCipherCBC::CBC_EncryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int padding) {
  InitDirection(true, iv, ivLen, padding);
  return KeySetup();
}

unsigned int CCipherCBC::CBC_DecryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int padding) {
  InitDirection(false, iv, ivLen, padding);
  return KeySetup();
}

unsigned int CCipherCBC::Chain(bool encrypt, const CipherBytes& in, CipherBytes& out) {
  const unsigned int block = GetBlockLen();
  // Block lengths over 32 would overrun the local chain buffers, so they are refused.
  if (block == 0 || block > sizeof m_ivEnc || in.size() % block != 0) return SAR_INDATALENERR;
  unsigned char* iv = encrypt ? m_ivEnc : m_ivDec;
  unsigned char chain[sizeof m_ivEnc];
  // Works on a copy of the chain and collects results locally, so a failing block leaves the IV
  // and out untouched.
  std::memcpy(chain, iv, block);
  CipherBytes result;
  for (size_t i = 0; i < in.size(); i += block) {
    const unsigned char* p = in.data() + i;
    CipherBytes one;
    if (encrypt) {
      unsigned char x[sizeof m_ivEnc];
      // Encryption XORs plaintext with the previous ciphertext (the IV for the first block) and
      // then chains on the new ciphertext.
      for (unsigned int j = 0; j < block; ++j) x[j] = p[j] ^ chain[j];
      const unsigned int r = EncryptECB(x, one);
      if (r != SAR_OK) return r;
      if (one.size() != block) return SAR_FAIL;
      std::memcpy(chain, one.data(), block);
    } else {
      const unsigned int r = DecryptECB(p, one);
      if (r != SAR_OK) return r;
      if (one.size() != block) return SAR_FAIL;
      // Decryption XORs the deciphered block with the previous ciphertext, then chains on the
      // current input block p.
      for (unsigned int j = 0; j < block; ++j) one[j] ^= chain[j];
      std::memcpy(chain, p, block);
    }
    result.insert(result.end(), one.begin(), one.end());
  }
  std::memcpy(iv, chain, block);  // only a whole run moves the chain on
  // out is only appended to, after the whole run succeeded.
  out.insert(out.end(), result.begin(), result.end());
  return SAR_OK;
}

// As with ECB, the three phases share one chaining routine.
#define QK_CBC_TRANSFORM(name, encrypt) \
  unsigned int CCipherCBC::name(const CipherBytes& in, CipherBytes& out) { return Chain(encrypt, in, out); }
QK_CBC_TRANSFORM(CBC_Encrypt_Once, true)
QK_CBC_TRANSFORM(CBC_Encrypt_Multi, true)
QK_CBC_TRANSFORM(CBC_Encrypt_Final, true)
QK_CBC_TRANSFORM(CBC_Decrypt_Once, false)
QK_CBC_TRANSFORM(CBC_Decrypt_Multi, false)
QK_CBC_TRANSFORM(CBC_Decrypt_Final, false)
#undef QK_CBC_TRANSFORM

unsigned int CCipherCBC::CBC_Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.EncryptOnce(
      m_enc.padding, in, n, out, len, [this](const CipherBytes& i, CipherBytes& o) { return CBC_Encrypt_Once(i, o); });
}

unsigned int CCipherCBC::CBC_EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                           unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.EncryptUpdate(
      m_enc, in, n, out, len, [this](const CipherBytes& i, CipherBytes& o) { return CBC_Encrypt_Multi(i, o); });
}

unsigned int CCipherCBC::CBC_EncryptFinal(unsigned char* out, unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.EncryptFinal(
      m_enc, out, len, [this](const CipherBytes& i, CipherBytes& o) { return CBC_Encrypt_Final(i, o); });
}

unsigned int CCipherCBC::CBC_Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.DecryptOnce(
      m_dec.padding, in, n, out, len, [this](const CipherBytes& i, CipherBytes& o) { return CBC_Decrypt_Once(i, o); });
}

unsigned int CCipherCBC::CBC_DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                           unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.DecryptUpdate(
      m_dec, in, n, out, len, [this](const CipherBytes& i, CipherBytes& o) { return CBC_Decrypt_Multi(i, o); });
}

unsigned int CCipherCBC::CBC_DecryptFinal(unsigned char* out, unsigned int* len) {
  return BlockMode{*this, GetBlockLen()}.DecryptFinal(
      m_dec, out, len, [this](const CipherBytes& i, CipherBytes& o) { return CBC_Decrypt_Final(i, o); });
}

// ---- CFB and OFB

namespace {

// CFB feeds ciphertext back into the register; OFB feeds back the key stream itself.
enum class Feedback { kCipherText, kKeyStream };

struct StreamMode {
  CCipherBase& cipher;
  Feedback feedback;

  unsigned int Init(StreamDirection& s, const unsigned char* iv, unsigned int ivLen, unsigned int feedBits,
                    unsigned int padding) {
    const unsigned int block = cipher.GetBlockLen();
    // The register is exactly one block, so the IV must match the block length.
    if (iv == nullptr || ivLen != block) return SAR_INDATALENERR;
    // Resets stream, count and held too; feedBits is stored unchecked and only validated by
    // Segment on use.
    s = StreamDirection();
    s.reg.assign(iv, iv + ivLen);
    s.feedBits = feedBits;
    s.padding = padding != 0;
    return cipher.KeySetup();
  }

  // The segment of the feedback in bytes, 0 when the width is not supported.
  unsigned int Segment(const StreamDirection& s) const {
    const unsigned int block = cipher.GetBlockLen();
    // E.g. block 16: CFB accepts 8 bits (1 byte) or 128 bits (16 bytes), so 64 gives 0; OFB
    // accepts 64 as 8 bytes.
    if (feedback == Feedback::kCipherText)
      return s.feedBits == 8 ? 1 : s.feedBits == 8 * block ? block : 0;
    return s.feedBits % 8 == 0 && s.feedBits >= 8 && s.feedBits <= 8 * block ? s.feedBits / 8 : 0;
  }

  // Runs bytes through the stream on a copy of the state; the caller commits it.
  unsigned int Run(StreamDirection& s, bool encrypt, const unsigned char* in, size_t n, CipherBytes& out) {
    const unsigned int seg = Segment(s);
    if (seg == 0) return SAR_NOTSUPPORTYETERR;
    for (size_t i = 0; i < n; ++i) {
      // When the current segment is used up, the register is enciphered and its first seg bytes
      // become the next key-stream segment.
      if (s.stream.empty()) {
        CipherBytes ks;
        const unsigned int r = cipher.EncryptECB(s.reg.data(), ks);
        if (r != SAR_OK) return r;
        if (ks.size() < seg) return SAR_FAIL;
        s.stream.assign(ks.begin(), ks.begin() + seg);
        if (feedback == Feedback::kKeyStream) {
          // OFB shifts the register left by seg bytes and appends the key-stream bytes just taken.
          s.reg.erase(s.reg.begin(), s.reg.begin() + seg);
          s.reg.insert(s.reg.end(), s.stream.begin(), s.stream.end());
        }
      }
      const unsigned char o = in[i] ^ s.stream.front();
      s.stream.erase(s.stream.begin());
      out.push_back(o);
      if (feedback == Feedback::kCipherText) {
        // CFB shifts one byte per data byte; after a whole block the register holds the last block
        // of ciphertext, which equals full-block feedback.
        s.reg.erase(s.reg.begin());
        // The ciphertext byte is the output when encrypting and the input when decrypting.
        s.reg.push_back(encrypt ? o : in[i]);
      }
    }
    // count drives the padding length in Final.
    s.count += n;
    return SAR_OK;
  }

  unsigned int Update(StreamDirection& s, bool encrypt, const unsigned char* in, unsigned int n, unsigned char* out,
                      unsigned int* len) {
    if (in == nullptr || n == 0 || len == nullptr) return SAR_INVALIDPARAMERR;
    if (Segment(s) == 0) return SAR_NOTSUPPORTYETERR;
    // Only decryption with padding holds output back, because the pad can be recognized only at
    // the end.
    const bool hold = !encrypt && s.padding;
    const unsigned int block = cipher.GetBlockLen();
    const size_t total = (hold ? s.held.size() : 0) + n;
    // E.g. block 16, 16 held plus 10 new: total 26, kept 16, and 10 are released.
    const size_t kept = hold ? std::min<size_t>(block, total) : 0;
    unsigned int r = SAR_OK;
    if (qk::SkfSizeOnly(total - kept, out, len, &r)) return r;
    StreamDirection next = s;
    // produced starts with the held output, so the oldest bytes are released first and the newest
    // block is kept.
    CipherBytes produced = hold ? next.held : CipherBytes();
    if ((r = Run(next, encrypt, in, n, produced)) != SAR_OK) return r;
    next.held.assign(produced.end() - static_cast<long>(kept), produced.end());
    produced.resize(produced.size() - kept);
    // The size check above passed, so *len is already known to cover total - kept.
    r = Deliver(produced, *len, out, len);
    // The new state is committed only after delivery, so a failed or size-only call leaves s as it
    // was.
    if (r == SAR_OK) s = std::move(next);
    return r;
  }

  unsigned int Final(StreamDirection& s, bool encrypt, unsigned char* out, unsigned int* len) {
    if (len == nullptr) return SAR_INVALIDPARAMERR;
    const unsigned int block = cipher.GetBlockLen();
    StreamDirection next = s;
    CipherBytes result;
    unsigned int r = SAR_OK;
    if (s.padding && encrypt) {
      if (Segment(s) == 0) return SAR_NOTSUPPORTYETERR;
      // E.g. block 16: 20 bytes processed gives 12 bytes of 12, and 32 gives a whole block of 16s,
      // matching Pkcs5Padding.
      const unsigned int p = block - static_cast<unsigned int>(s.count % block);
      const CipherBytes pad(p, static_cast<unsigned char>(p));
      if (qk::SkfSizeOnly(p, out, len, &r)) return r;
      if ((r = Run(next, true, pad.data(), pad.size(), result)) != SAR_OK) return r;
    } else if (s.padding) {
      result = s.held;
      // held is at most one block here, so it must end in a whole valid pad.
      if (!Pkcs5PaddingValid(result, block)) return SAR_DECRYPTPADERR;
      result.resize(result.size() - result.back());
      if (qk::SkfSizeOnly(result.size(), out, len, &r)) return r;
    } else if (out == nullptr) {
      *len = 0;
      return SAR_OK;
    }
    // Without padding there is no output; with a real buffer this still reports 0 and resets
    // count.
    r = Deliver(result, *len, out, len);
    if (r == SAR_OK) {
      // held and count restart for the next message, while the register and key stream carry on
      // until the next Init.
      next.held.clear();
      next.count = 0;
      s = std::move(next);
    }
    return r;
  }

  // Update and Final in one call.
  unsigned int Once(StreamDirection& s, bool encrypt, const unsigned char* in, unsigned int n, unsigned char* out,
                    unsigned int* len) {
    if (in == nullptr || n == 0 || len == nullptr) return SAR_INVALIDPARAMERR;
    StreamDirection work = s;
    // Room for Update's output plus Final's padding block.
    CipherBytes all(n + 2 * cipher.GetBlockLen());
    unsigned int first = static_cast<unsigned int>(all.size());
    unsigned int r = Update(work, encrypt, in, n, all.data(), &first);
    if (r != SAR_OK) return r;
    unsigned int second = static_cast<unsigned int>(all.size() - first);
    if ((r = Final(work, encrypt, all.data() + first, &second)) != SAR_OK) return r;
    all.resize(first + second);
    // The size query comes after the work is done on the copy, so it reports the exact length but
    // commits nothing.
    if (qk::SkfSizeOnly(all.size(), out, len, &r)) return r;
    r = Deliver(all, *len, out, len);
    // Commits the state that Update and Final built on the copy only after the whole output has
    // been delivered.
    if (r == SAR_OK) s = std::move(work);
    return r;
  }
};

}  // namespace

// Each generated function builds a StreamMode with the given feedback over that class's direction
// state.
#define QK_STREAM_MODE(Class, P, fb)                                                                              \
  unsigned int Class::P##_EncryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int feedBits,       \
                                      unsigned int padding) {                                                   \
    return StreamMode{*this, fb}.Init(m_enc, iv, ivLen, feedBits, padding);                                     \
  }                                                                                                             \
  unsigned int Class::P##_DecryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int feedBits,       \
                                      unsigned int padding) {                                                   \
    return StreamMode{*this, fb}.Init(m_dec, iv, ivLen, feedBits, padding);                                     \
  }                                                                                                             \
  unsigned int Class::P##_Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) { \
    return StreamMode{*this, fb}.Once(m_enc, true, in, n, out, len);                                            \
  }                                                                                                             \
  unsigned int Class::P##_EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,            \
                                        unsigned int* len) {                                                    \
    return StreamMode{*this, fb}.Update(m_enc, true, in, n, out, len);                                          \
  }                                                                                                             \
  unsigned int Class::P##_EncryptFinal(unsigned char* out, unsigned int* len) {                                 \
    return StreamMode{*this, fb}.Final(m_enc, true, out, len);                                                  \
  }                                                                                                             \
  unsigned int Class::P##_Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) { \
    return StreamMode{*this, fb}.Once(m_dec, false, in, n, out, len);                                           \
  }                                                                                                             \
  unsigned int Class::P##_DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,            \
                                        unsigned int* len) {                                                    \
    return StreamMode{*this, fb}.Update(m_dec, false, in, n, out, len);                                         \
  }                                                                                                             \
  unsigned int Class::P##_DecryptFinal(unsigned char* out, unsigned int* len) {                                 \
    return StreamMode{*this, fb}.Final(m_dec, false, out, len);                                                 \
  }

// CFB uses ciphertext feedback and OFB uses key-stream feedback; all else is shared.
QK_STREAM_MODE(CCipherCFB, CFB, Feedback::kCipherText)
QK_STREAM_MODE(CCipherOFB, OFB, Feedback::kKeyStream)
#undef QK_STREAM_MODE
