// Keys between their GM/T 0016 blobs (big-endian numbers right-aligned in fixed fields, a
// public modulus possibly from the start of its field) and the forms of the crypto library.
#pragma once

#include "qk_crypto.h"
#include "skf.h"

// Where the BitLen / 8 bytes of a public key blob's modulus start: right-aligned in the 256-byte
// field, or at the start of the field (zeros after it, nonzero bytes ahead of the right-aligned
// place), as a key hands back the modulus of a pair it generated. Null when the bit length is
// not a whole number of bytes that fits the field. clean (may be null): every byte of the field
// outside the number is zero.
const BYTE* RsaBlobModulus(const Struct_RSAPUBLICKEYBLOB& blob, bool* clean = nullptr);

// False when the bit length is not a whole number of bytes that fits the modulus field.
bool RsaPublicFromBlob(const Struct_RSAPUBLICKEYBLOB& blob, alg::RsaPublicKey* key);
bool RsaPrivateFromBlob(const Struct_RSAPRIVATEKEYBLOB& blob, alg::RsaPrivateKey* key);
// X || Y of a 256-bit ECC public key; false for any other bit length.
bool EccXyFromBlob(const Struct_ECCPUBLICKEYBLOB& blob, alg::Bytes* xy);
