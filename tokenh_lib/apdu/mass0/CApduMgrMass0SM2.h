// Family 0 SM2: key pairs the card makes into two EFs (public, kind 12: the 132 bytes of a
// Struct_ECCPUBLICKEYBLOB, BitLen little-endian; private, kind 13, never read out: the 68
// bytes of a Struct_ECCPRIVATEKEYBLOB), operations with the key of a file or with an external key, and key exchange.
// Coordinates and scalars are 32 bytes big-endian; the blobs hold them right-aligned in their
// 64-byte fields. Every operation sends through base.
#pragma once

#include <vector>

#include "skf.h"

class CApduMass0Base;

class CApduMgrMass0SM2 {
 public:
  // 80 F2 00 00 04 public fid, private fid.
  static unsigned int SM2_GenKeyPair(CApduMass0Base* base, unsigned int pubFid, unsigned int prvFid);
  // A temporary pair for the host (session keys, key agreement): made with libcrypto, as the
  // card never gives out a private key it made.
  static unsigned int SM2_GenTempKeyPair(Struct_ECCPUBLICKEYBLOB* pub, Struct_ECCPRIVATEKEYBLOB* prv);

  // 80 F4 fid Lc data / 80 F4 00 00 Lc X Y data. The answer C1 (X, Y), C3 (32), C2 becomes
  // the cipher blob; out must have room for n cipher bytes.
  static unsigned int SM2_Encrypt(CApduMass0Base* base, unsigned int fid, const unsigned char* data,
                                  unsigned int n, Struct_ECCCIPHERBLOB* out);
  static unsigned int SM2_Encrypt(CApduMass0Base* base, const Struct_ECCPUBLICKEYBLOB* pub,
                                  const unsigned char* data, unsigned int n,
                                  Struct_ECCCIPHERBLOB* out);
  // 80 F5 fid Lc C1 C3 C2 / 80 F5 00 00 Lc D C1 C3 C2: the plain data appended to out.
  static unsigned int SM2_Decrypt(CApduMass0Base* base, unsigned int fid,
                                  const Struct_ECCCIPHERBLOB* cipher, std::vector<unsigned char>& out);
  static unsigned int SM2_Decrypt(CApduMass0Base* base, const Struct_ECCPRIVATEKEYBLOB* prv,
                                  const Struct_ECCCIPHERBLOB* cipher, std::vector<unsigned char>& out);
  // 80 F6 fid Lc digest / 80 F6 00 00 Lc D digest: r and s.
  static unsigned int SM2_Sign(CApduMass0Base* base, unsigned int fid, const unsigned char* digest,
                               unsigned int n, Struct_ECCSIGNATUREBLOB* sig);
  static unsigned int SM2_Sign(CApduMass0Base* base, const Struct_ECCPRIVATEKEYBLOB* prv,
                               const unsigned char* digest, unsigned int n,
                               Struct_ECCSIGNATUREBLOB* sig);
  // 80 F7 fid Lc digest r s / 80 F7 00 00 Lc X Y r s digest. A bad signature gives the card's
  // status mapped (not 0).
  static unsigned int SM2_Verify(CApduMass0Base* base, unsigned int fid, const unsigned char* digest,
                                 unsigned int n, const Struct_ECCSIGNATUREBLOB* sig);
  static unsigned int SM2_Verify(CApduMass0Base* base, const Struct_ECCPUBLICKEYBLOB* pub,
                                 const unsigned char* digest, unsigned int n,
                                 const Struct_ECCSIGNATUREBLOB* sig);

  // A0 1E 01 00 Lc the public keys (the peer's public key and temporary public key, X Y
  // each), then A0 1E 02 00 Lc the own private value; the agreed data of the second answer
  // appended to out.
  static unsigned int ECC_KeyExchange(CApduMass0Base* base, const std::vector<unsigned char>& publicKeys,
                                      const unsigned char* privateValue, unsigned int n,
                                      std::vector<unsigned char>& out);

  // Public key file fid (132 bytes, the blob) into pub.
  static unsigned int SM2_Export(CApduMass0Base* base, unsigned int fid, Struct_ECCPUBLICKEYBLOB* pub);
  // Writes pub as its 132 blob bytes into EF fid: deleted (result ignored), CreateEF(12,
  // fid, b, c, 132), selected and written in mode 0.
  static unsigned int SM2_Import(CApduMass0Base* base, unsigned int fid, unsigned char b,
                                 unsigned char c, const Struct_ECCPUBLICKEYBLOB* pub);
  // Writes prv as its 68 blob bytes into EF fid, kind 13, the same way.
  static unsigned int SM2_ImportPrivate(CApduMass0Base* base, unsigned int fid, unsigned char b,
                                        unsigned char c, const Struct_ECCPRIVATEKEYBLOB* prv);
};
