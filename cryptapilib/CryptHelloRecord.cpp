// The version-3 hello records: building, reading with every size checked, and the walk of the
// client certificate behind the ClientAuth's index fields.
#include <skf.h>

#include <climits>
#include <cstring>

#include "CAsn1Base.h"
#include "CryptHello.h"
#include "qk_crypto.h"

namespace qk {
namespace hello {

// Each marker fills 16 bytes at the start of a record. The arrays hold one more byte for the
// terminating zero, which never goes into a record because HasMarker and the builders copy exactly
// kMarkerSize bytes.
const char kServerHelloMarker[kMarkerSize + 1] = "AUTHSERVERHELLO2";
const char kClientAuthMarker[kMarkerSize + 1] = "AUTHCLIENTAUTH_2";

namespace {

// This is the largest value a 16-bit length or offset field can hold. Every size passed to Put16
// is checked against it first, since Put16 keeps only the low 16 bits.
constexpr size_t kMax16 = 0xFFFF;
// The ClientAuth record's four check bytes sit at offsets 36 to 39, between the certificate size
// field at 34 and the length field at 40.
constexpr size_t kCheckAt = 36;
constexpr size_t kCheckSize = 4;

const int kLenErr = static_cast<int>(SAR_INDATALENERR);
const int kDataErr = static_cast<int>(SAR_INDATAERR);

// Reads are little-endian, so bytes 34 12 give 0x1234. In Get32 the top byte is widened to
// uint32_t first, so shifting it by 24 cannot overflow int.
unsigned Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Writes the low 16 bits of v, low byte first. Put32 writes the low half at p and the high half at
// p+2, so Put32(p, 3) gives 03 00 00 00.
void Put16(unsigned char* p, size_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The MD5 of the record with the check bytes taken as zero; the record is not changed.
bool RecordCheck(const unsigned char* p, size_t n, unsigned char check[kCheckSize]) {
  // Three spans are hashed: bytes 0 to 35, then four zero bytes in place of the check, then
  // everything from offset 40 to n. n must be at least kCheckAt + kCheckSize, which both callers
  // ensure by requiring at least kClientAuthFixed bytes. Only the first four digest bytes are
  // kept.
  static const unsigned char kZero[kCheckSize] = {};
  alg::Hasher md5(alg::Digest::MD5);
  alg::Bytes digest;
  if (!md5.Ok() || !md5.Update(p, kCheckAt) || !md5.Update(kZero, kCheckSize) ||
      !md5.Update(p + kCheckAt + kCheckSize, n - kCheckAt - kCheckSize) || !md5.Final(digest) ||
      digest.size() < kCheckSize)
    return false;
  std::memcpy(check, digest.data(), kCheckSize);
  return true;
}

// Six numbers from the first twelve digits of a UTCTime, the year taken as 2000 + YY.
int ReadTime(const unsigned char* c, int n, unsigned out[6]) {
  // Only the first twelve characters are read, and all must be digits, so a trailing Z or anything
  // after it is ignored. Each digit pair becomes one number: year (2000 added), month, day, hour,
  // minute, second. None of them is range-checked.
  if (n < 12) return ASN1_ERR_TAG;
  for (int i = 0; i < 12; ++i)
    if (c[i] < '0' || c[i] > '9') return ASN1_ERR_TAG;
  for (int i = 0; i < 6; ++i) out[i] = (c[2 * i] - '0') * 10u + (c[2 * i + 1] - '0');
  out[0] += 2000;
  return ASN1_OK;
}

// Steps over a constructed member with the given decoder.
int Over(CAsn1Reader& r, ber_decode_fn decode) {
  // The inner reader is thrown away. Only the outer reader's advance past the member matters, and
  // the member's contents are not checked.
  CAsn1Reader inner;
  return r.Enter(decode, inner);
}

// The content without the one leading 00 octet it may have.
void StripZero(const unsigned char*& c, int& n) {
  // Drops one leading zero octet, such as an INTEGER's sign octet or a BIT STRING's unused-bits
  // count of zero. n may become zero, and callers check that where it matters.
  if (n > 0 && c[0] == 0) {
    ++c;
    --n;
  }
}

}  // namespace

// Gives false for a null pointer or fewer than kMarkerSize bytes, and compares only the marker's
// bytes, not its terminator.
bool HasMarker(const unsigned char* p, size_t n, const char* marker) {
  return p != nullptr && n >= kMarkerSize && std::memcmp(p, marker, kMarkerSize) == 0;
}

// Every offset stored in out is measured from the certificate's first byte. The tbs, serialElem,
// issuer and subject spans cover tag, length and content, while serial, modulus and signature
// point at content only. On an error, out may be partly filled.
int IndexCertificate(const unsigned char* cert, size_t n, CertIndex& out) {
  if (cert == nullptr) return ASN1_ERR_NULL_INPUT;
  // The reader takes an int length, so larger inputs are refused before the cast.
  if (n > INT_MAX) return ASN1_ERR_TOO_LONG;
  const auto at = [cert](const unsigned char* p) { return static_cast<size_t>(p - cert); };
  CAsn1Reader c;
  int total = 0;
  int rc = c.Open(ber_decode_SEQUENCE, cert, static_cast<int>(n), &total);
  if (rc) return rc;
  // The outer SEQUENCE must cover the input exactly, so trailing bytes after it are refused.
  if (static_cast<size_t>(total) != n) return ASN1_ERR_TAG;

  // The position is taken before Enter, so the recorded TBS span includes its own tag and length:
  // the whole element that the certificate signature covers.
  const unsigned char* tbsAt = c.Pos();
  CAsn1Reader tbs;
  if ((rc = c.Enter(ber_decode_SEQUENCE, tbs))) return rc;
  out.tbsOff = at(tbsAt);
  out.tbsLen = at(c.Pos()) - out.tbsOff;

  // The optional [0] version is skipped when present, and the serial number INTEGER is read next
  // either way.
  if (tbs.PeekTag() == (ASN1_TAG_CONTEXT | 0) && (rc = tbs.Skip())) return rc;
  const unsigned char* p = tbs.Pos();
  const unsigned char* content = nullptr;
  int len = 0;
  if ((rc = tbs.Next(ber_decode_INTEGER, &content, &len))) return rc;
  out.serialElemOff = at(p);
  out.serialElemLen = at(tbs.Pos()) - out.serialElemOff;
  out.serialOff = at(content);
  out.serialLen = static_cast<size_t>(len);
  // The signature algorithm inside the TBS is stepped over without being checked.
  if ((rc = Over(tbs, ber_decode_SEQUENCE))) return rc;  // signature algorithm
  p = tbs.Pos();
  if ((rc = Over(tbs, ber_decode_SEQUENCE))) return rc;
  out.issuerOff = at(p);
  out.issuerLen = at(tbs.Pos()) - out.issuerOff;

  // The validity SEQUENCE must begin with two UTCTime values; any other time type fails in Next.
  // Entering it also moves tbs past it, so the subject comes next.
  CAsn1Reader validity;
  if ((rc = tbs.Enter(ber_decode_SEQUENCE, validity)) ||
      (rc = validity.Next(ber_decode_UTCTime, &content, &len)) ||
      (rc = ReadTime(content, len, out.notBefore)) ||
      (rc = validity.Next(ber_decode_UTCTime, &content, &len)) ||
      (rc = ReadTime(content, len, out.notAfter)))
    return rc;

  p = tbs.Pos();
  if ((rc = Over(tbs, ber_decode_SEQUENCE))) return rc;
  out.subjectOff = at(p);
  out.subjectLen = at(tbs.Pos()) - out.subjectOff;

  // SubjectPublicKeyInfo: the BIT STRING holds RSAPublicKey { modulus, publicExponent }.
  CAsn1Reader spki, rsa;
  if ((rc = tbs.Enter(ber_decode_SEQUENCE, spki)) || (rc = Over(spki, ber_decode_SEQUENCE)) ||
      (rc = spki.Next(pass_bit_string, &content, &len)))
    return rc;
  // The BIT STRING content starts with the unused-bits count, which must be zero here. The
  // RSAPublicKey is read from the next byte on, and content stays a pointer into cert, so at()
  // still applies to it.
  if (len < 1 || content[0] != 0) return ASN1_ERR_TAG;
  if ((rc = rsa.Open(ber_decode_SEQUENCE, content + 1, len - 1)) ||
      (rc = rsa.Next(ber_decode_INTEGER, &content, &len)))
    return rc;
  // The sign octet is dropped so modulusLen counts only the magnitude. For example, 257 content
  // bytes with a leading 00 give 256.
  StripZero(content, len);
  if (len == 0) return ASN1_ERR_TAG;
  out.modulusOff = at(content);
  out.modulusLen = static_cast<size_t>(len);

  // Back on the outer reader: the outer signatureAlgorithm is skipped and the signature BIT STRING
  // is read. Its unused-bits octet goes through StripZero, and nothing may follow it.
  if ((rc = Over(c, ber_decode_SEQUENCE)) || (rc = c.Next(pass_bit_string, &content, &len)))
    return rc;
  StripZero(content, len);
  out.signatureOff = at(content);
  out.signatureLen = static_cast<size_t>(len);
  return c.AtEnd() ? ASN1_OK : ASN1_ERR_TAG;
}

// serverRandom and sessionId must point at kServerRandomSize and kSessionIdSize bytes. The
// little-endian header holds the version at 16, the random plus session ID size at 18, the
// algorithm at 20, zero at 22, the three sizes at 24/26/28 and the variable total at 30. The
// client random, signature and certificate follow the fixed header in that order.
int BuildServerHello(const unsigned char* serverRandom, const unsigned char* sessionId,
                     const Bytes& clientRandom, const Bytes& signature, const Bytes& cert,
                     Bytes& out) {
  const size_t r = clientRandom.size(), s = signature.size(), c = cert.size();
  const size_t variable = kServerRandomSize + kSessionIdSize + r + s + c;
  // Each part can be under kMax16 while their sum is not, so the total stored at offset 30 is
  // checked as well.
  if (r > kMax16 || s > kMax16 || c > kMax16 || variable > kMax16) return kLenErr;
  // Zero-filling first leaves every header byte that is not written explicitly as zero.
  out.assign(kServerHelloFixed, 0);
  unsigned char* h = out.data();
  std::memcpy(h, kServerHelloMarker, kMarkerSize);
  Put16(h + 16, 3);
  Put16(h + 18, kServerRandomSize + kSessionIdSize);
  Put16(h + 20, kSignAlg);
  Put16(h + 22, 0);
  Put16(h + 24, r);
  Put16(h + 26, s);
  Put16(h + 28, c);
  Put16(h + 30, variable);
  std::memcpy(h + 32, serverRandom, kServerRandomSize);
  std::memcpy(h + 52, sessionId, kSessionIdSize);
  out.insert(out.end(), clientRandom.begin(), clientRandom.end());
  out.insert(out.end(), signature.begin(), signature.end());
  out.insert(out.end(), cert.begin(), cert.end());
  // On success out holds kServerHelloFixed + r + s + c bytes.
  return 0;
}

// The views point into p and nothing is copied, so p must outlive out. out is written only after
// every check passes.
int ParseServerHello(const unsigned char* p, size_t n, ServerHelloView& out) {
  if (p == nullptr || n < kServerHelloFixed) return kLenErr;
  if (!HasMarker(p, n, kServerHelloMarker)) return kDataErr;
  // Each fixed field must hold exactly what BuildServerHello writes; any other value is a data
  // error, not a length error.
  if (Get16(p + 16) != 3 || Get16(p + 18) != kServerRandomSize + kSessionIdSize ||
      Get16(p + 20) != kSignAlg || Get16(p + 22) != 0)
    return kDataErr;
  const size_t r = Get16(p + 24), s = Get16(p + 26), c = Get16(p + 28);
  // Both the stored total and the real size must agree. For example, r 32, s 128 and c 900 require
  // n = kServerHelloFixed + 1060, and the field at 30 must equal kServerRandomSize +
  // kSessionIdSize + 1060.
  if (Get16(p + 30) != kServerRandomSize + kSessionIdSize + r + s + c ||
      n != kServerHelloFixed + r + s + c)
    return kLenErr;
  // An echoed client random comes with the server's signature over it and its certificate.
  if (r != 0 ? (s == 0 || c == 0) : (s != 0 || c != 0)) return kLenErr;
  out.serverRandom = p + 32;
  out.sessionId = p + 52;
  out.clientRandom = p + kServerHelloFixed;
  out.clientRandomLen = r;
  out.signature = out.clientRandom + r;
  out.signatureLen = s;
  out.cert = out.signature + s;
  out.certLen = c;
  return 0;
}

// The certificate is indexed first, so a certificate the walk cannot read fails before out is
// touched. serverRandom must hold serverRandomLen bytes and sessionId must hold sessionIdLen
// bytes.
int BuildClientAuth(const unsigned char* serverRandom, size_t serverRandomLen,
                    const Bytes& signature, const Bytes& cert, const unsigned char* sessionId,
                    size_t sessionIdLen, Bytes& out) {
  CertIndex ix;
  if (int rc = IndexCertificate(cert.data(), cert.size(), ix)) return rc;
  const size_t nr = serverRandomLen, s = signature.size(), c = cert.size();
  const size_t total = kClientAuthFixed + nr + s + c + 1 + sessionIdLen;
  // The field at offset 40 counts every byte after offset 42, so total - 42 must fit 16 bits. The
  // session ID's length travels in one octet, hence the 0xFF limit.
  if (nr > kMax16 || s > kMax16 || c > kMax16 || sessionIdLen > 0xFF || total - 42 > kMax16)
    return kLenErr;
  // The index fields hold offsets from the end of the fixed header, and the certificate follows
  // the server random and the signature. For example, nr 32 and s 128 give certAt 160, so a TBS at
  // certificate offset 4 is stored as 164.
  const size_t certAt = nr + s;  // payload offset of the certificate
  const size_t offsets[] = {certAt + ix.tbsOff, certAt + ix.serialOff, certAt + ix.issuerOff,
                            certAt + ix.subjectOff, certAt + ix.modulusOff,
                            certAt + ix.signatureOff};
  // Lengths are below c and already fit 16 bits, but an offset plus certAt can go past 16 bits.
  for (size_t o : offsets)
    if (o > kMax16) return kLenErr;

  out.assign(kClientAuthFixed, 0);
  unsigned char* h = out.data();
  std::memcpy(h, kClientAuthMarker, kMarkerSize);
  Put32(h + 16, 3);
  Put16(h + 20, 0);
  Put16(h + 22, nr);
  Put32(h + 24, kSignAlg);
  Put32(h + 28, 32);
  Put16(h + 32, s);
  Put16(h + 34, c);
  Put16(h + 40, total - 42);
  Put16(h + 42, ix.tbsLen);
  Put16(h + 44, certAt + ix.tbsOff);
  Put16(h + 46, ix.serialLen);
  Put16(h + 48, certAt + ix.serialOff);
  // Each time takes eight bytes, notBefore at 50 and notAfter at 58: the year as 16 bits, then
  // month, day, hour and minute one byte each, then the second as 16 bits at f+6.
  const unsigned* times[] = {ix.notBefore, ix.notAfter};
  for (int t = 0; t < 2; ++t) {
    unsigned char* f = h + 50 + 8 * t;
    Put16(f, times[t][0]);
    for (int i = 0; i < 4; ++i) f[2 + i] = static_cast<unsigned char>(times[t][1 + i]);
    Put16(f + 6, times[t][5]);
  }
  Put16(h + 66, ix.issuerLen);
  Put16(h + 68, certAt + ix.issuerOff);
  Put16(h + 70, ix.subjectLen);
  Put16(h + 72, certAt + ix.subjectOff);
  Put16(h + 74, ix.modulusLen);
  Put16(h + 76, certAt + ix.modulusOff);
  Put32(h + 78, kSignAlg);
  Put16(h + 82, ix.signatureLen);
  Put16(h + 84, certAt + ix.signatureOff);
  out.insert(out.end(), serverRandom, serverRandom + nr);
  out.insert(out.end(), signature.begin(), signature.end());
  out.insert(out.end(), cert.begin(), cert.end());
  out.push_back(static_cast<unsigned char>(sessionIdLen));
  out.insert(out.end(), sessionId, sessionId + sessionIdLen);

  // Bytes 36 to 39 are still zero from assign. The check is computed over the finished record,
  // session ID included, and then written over them.
  unsigned char check[kCheckSize];
  if (!RecordCheck(out.data(), out.size(), check)) return static_cast<int>(SAR_FAIL);
  std::memcpy(out.data() + kCheckAt, check, kCheckSize);
  return 0;
}

// The views point into p, and out is written only after every check passes.
int ParseClientAuth(const unsigned char* p, size_t n, ClientAuthView& out) {
  if (p == nullptr || n < kClientAuthFixed) return kLenErr;
  unsigned char check[kCheckSize];
  // The check is verified before any other field, so a damaged record reports kErrCheck even when
  // its marker is also wrong.
  if (!RecordCheck(p, n, check)) return static_cast<int>(SAR_FAIL);
  if (std::memcmp(check, p + kCheckAt, kCheckSize) != 0) return kErrCheck;

  if (!HasMarker(p, n, kClientAuthMarker) || Get32(p + 16) != 3 || Get16(p + 20) != 0 ||
      Get32(p + 24) != kSignAlg)
    return kDataErr;
  const size_t nr = Get16(p + 22), s = Get16(p + 32), c = Get16(p + 34);
  // The signature and certificate may not be empty, but the server random may be (nr 0).
  if (Get16(p + 40) != n - 42 || s == 0 || c == 0) return kLenErr;
  // Signature, certificate, the session ID's length octet and the session ID fill the record
  // exactly.
  const size_t sigAt = kClientAuthFixed + nr;
  const size_t idAt = sigAt + s + c;
  // The session ID must be exactly kSessionIdSize bytes, both in its length octet and in the bytes
  // left. For example, nr 32, s 128 and c 900 put idAt at kClientAuthFixed + 1060, and n must be
  // that plus 1 plus kSessionIdSize.
  if (idAt + 1 + kSessionIdSize != n || p[idAt] != kSessionIdSize) return kLenErr;
  out.serverRandom = p + kClientAuthFixed;
  out.serverRandomLen = nr;
  out.signature = p + sigAt;
  out.signatureLen = s;
  out.cert = out.signature + s;
  out.certLen = c;
  out.sessionIdLen = p[idAt];
  out.sessionId = p + idAt + 1;
  return 0;
}

}  // namespace hello
}  // namespace qk
