/*
 * Converts GM/T 0016 key blobs into the crypto library's key forms by cutting each big-endian
 * number out of its fixed-width field. Numbers are taken from the right end of their field. The
 * public modulus alone is looked for at either end of its field.
 */
#include "KeyBlob.h"

namespace {

// The last n bytes of a field.
alg::Bytes Tail(const BYTE* field, size_t width, size_t n) {
  // Callers keep n no larger than width; with width 256 and n 128 this yields bytes 128 to 255.
  return alg::Bytes(field + width - n, field + width);
}

bool AllZero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

size_t ModulusBytes(ULONG bits) {
  // The multiple of 16 keeps the half length k / 2 whole: 2048 bits give k 256 and prime fields of
  // 128 bytes.
  if (bits == 0 || bits % 16 != 0 || bits / 8 > MAX_RSA_MODULUS_LEN) return 0;
  return bits / 8;
}

}  // namespace

const BYTE* RsaBlobModulus(const Struct_RSAPUBLICKEYBLOB& blob, bool* clean) {
  const size_t field = sizeof blob.Modulus;
  if (blob.BitLen == 0 || blob.BitLen % 8 != 0 || blob.BitLen / 8 > field) return nullptr;
  const size_t n = blob.BitLen / 8;
  const BYTE* m = blob.Modulus;
  // With a 256-byte field and BitLen 1024, n is 128: zeros in bytes 0 to 127 mean right-aligned.
  // If n equals the field, zero bytes are tested and the number counts as right-aligned.
  const bool zeroAhead = AllZero(m, field - n);
  // Otherwise zeros in bytes 128 to 255 mean the number starts at the field's start; if neither
  // holds, clean is false and the right-aligned place is used.
  const bool fromStart = !zeroAhead && AllZero(m + n, field - n);
  if (clean != nullptr) *clean = zeroAhead || fromStart;
  return fromStart ? m : m + field - n;
}

bool RsaPublicFromBlob(const Struct_RSAPUBLICKEYBLOB& blob, alg::RsaPublicKey* key) {
  const size_t k = ModulusBytes(blob.BitLen);
  if (k == 0) return false;
  const BYTE* m = RsaBlobModulus(blob);
  key->n.assign(m, m + k);
  // The whole exponent field is taken, leading zeros included.
  key->e = Tail(blob.PublicExponent, sizeof blob.PublicExponent, sizeof blob.PublicExponent);
  return true;
}

bool RsaPrivateFromBlob(const Struct_RSAPRIVATEKEYBLOB& blob, alg::RsaPrivateKey* key) {
  const size_t k = ModulusBytes(blob.BitLen);
  if (k == 0) return false;
  const size_t h = k / 2;
  key->n = Tail(blob.Modulus, sizeof blob.Modulus, k);
  key->e = Tail(blob.PublicExponent, sizeof blob.PublicExponent, sizeof blob.PublicExponent);
  key->d = Tail(blob.PrivateExponent, sizeof blob.PrivateExponent, k);
  key->p = Tail(blob.Prime1, sizeof blob.Prime1, h);
  key->q = Tail(blob.Prime2, sizeof blob.Prime2, h);
  key->dp = Tail(blob.Prime1Exponent, sizeof blob.Prime1Exponent, h);
  key->dq = Tail(blob.Prime2Exponent, sizeof blob.Prime2Exponent, h);
  key->qinv = Tail(blob.Coefficient, sizeof blob.Coefficient, h);
  return true;
}

bool EccXyFromBlob(const Struct_ECCPUBLICKEYBLOB& blob, alg::Bytes* xy) {
  constexpr size_t kCoord = alg::kSm2Size;
  // X and Y each take kSm2Size bytes, so xy ends up 2 * kSm2Size bytes long.
  if (blob.BitLen != 8 * kCoord) return false;
  *xy = Tail(blob.XCoordinate, sizeof blob.XCoordinate, kCoord);
  const alg::Bytes y = Tail(blob.YCoordinate, sizeof blob.YCoordinate, kCoord);
  xy->insert(xy->end(), y.begin(), y.end());
  return true;
}
