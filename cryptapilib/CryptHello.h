// The binary version-3 records of the hello authentication (not installed): the server's
// answer and the client's proof, their layout, and the reading of the client certificate
// that the proof's index fields describe. Nothing here talks to a key.
//
// ServerHello (16-bit numbers little-endian):
//   0 "AUTHSERVERHELLO2" | 16 version 3 | 18 36 | 20 signature algorithm 6 | 22 0 |
//   24 R | 26 S | 28 C | 30 36 + R + S + C | 32 server random (20) | 52 session ID (16) |
//   68 client random (R) | server signature over it (S) | server signature certificate (C)
// ClientAuth (numbers little-endian; a payload offset counts from byte 86):
//   0 "AUTHCLIENTAUTH_2" | 16 version 3 (32 bits) | 20 0 | 22 N | 24 6 (32) | 28 32 (32) |
//   32 S | 34 C | 36 first four bytes of the MD5 of the record taken with these four zero |
//   40 size after byte 42 | 42..85 index fields of the certificate (see CertIndex) |
//   86 server random (N) | signature (S) | certificate (C) | L (1 byte) | session ID (L)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qk {
namespace hello {

typedef std::vector<unsigned char> Bytes;

constexpr size_t kMarkerSize = 16;
extern const char kServerHelloMarker[kMarkerSize + 1];  // "AUTHSERVERHELLO2"
extern const char kClientAuthMarker[kMarkerSize + 1];   // "AUTHCLIENTAUTH_2"

constexpr size_t kClientRandomSize = 20;
constexpr size_t kServerRandomSize = 20;
constexpr size_t kSessionIdSize = 16;
constexpr size_t kServerHelloFixed = 68;  // header, server random and session ID
constexpr size_t kClientAuthFixed = 86;   // header and index fields
constexpr uint32_t kSignAlg = 6;          // RSA with SHA-1

// Result of a record whose check bytes do not match (and of a message that does not belong
// to the exchange the context is in).
constexpr int kErrCheck = 10;

// True when the n bytes at p begin with the marker.
bool HasMarker(const unsigned char* p, size_t n, const char* marker);

// The fields of the client's signature certificate that the ClientAuth indexes, as offsets
// into the certificate's DER and lengths, and its validity as numbers.
struct CertIndex {
  size_t tbsOff = 0, tbsLen = 0;                // TBSCertificate element
  size_t serialElemOff = 0, serialElemLen = 0;  // serialNumber INTEGER element
  size_t serialOff = 0, serialLen = 0;          // its content
  size_t issuerOff = 0, issuerLen = 0;          // issuer Name element
  size_t subjectOff = 0, subjectLen = 0;        // subject Name element
  size_t modulusOff = 0, modulusLen = 0;        // RSA modulus without a leading 00
  size_t signatureOff = 0, signatureLen = 0;    // signatureValue without a leading 00
  // year (2000 + YY), month, day, hour, minute, second
  unsigned notBefore[6] = {}, notAfter[6] = {};
};

// Walks a DER certificate (exactly n bytes, RSA key, UTCTime validity) with the codec's
// decoders; 0 or the codec's code.
int IndexCertificate(const unsigned char* cert, size_t n, CertIndex& out);

// A version-3 ServerHello read in place (pointers into the message).
struct ServerHelloView {
  const unsigned char* serverRandom = nullptr;  // kServerRandomSize bytes
  const unsigned char* sessionId = nullptr;     // kSessionIdSize bytes
  const unsigned char* clientRandom = nullptr;
  size_t clientRandomLen = 0;
  const unsigned char* signature = nullptr;
  size_t signatureLen = 0;
  const unsigned char* cert = nullptr;
  size_t certLen = 0;
};

// Builds a ServerHello; SAR_INDATALENERR when the variable fields do not fit the 16-bit sizes.
int BuildServerHello(const unsigned char* serverRandom, const unsigned char* sessionId,
                     const Bytes& clientRandom, const Bytes& signature, const Bytes& cert,
                     Bytes& out);
// Reads a ServerHello of exactly n bytes: every size checked against n before anything is
// read (SAR_INDATALENERR), fixed fields as written (SAR_INDATAERR); when it echoes a client
// random it carries a signature and a certificate.
int ParseServerHello(const unsigned char* p, size_t n, ServerHelloView& out);

// A version-3 ClientAuth read in place.
struct ClientAuthView {
  const unsigned char* serverRandom = nullptr;
  size_t serverRandomLen = 0;
  const unsigned char* signature = nullptr;
  size_t signatureLen = 0;
  const unsigned char* cert = nullptr;
  size_t certLen = 0;
  const unsigned char* sessionId = nullptr;
  size_t sessionIdLen = 0;
};

// Builds a ClientAuth (index fields from the certificate, check bytes last); the codec's code
// when the certificate cannot be walked, SAR_INDATALENERR when something does not fit.
int BuildClientAuth(const unsigned char* serverRandom, size_t serverRandomLen,
                    const Bytes& signature, const Bytes& cert, const unsigned char* sessionId,
                    size_t sessionIdLen, Bytes& out);
// Reads a ClientAuth of exactly n bytes: the check bytes first (kErrCheck), then every size
// against n (SAR_INDATALENERR) and the fixed fields (SAR_INDATAERR).
int ParseClientAuth(const unsigned char* p, size_t n, ClientAuthView& out);

}  // namespace hello
}  // namespace qk
