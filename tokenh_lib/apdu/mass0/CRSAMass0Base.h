// Family 0 RSA: key pairs the card makes into two EFs (public, private) of the current DF, a
// temporary pair read back in parts, raw public and private operations by file, and the
// public key file format. Numbers are big-endian. Every operation sends through base.
//
// RSA public key file (kind 10): C1 06 C0 08 13 00 00 02; C1 81 00 (1024 bits) or C1 01 01
// (2048 bits) and the modulus; C1 05 00 and the public exponent as 4 bytes.
#pragma once

#include <vector>

#include "skf.h"

class CApduMass0Base;

class CRSAMass0Base {
 public:
  // 80 B6 00 00 04 public fid, private fid: a new pair into the two files.
  static unsigned int RSA_GenKeyPair(CApduMass0Base* base, unsigned int pubFid, unsigned int prvFid);
  // A temporary pair: 80 B6 01..05 00 with P2 = 0 (1024 bits) or 1 (2048 bits); part 01
  // makes the pair and answers n, 02 d, 03 p and q, 04 dp and dq, 05 qinv. pub gets the
  // modulus and exponent 65537; prv (may be null) every component.
  static unsigned int RSA_GenKeyPair(CApduMass0Base* base, unsigned int bits,
                                     Struct_RSAPUBLICKEYBLOB* pub, Struct_RSAPRIVATEKEYBLOB* prv);

  // 80 BA fid Lc data (Lc 00 for 256 bytes): the public operation with the key of EF fid on a
  // bits/8-byte block; the answer appended to out.
  static unsigned int RSA_Encrypt(CApduMass0Base* base, unsigned int bits, unsigned int fid,
                                  const unsigned char* data, unsigned int n,
                                  std::vector<unsigned char>& out);
  // 80 B8 fid 80 and 128 bytes / 80 B8 fid 00 and 256 bytes: the private operation.
  static unsigned int RSA_Decrypt_1024(CApduMass0Base* base, unsigned int fid,
                                       const unsigned char* data, unsigned int n,
                                       std::vector<unsigned char>& out);
  static unsigned int RSA_Decrypt_2048(CApduMass0Base* base, unsigned int fid,
                                       const unsigned char* data, unsigned int n,
                                       std::vector<unsigned char>& out);
  // Not provided by the card: SAR_NOTSUPPORTYETERR.
  static unsigned int RSA_Decrypt(CApduMass0Base* base, unsigned int fid,
                                  const unsigned char* data, unsigned int n,
                                  std::vector<unsigned char>& out);

  // PKCS #1 v1.5 signature: type 1 padding around hash, then the private operation of EF fid.
  static unsigned int RSA_Sign(CApduMass0Base* base, unsigned int bits, unsigned int fid,
                               const unsigned char* hash, unsigned int len,
                               std::vector<unsigned char>& sig);
  // The public operation of EF fid on sig, the padding checked and compared with hash
  // (SAR_FAIL when they differ).
  static unsigned int RSA_Verify(CApduMass0Base* base, unsigned int bits, unsigned int fid,
                                 const unsigned char* hash, unsigned int len,
                                 const unsigned char* sig, unsigned int sigLen);

  // The public key file bytes of pub. 1024 and 2048 bits only, and an exponent the card holds
  // (odd, at least 3, at most 4 bytes); else SAR_INVALIDPARAMERR.
  static unsigned int EncodePublicFile(const Struct_RSAPUBLICKEYBLOB* pub,
                                       std::vector<unsigned char>& file);
  // The blob from public key file bytes (SAR_INDATAERR when they are not one).
  static unsigned int DecodePublicFile(const std::vector<unsigned char>& file,
                                       Struct_RSAPUBLICKEYBLOB* pub);
  // Writes pub into EF fid: deleted (result ignored), created CreateEF(10, fid, b, c, size),
  // selected and written in mode 0. Refusals of EncodePublicFile before anything is sent.
  static unsigned int RSA_Import(CApduMass0Base* base, unsigned int fid, unsigned char b,
                                 unsigned char c, const Struct_RSAPUBLICKEYBLOB* pub);
  // Writes a private key into EF fid (kind 11): n, e, d, p, q, dp, dq, qinv, each as a 2-byte
  // big-endian length and its bytes. 1024 and 2048 bits only.
  static unsigned int RSA_ImportPrivate(CApduMass0Base* base, unsigned int fid, unsigned char b,
                                        unsigned char c, const Struct_RSAPRIVATEKEYBLOB* prv);
  // Reads the public key file fid whole into pub.
  static unsigned int RSA_Export(CApduMass0Base* base, unsigned int fid, Struct_RSAPUBLICKEYBLOB* pub);
};
