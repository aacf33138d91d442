// Signing and decryption with the container's key pairs: RSA PKCS#1 v1.5 (hashing with
// libcrypto for the hash-and-sign mechanisms) and SM2 through the vendor mechanisms.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>

#include "module.h"

namespace kp11 {

namespace {

bool IsSignMechanism(CK_MECHANISM_TYPE m) {
  switch (m) {
    case CKM_RSA_PKCS:
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS:
    case CKM_KARVEL_SM2:
    case CKM_KARVEL_SM3_SM2:
      return true;
    default:
      return false;
  }
}

bool IsDecryptMechanism(CK_MECHANISM_TYPE m) { return m == CKM_RSA_PKCS || m == CKM_KARVEL_SM2_DECRYPT; }

// Maps the three vendor SM2 mechanisms to CKK_EC and every other mechanism, CKM_RSA_PKCS included,
// to CKK_RSA; StartOp compares the result with the key's type, so an SM2 mechanism with an RSA key
// fails with CKR_KEY_TYPE_INCONSISTENT.
CK_KEY_TYPE KeyTypeOf(CK_MECHANISM_TYPE m) {
  return m == CKM_KARVEL_SM2 || m == CKM_KARVEL_SM3_SM2 || m == CKM_KARVEL_SM2_DECRYPT ? CKK_EC : CKK_RSA;
}

// Checks a mechanism and key for an operation and starts it.
CK_RV StartOp(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE hKey, Op op) {
  Session* s = nullptr;
  Token* t = nullptr;
  // The checks run in a fixed order, and each failure returns before the session is touched, so a
  // rejected init leaves no operation behind: session, mechanism pointer, no active operation,
  // token objects loaded, mechanism offered, key handle and class, visibility, usage flag, key
  // type, parameter.
  if (CK_RV rv = GetSession(hSession, &s, &t)) return rv;
  if (mech == nullptr) return CKR_ARGUMENTS_BAD;
  if (s->op != Op::None) return CKR_OPERATION_ACTIVE;
  if (CK_RV rv = LoadObjects(t)) return rv;
  const std::vector<CK_MECHANISM_TYPE> offered = Mechanisms(*t);
  const bool known = op == Op::Sign ? IsSignMechanism(mech->mechanism) : IsDecryptMechanism(mech->mechanism);
  // A mechanism passes only when it is of the right kind for the operation and is also in the list
  // this token offers, so a known mechanism the token lacks is still CKR_MECHANISM_INVALID.
  if (!known || std::find(offered.begin(), offered.end(), mech->mechanism) == offered.end())
    return CKR_MECHANISM_INVALID;
  Object* key = t->Find(hKey);
  if (key == nullptr || (key->cls != CKO_PRIVATE_KEY && key->cls != CKO_PUBLIC_KEY))
    return CKR_KEY_HANDLE_INVALID;
  if (!Visible(*t, *key)) return CKR_USER_NOT_LOGGED_IN;
  if (!key->Flag(op == Op::Sign ? CKA_SIGN : CKA_DECRYPT)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  if (key->key.type != KeyTypeOf(mech->mechanism)) return CKR_KEY_TYPE_INCONSISTENT;
  Bytes param;
  if (mech->mechanism == CKM_KARVEL_SM3_SM2) {
    // The signer ID: its bit length must fit the 16-bit field of Z.
    if ((mech->pParameter == nullptr && mech->ulParameterLen != 0) || mech->ulParameterLen > 8191)
      return CKR_MECHANISM_PARAM_INVALID;
    if (mech->ulParameterLen != 0) {
      const auto* p = static_cast<const uint8_t*>(mech->pParameter);
      param.assign(p, p + mech->ulParameterLen);
    }
  } else if (mech->pParameter != nullptr || mech->ulParameterLen != 0) {
    return CKR_MECHANISM_PARAM_INVALID;
  }
  // EndOp runs before the new state is set, so nothing gathered by an earlier operation leaks into
  // this one.
  s->EndOp();
  s->op = op;
  s->mechanism = mech->mechanism;
  s->key = hKey;
  s->param = std::move(param);
  return CKR_OK;
}

// The operation's session, token and key; CKR_OPERATION_NOT_INITIALIZED without one.
CK_RV ActiveOp(CK_SESSION_HANDLE hSession, Op op, Session** s, Token** t, Object** key) {
  if (CK_RV rv = GetSession(hSession, s, t)) return rv;
  // Asking for a sign step while a decryption is active, or the reverse, is
  // CKR_OPERATION_NOT_INITIALIZED and leaves the other operation running.
  if ((*s)->op != op) return CKR_OPERATION_NOT_INITIALIZED;
  *key = (*t)->Find((*s)->key);
  // The key's handle is checked on every step; if it no longer resolves, the operation is ended so
  // the session can start a new one.
  if (*key == nullptr) {
    (*s)->EndOp();
    return CKR_KEY_HANDLE_INVALID;
  }
  return CKR_OK;
}

// The frame of the calls that carry on an operation: body(session, token, key) runs on the
// session's active operation of kind op; unusable arguments (bArgsBad) end the operation
// with CKR_ARGUMENTS_BAD.
template <class Body>
CK_RV OnActiveOp(CK_SESSION_HANDLE hSession, Op op, bool bArgsBad, Body&& body) {
  return Locked([&]() -> CK_RV {
    Session* s = nullptr;
    Token* t = nullptr;
    Object* key = nullptr;
    if (CK_RV rv = ActiveOp(hSession, op, &s, &t, &key)) return rv;
    // Session and operation errors from ActiveOp come first, so bad arguments end only an
    // operation that really is active; a call with bad arguments and no active operation reports
    // that instead.
    if (bArgsBad) {
      s->EndOp();
      return CKR_ARGUMENTS_BAD;
    }
    return body(s, t, key);
  });
}

// Appends n bytes at p (null when n is 0) to the input an operation gathers.
void Gather(Bytes& to, const CK_BYTE* p, CK_ULONG n) {
  // The n check keeps p + n from being formed on a null pointer when the caller passes no data.
  if (n != 0) to.insert(to.end(), p, p + n);
}

Bytes Hash(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  // An empty result stands for failure; callers treat an empty digest as an error.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) return {};
  out.resize(len);
  return out;
}

// DER DigestInfo of a hash for PKCS#1 v1.5 signatures.
Bytes DigestInfo(CK_MECHANISM_TYPE m, const Bytes& data) {
  static const uint8_t sha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  static const uint8_t sha256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  static const uint8_t sha384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
  static const uint8_t sha512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
  // SHA-256 is the default, so CKM_SHA256_RSA_PKCS takes this path without a branch of its own;
  // CKM_RSA_PKCS never reaches here.
  const uint8_t* prefix = sha256;
  size_t prefix_len = sizeof sha256;
  const EVP_MD* md = EVP_sha256();
  if (m == CKM_SHA1_RSA_PKCS) {
    prefix = sha1, prefix_len = sizeof sha1, md = EVP_sha1();
  } else if (m == CKM_SHA384_RSA_PKCS) {
    prefix = sha384, prefix_len = sizeof sha384, md = EVP_sha384();
  } else if (m == CKM_SHA512_RSA_PKCS) {
    prefix = sha512, prefix_len = sizeof sha512, md = EVP_sha512();
  }
  Bytes out(prefix, prefix + prefix_len);
  const Bytes h = Hash(md, data);
  if (h.empty()) return {};
  out.insert(out.end(), h.begin(), h.end());
  return out;
}

void Fixed32(const BIGNUM* bn, Bytes* out) {
  uint8_t buf[32];
  // Left-pads the number with zeros to exactly 32 bytes, the coordinate size of the SM2 curve.
  BN_bn2binpad(bn, buf, sizeof buf);
  out->insert(out->end(), buf, buf + sizeof buf);
}

// SM3(Z || data), Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
Bytes Sm3WithZ(const Bytes& id_in, const Bytes& point, const Bytes& data) {
  const std::string def = KARVEL_SM2_DEFAULT_ID;
  // An empty ID, whether no parameter was given or its length was zero, falls back to the default
  // signer ID.
  const Bytes id = id_in.empty() ? Bytes(def.begin(), def.end()) : id_in;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM* a = BN_new();
  BIGNUM* b = BN_new();
  BIGNUM* x = BN_new();
  BIGNUM* y = BN_new();
  Bytes z;
  // If the group or any number cannot be made or read, z stays empty and the function returns an
  // empty result, which SignNow turns into CKR_GENERAL_ERROR.
  if (group != nullptr && a != nullptr && b != nullptr && x != nullptr && y != nullptr &&
      EC_GROUP_get_curve(group, nullptr, a, b, nullptr) &&
      EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr)) {
    // ENTL worked through: the 16-byte default ID gives 128 bits, pushed as the bytes 0x00 and
    // 0x80.
    const size_t bits = id.size() * 8;
    z.push_back(static_cast<uint8_t>(bits >> 8));
    z.push_back(static_cast<uint8_t>(bits));
    z.insert(z.end(), id.begin(), id.end());
    Fixed32(a, &z);
    Fixed32(b, &z);
    Fixed32(x, &z);
    Fixed32(y, &z);
    // The first byte of the stored point is skipped, leaving the x and y bytes of the public key.
    z.insert(z.end(), point.begin() + 1, point.end());
  }
  BN_free(a);
  BN_free(b);
  BN_free(x);
  BN_free(y);
  EC_GROUP_free(group);
  if (z.empty()) return {};
  Bytes m = Hash(EVP_sm3(), z);
  if (m.empty()) return {};
  m.insert(m.end(), data.begin(), data.end());
  return Hash(EVP_sm3(), m);
}

CK_RV SignNow(Token* t, const Object& key, CK_MECHANISM_TYPE mech, const Bytes& param, const Bytes& data,
              Bytes* sig) {
  if (key.key.type == CKK_RSA) {
    const Bytes input = mech == CKM_RSA_PKCS ? data : DigestInfo(mech, data);
    const size_t k = key.key.modulus.size();
    // PKCS#1 v1.5 needs 11 bytes of overhead, so a 256-byte modulus takes at most 245 input bytes.
    // With raw CKM_RSA_PKCS the caller chose the length, so it gets CKR_DATA_LEN_RANGE; a hashed
    // input that fails comes from a failed digest or a key too small for it, so it gets
    // CKR_GENERAL_ERROR.
    if (input.empty() || input.size() + 11 > k) return mech == CKM_RSA_PKCS ? CKR_DATA_LEN_RANGE : CKR_GENERAL_ERROR;
    Bytes out(MAX_RSA_MODULUS_LEN);
    ULONG len = static_cast<ULONG>(out.size());
    Bytes in = input;
    if (CK_RV rv = MapSkf(SKF_RSASignData(key.container, in.data(), static_cast<ULONG>(in.size()), out.data(), &len), t))
      return rv;
    // The device may return fewer bytes than the modulus but never more; more would overrun the
    // zero padding below.
    if (len > k) return CKR_DEVICE_ERROR;
    // Worked case: with k = 256 and len = 255, one zero byte goes in front.
    sig->assign(k - len, 0);  // a signature shorter than the modulus gets its leading zeros back
    sig->insert(sig->end(), out.begin(), out.begin() + len);
    return CKR_OK;
  }
  // CKM_KARVEL_SM2 takes the data as an already computed digest; CKM_KARVEL_SM3_SM2 hashes it here
  // with the signer ID and the key's point.
  Bytes digest = mech == CKM_KARVEL_SM2 ? data : Sm3WithZ(param, key.key.point, data);
  // An empty digest from Sm3WithZ means the hash failed rather than the caller's data being wrong.
  if (mech == CKM_KARVEL_SM3_SM2 && digest.empty()) return CKR_GENERAL_ERROR;
  // A raw CKM_KARVEL_SM2 input of any length other than 32 bytes is the caller's length error.
  if (digest.size() != 32) return CKR_DATA_LEN_RANGE;
  ECCSIGNATUREBLOB blob{};
  if (CK_RV rv = MapSkf(SKF_ECCSignData(key.container, digest.data(), 32, &blob), t)) return rv;
  // The signature blob holds r and s in wider fields; the last 32 bytes of each are taken, giving
  // r || s of 64 bytes.
  sig->assign(blob.r + 32, blob.r + 64);
  sig->insert(sig->end(), blob.s + 32, blob.s + 64);
  return CKR_OK;
}

// RSA: the PKCS#1 v1.5 encryption block removed from the raw result.
CK_RV RsaDecrypt(Token* t, const Object& key, const Bytes& in, Bytes* plain) {
  const size_t k = key.key.modulus.size();
  // The cipher text must be exactly the modulus length, for example 256 bytes for a 2048-bit key.
  if (in.size() != k) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  Bytes raw(MAX_RSA_MODULUS_LEN * 2);
  ULONG len = static_cast<ULONG>(raw.size());
  Bytes input = in;
  if (CK_RV rv = MapSkf(SKF_RSADecrypt_CON(key.container, 0, input.data(), static_cast<ULONG>(input.size()),
                                           raw.data(), &len),
                        t))
    return rv;
  if (len > k) return CKR_DEVICE_ERROR;
  // As with signing, a short raw result is left-padded with zeros so the block has the fixed
  // layout 00 02 PS 00 M.
  Bytes em(k - len, 0);
  em.insert(em.end(), raw.begin(), raw.begin() + len);
  OPENSSL_cleanse(raw.data(), raw.size());
  size_t sep = 0;
  // k >= 11 makes em[0] and em[1] valid and is the smallest block that fits the format. sep stays
  // 0 when the header is wrong or no zero separator is found, and 0 fails the check below.
  if (k >= 11 && em[0] == 0x00 && em[1] == 0x02) {
    for (size_t i = 2; i < k; ++i) {
      if (em[i] == 0) {
        sep = i;
        break;
      }
    }
  }
  CK_RV rv = CKR_ENCRYPTED_DATA_INVALID;
  // The separator at index 10 or later means bytes 2 to 9, eight bytes, are nonzero padding; for
  // example, a separator at 9 is rejected and one at 10 yields em[11..] as the plain text.
  if (sep >= 10) {  // at least 8 bytes of padding
    plain->assign(em.begin() + sep + 1, em.end());
    rv = CKR_OK;
  }
  OPENSSL_cleanse(em.data(), em.size());
  return rv;
}

// SM2 cipher text as C1 || C3 || C2 or as its DER form, into x, y, hash and cipher.
bool ParseSm2Cipher(const Bytes& in, Bytes* x, Bytes* y, Bytes* hash, Bytes* cipher) {
  // The raw form is 1 + 32 + 32 + 32 = 97 bytes of point and check value followed by at least one
  // cipher byte, hence more than 97; anything else is tried as DER.
  if (in.size() > 97 && in[0] == 0x04) {
    x->assign(in.begin() + 1, in.begin() + 33);
    y->assign(in.begin() + 33, in.begin() + 65);
    hash->assign(in.begin() + 65, in.begin() + 97);
    cipher->assign(in.begin() + 97, in.end());
    return true;
  }
  const uint8_t* p = in.data();
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(in.size()));
  if (seq == nullptr) return false;
  // The DER must use up the whole input and hold exactly four items; trailing bytes or another
  // count fail.
  bool ok = p == in.data() + in.size() && sk_ASN1_TYPE_num(seq) == 4;
  for (int i = 0; ok && i < 4; ++i) {
    const ASN1_TYPE* item = sk_ASN1_TYPE_value(seq, i);
    const int want = i < 2 ? V_ASN1_INTEGER : V_ASN1_OCTET_STRING;
    if (item->type != want && !(i < 2 && item->type == V_ASN1_NEG_INTEGER)) {
      ok = false;
      break;
    }
    const ASN1_STRING* str = item->value.asn1_string;
    const uint8_t* d = ASN1_STRING_get0_data(str);
    Bytes v(d, d + ASN1_STRING_length(str));
    if (i < 2) {
      // Negative or oversized coordinates fail. Smaller ones are left-padded, so a 31-byte x gets
      // one zero byte in front.
      if (item->type == V_ASN1_NEG_INTEGER || v.size() > 32) {
        ok = false;
        break;
      }
      v.insert(v.begin(), 32 - v.size(), 0);
    }
    *(i == 0 ? x : i == 1 ? y : i == 2 ? hash : cipher) = std::move(v);
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  // The check value must be 32 bytes and the cipher part nonempty in the DER form too.
  return ok && hash->size() == 32 && !cipher->empty();
}

CK_RV Sm2Decrypt(Token* t, const Object& key, const Bytes& in, Bytes* plain) {
  Bytes x, y, hash, cipher;
  if (!ParseSm2Cipher(in, &x, &y, &hash, &cipher)) return CKR_ENCRYPTED_DATA_INVALID;
  // Cipher parts over 65536 bytes are refused before the blob is allocated.
  if (cipher.size() > (1u << 16)) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  // The buffer is sized for the fixed struct plus the whole cipher, so the cipher bytes can follow
  // the struct's fields in one allocation.
  Bytes blob_bytes(sizeof(ECCCIPHERBLOB) + cipher.size(), 0);
  ECCCIPHERBLOB* blob = reinterpret_cast<ECCCIPHERBLOB*>(blob_bytes.data());
  // Each coordinate goes into the last 32 bytes of its field; the zero fill of blob_bytes leaves
  // the leading bytes zero.
  memcpy(blob->XCoordinate + 32, x.data(), 32);
  memcpy(blob->YCoordinate + 32, y.data(), 32);
  memcpy(blob->HASH, hash.data(), 32);
  const ULONG clen = static_cast<ULONG>(cipher.size());
  // CipherLen and Cipher are written bytewise at their offsets within the byte buffer.
  memcpy(reinterpret_cast<uint8_t*>(blob) + offsetof(ECCCIPHERBLOB, CipherLen), &clen, sizeof clen);
  memcpy(reinterpret_cast<uint8_t*>(blob) + offsetof(ECCCIPHERBLOB, Cipher), cipher.data(), cipher.size());
  // The output gets 64 bytes of room beyond the cipher length, and a length reported above that
  // size is treated as a device error.
  Bytes out(cipher.size() + 64);
  ULONG len = static_cast<ULONG>(out.size());
  if (CK_RV rv = MapSkf(SKF_ECCDecrypt(key.container, blob, out.data(), &len), t)) return rv;
  if (len > out.size()) return CKR_DEVICE_ERROR;
  plain->assign(out.begin(), out.begin() + len);
  OPENSSL_cleanse(out.data(), out.size());
  return CKR_OK;
}

// The plain text size a caller may expect before decrypting.
CK_ULONG DecryptBound(const Object& key, CK_MECHANISM_TYPE mech, CK_ULONG in_len) {
  if (mech == CKM_RSA_PKCS) return key.key.modulus.size();
  // The SM2 raw form carries 97 bytes of overhead, so a 113-byte input gives a bound of 16; inputs
  // of 97 bytes or less report their own length.
  return in_len > 97 ? in_len - 97 : in_len;
}

// Copies the output when it fits; otherwise CKR_BUFFER_TOO_SMALL with the length needed.
CK_RV Deliver(const Bytes& out, CK_BYTE_PTR buf, CK_ULONG_PTR len) {
  // On a short buffer only the needed length is written, and the caller's buffer is left
  // untouched.
  if (*len < out.size()) {
    *len = out.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  if (!out.empty()) memcpy(buf, out.data(), out.size());
  *len = out.size();
  return CKR_OK;
}

CK_RV FinishSign(Session* s, Token* t, Object* key, const Bytes& data, CK_BYTE_PTR pSignature,
                 CK_ULONG_PTR pulSignatureLen) {
  // The size comes from the key, not from signing, so a length query (null buffer) or a short
  // buffer returns before the key is used and leaves the operation active.
  const CK_ULONG size = key->key.SignatureSize();
  if (pSignature == nullptr) {
    *pulSignatureLen = size;
    return CKR_OK;
  }
  if (*pulSignatureLen < size) {
    *pulSignatureLen = size;
    return CKR_BUFFER_TOO_SMALL;
  }
  Bytes sig;
  const CK_RV rv = SignNow(t, *key, s->mechanism, s->param, data, &sig);
  // The operation ends once signing has been tried, whether it succeeded or failed.
  s->EndOp();
  if (rv != CKR_OK) return rv;
  return Deliver(sig, pSignature, pulSignatureLen);
}

CK_RV FinishDecrypt(Session* s, Token* t, Object* key, const Bytes& in, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  // A null buffer asks only for a bound; nothing is decrypted and the operation stays active.
  if (pData == nullptr) {
    *pulDataLen = DecryptBound(*key, s->mechanism, in.size());
    return CKR_OK;
  }
  Bytes plain;
  const CK_RV rv =
      s->mechanism == CKM_RSA_PKCS ? RsaDecrypt(t, *key, in, &plain) : Sm2Decrypt(t, *key, in, &plain);
  // A failed decryption ends the operation, and the plain vector is returned empty or untouched to
  // the caller.
  if (rv != CKR_OK) {
    s->EndOp();
    return rv;
  }
  const CK_RV out = Deliver(plain, pData, pulDataLen);
  // The plain text is wiped from this local copy whatever Deliver returned.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (out != CKR_BUFFER_TOO_SMALL) s->EndOp();  // a larger buffer may try again
  return out;
}

}  // namespace

}  // namespace kp11

using namespace kp11;

extern "C" {

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  // The whole check and start run under the module lock, so two threads cannot start operations on
  // one session at once.
  return Locked([&]() -> CK_RV { return StartOp(hSession, pMechanism, hKey, Op::Sign); });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
  const bool bad = (pData == nullptr && ulDataLen != 0) || pulSignatureLen == nullptr;
  return OnActiveOp(hSession, Op::Sign, bad, [&](Session* s, Token* t, Object* key) -> CK_RV {
    // Data gathered by earlier C_SignUpdate calls comes first, followed by this call's data.
    Bytes data = s->data;
    Gather(data, pData, ulDataLen);
    return FinishSign(s, t, key, data, pSignature, pulSignatureLen);
  });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  const bool bad = pPart == nullptr && ulPartLen != 0;
  return OnActiveOp(hSession, Op::Sign, bad, [&](Session* s, Token*, Object*) -> CK_RV {
    Gather(s->data, pPart, ulPartLen);
    return CKR_OK;
  });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return OnActiveOp(hSession, Op::Sign, pulSignatureLen == nullptr,
                    [&](Session* s, Token* t, Object* key) -> CK_RV {
                      // The gathered bytes are copied before FinishSign, which calls EndOp on the
                      // session.
                      const Bytes data = s->data;
                      return FinishSign(s, t, key, data, pSignature, pulSignatureLen);
                    });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return Locked([&]() -> CK_RV { return StartOp(hSession, pMechanism, hKey, Op::Decrypt); });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  const bool bad = (pEncryptedData == nullptr && ulEncryptedDataLen != 0) || pulDataLen == nullptr;
  return OnActiveOp(hSession, Op::Decrypt, bad, [&](Session* s, Token* t, Object* key) -> CK_RV {
    // Any cipher text gathered by C_DecryptUpdate comes first, followed by this call's part.
    Bytes in = s->data;
    Gather(in, pEncryptedData, ulEncryptedDataLen);
    return FinishDecrypt(s, t, key, in, pData, pulDataLen);
  });
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                      CK_BYTE_PTR, CK_ULONG_PTR pulPartLen) {
  const bool bad = (pEncryptedPart == nullptr && ulEncryptedPartLen != 0) || pulPartLen == nullptr;
  return OnActiveOp(hSession, Op::Decrypt, bad, [&](Session* s, Token*, Object*) -> CK_RV {
    // The whole cipher text is needed: it is gathered and decrypted by C_DecryptFinal.
    Gather(s->data, pEncryptedPart, ulEncryptedPartLen);
    *pulPartLen = 0;
    return CKR_OK;
  });
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  return OnActiveOp(hSession, Op::Decrypt, pulLastPartLen == nullptr,
                    [&](Session* s, Token* t, Object* key) -> CK_RV {
                      // As in C_SignFinal, the gathered bytes are copied before FinishDecrypt may
                      // end the operation.
                      const Bytes in = s->data;
                      return FinishDecrypt(s, t, key, in, pLastPart, pulLastPartLen);
                    });
}

}  // extern "C"
