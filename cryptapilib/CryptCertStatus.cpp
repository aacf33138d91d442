// Crypt_GetCertStatus: a certificate checked against the deployment's CA certificate and the
// current time, and the SNTP client that gives the time.
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CAsn1CertX509.h"
#include "CryptInternal.h"
#include "qk_crypto.h"

using qk::crypt::Guard;
using qk::crypt::TraceExit;

namespace {

constexpr char kDefaultCaFile[] = "/etc/quirno/ca.der";
constexpr int kNtpPort = 123;
// Seconds from 1900-01-01 (NTP) to 1970-01-01 (Unix).
constexpr uint32_t kNtpToUnix = 2208988800u;
// Result when there is no CA certificate or it has no RSA modulus.
constexpr int kNoCaKey = -1;

constexpr DWORD kStatusGood = 0;
constexpr DWORD kStatusValidity = 5;
constexpr DWORD kStatusSignature = 63;

// Reads the whole file; false when it cannot be read or is empty.
bool ReadFile(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !out.empty();
}

// The CA certificate of the deployment: the file QUIRNO_CA_FILE names, else the default one.
bool ReadCaCertificate(std::vector<unsigned char>& out) {
  const char* env = std::getenv("QUIRNO_CA_FILE");
  return ReadFile(env != nullptr && *env != '\0' ? env : kDefaultCaFile, out);
}

// The DER DigestInfo prefix and digest of an RSA signature algorithm (content octets of its
// OID); false for an algorithm this check does not know.
bool DigestOfSignatureAlg(const CAsn1ObjectIdentifier& oid, alg::Digest* digest,
                          std::vector<unsigned char>* prefix) {
  struct Entry {
    const char* oid;  // 1.2.840.113549.1.1.x
    alg::Digest digest;
    const char* prefix;
    size_t prefixLen;
  };
  static const Entry kEntries[] = {
      {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05", alg::Digest::SHA1,
       "\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14", 15},
      {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", alg::Digest::SHA256,
       "\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19},
      {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C", alg::Digest::SHA384,
       "\x30\x41\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19},
      {"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D", alg::Digest::SHA512,
       "\x30\x51\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40", 19},
  };
  for (const Entry& e : kEntries) {
    if (oid.Size() == 9 && std::memcmp(oid.Data(), e.oid, 9) == 0) {
      *digest = e.digest;
      prefix->assign(e.prefix, e.prefix + e.prefixLen);
      return true;
    }
  }
  return false;
}

// Whether the certificate's signature is the CA key's PKCS#1 v1.5 signature of its
// TBSCertificate (the bytes as they stand in the certificate) with the certificate's own
// signature algorithm: the whole block is compared, padding and DigestInfo included.
bool SignatureVerifies(const CAsn1CertX509& cert, const unsigned char* pbCert, int cbCert,
                       const alg::RsaPublicKey& caKey) {
  alg::Digest digest;
  std::vector<unsigned char> block;
  if (!DigestOfSignatureAlg(cert.m_signatureAlgorithm.m_algorithm, &digest, &block)) return false;
  CAsn1Reader outer;
  const unsigned char* tbs = nullptr;
  int tbsLen = 0;
  if (outer.Open(ber_decode_SEQUENCE, pbCert, cbCert) || outer.Skip(&tbs, &tbsLen)) return false;
  alg::Bytes hash;
  if (!alg::Hash(digest, tbs, static_cast<size_t>(tbsLen), hash)) return false;
  block.insert(block.end(), hash.begin(), hash.end());

  const size_t k = alg::RsaSize(caKey.n);
  const unsigned char* sig = cert.m_signatureValue.Data();
  size_t sigLen = static_cast<size_t>(cert.m_signatureValue.Size());
  // The unused-bits octet must be 0; the signature is then exactly k bytes.
  if (sigLen == 0 || sig[0] != 0) return false;
  ++sig;
  --sigLen;
  if (sigLen != k || k < block.size() + 11) return false;
  alg::Bytes em;
  if (!alg::RsaPublicRaw(caKey, sig, sigLen, em) || em.size() != k) return false;
  // 00 01 FF..FF 00 DigestInfo
  std::vector<unsigned char> want(k, 0xFF);
  want[0] = 0x00;
  want[1] = 0x01;
  want[k - block.size() - 1] = 0x00;
  std::memcpy(&want[k - block.size()], block.data(), block.size());
  return std::memcmp(em.data(), want.data(), k) == 0;
}

// Now, from the time server QUIRNO_NTP_HOST names, else (unset, empty, or no answer) the
// system clock.
time_t CurrentTime() {
  const char* host = std::getenv("QUIRNO_NTP_HOST");
  if (host != nullptr && *host != '\0') {
    time_t t = 0;
    if (qk::crypt::ntp_gettime(host, kNtpPort, &t) == 48) return t;
  }
  return std::time(nullptr);
}

int GetCertStatus(BYTE* pbCert, DWORD cbCert, DWORD dwFlags, DWORD* pdwStatus) {
  if (dwFlags != 1) return CRYPT_ERR_UNSUPPORTED;
  if (pdwStatus == nullptr || pbCert == nullptr) return CRYPT_ERR_NULL_ARG;
  if (cbCert > 0x7FFFFFFFu) return static_cast<int>(SAR_INDATALENERR);
  const int len = static_cast<int>(cbCert);
  CAsn1CertX509 cert;
  if (int r = cert.Set(pbCert, len)) return r;

  std::vector<unsigned char> caDer;
  if (!ReadCaCertificate(caDer)) return kNoCaKey;
  CAsn1CertX509 ca;
  RSAPUBLICKEYBLOB caBlob;
  std::memset(&caBlob, 0, sizeof caBlob);
  if (ca.Set(caDer.data(), static_cast<int>(caDer.size())) || ca.Export(&caBlob)) return kNoCaKey;
  const size_t k = caBlob.BitLen / 8;
  alg::RsaPublicKey caKey{
      alg::Bytes(caBlob.Modulus + sizeof caBlob.Modulus - k, caBlob.Modulus + sizeof caBlob.Modulus),
      alg::Bytes(caBlob.PublicExponent, caBlob.PublicExponent + sizeof caBlob.PublicExponent)};

  if (!SignatureVerifies(cert, pbCert, len, caKey)) {
    *pdwStatus = kStatusSignature;
    return 0;
  }
  const time_t notBefore = cert.m_tbsCertificate.m_validity.m_notBefore.ToTime();
  const time_t notAfter = cert.m_tbsCertificate.m_validity.m_notAfter.ToTime();
  const time_t now = CurrentTime();
  *pdwStatus = (now < notBefore || now > notAfter) ? kStatusValidity : kStatusGood;
  return 0;
}

}  // namespace

// SNTP (version 3, client mode): the transmit time of the server's reply in Unix seconds.
// Returns the number of bytes read (48 for a whole reply), 0 or less when there was none,
// -1 when the host cannot be resolved or reached.
int qk::crypt::ntp_gettime(const char* host, int port, time_t* time) {
  if (host == nullptr || time == nullptr) return -1;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &found) != 0 || found == nullptr) return -1;
  int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd < 0) {
    freeaddrinfo(found);
    return -1;
  }
  if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    freeaddrinfo(found);
    close(fd);
    return -1;
  }
  freeaddrinfo(found);

  unsigned char packet[48];
  std::memset(packet, 0, sizeof packet);
  packet[0] = 0x1B;
  if (send(fd, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet)) {
    close(fd);
    return -1;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  timeval wait{3, 0};
  const int ready = select(fd + 1, &readable, nullptr, nullptr, &wait);
  if (ready <= 0) {
    if (ready == 0) {
      CRYPT_TRACE << "select time out";
    } else {
      CRYPT_TRACE << "select ret = " << ready;
    }
    close(fd);
    return ready;
  }
  std::memset(packet, 0, sizeof packet);
  const ssize_t got = recv(fd, packet, sizeof packet, 0);
  close(fd);
  if (got == static_cast<ssize_t>(sizeof packet)) {
    const uint32_t seconds = (uint32_t{packet[40]} << 24) | (uint32_t{packet[41]} << 16) |
                             (uint32_t{packet[42]} << 8) | uint32_t{packet[43]};
    *time = static_cast<time_t>(static_cast<int64_t>(seconds) - kNtpToUnix);
  }
  return static_cast<int>(got);
}

extern "C" {

SKF_EXPORT int Crypt_GetCertStatus(HANDLE hProv, BYTE* pbCert, DWORD cbCert, DWORD dwFlags,
                                   DWORD* pdwStatus) {
  return Guard([&]() -> int {
    (void)hProv;
    CRYPT_TRACE << "Crypt_GetCertStatus ";
    const int nRet = GetCertStatus(pbCert, cbCert, dwFlags, pdwStatus);
    TraceExit("Crypt_GetCertStatus", nRet);
    return nRet;
  });
}

}  // extern "C"
