// Keys between their GM/T 0016 blobs (big-endian numbers right-aligned in fixed fields) and
// the forms of the crypto library.
#pragma once

#include "qk_crypto.h"
#include "skf.h"

// False when the bit length is not a whole number of bytes that fits the modulus field.
bool RsaPublicFromBlob(const Struct_RSAPUBLICKEYBLOB& blob, alg::RsaPublicKey* key);
bool RsaPrivateFromBlob(const Struct_RSAPRIVATEKEYBLOB& blob, alg::RsaPrivateKey* key);
// X || Y of a 256-bit ECC public key; false for any other bit length.
bool EccXyFromBlob(const Struct_ECCPUBLICKEYBLOB& blob, alg::Bytes* xy);
