/*
 * Turns a certificate's DER bytes into the text fields the command line shows, and into PEM.
 * ReadCertFields hashes the bytes first, so sha256 is filled even when libcrypto cannot parse
 * them. Only after d2i_X509 succeeds does it set parsed and fill the names, serial and validity
 * times through the helpers, each of which gives an empty string on any failure. ToPem
 * base64-encodes the same bytes and wraps them at 64 characters between the certificate markers.
 */
#include "cert_fields.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>

namespace cli {

namespace {

// Two lower-case digits per byte, high nibble first: 0x3A gives "3a"; empty input gives "".
std::string HexLower(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Takes only the first commonName entry (the search starts after index -1). A null name, a name
// without one, or a value that cannot be turned into UTF-8 gives "".
std::string CommonName(const X509_NAME* name) {
  if (name == nullptr) return "";
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return "";
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return "";
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return text;
}

// tm_year counts from 1900 and tm_mon from 0, hence the additions; an unreadable time gives "".
std::string Rfc3339(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string Serial(const ASN1_INTEGER* serial) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(serial, nullptr), BN_free);
  if (!bn) return "";
  char* hex = BN_bn2hex(bn.get());
  if (hex == nullptr) return "";
  std::string text(hex);
  OPENSSL_free(hex);
  // BN_bn2hex writes upper-case digits; they are lowered to match the header's lower-case form.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

CertFields ReadCertFields(const std::vector<uint8_t>& der) {
  CertFields f;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &len, EVP_sha256(), nullptr) == 1)
    f.sha256 = HexLower(digest, len);
  const unsigned char* p = der.data();
  // d2i_X509 moves the pointer it is given past what it read, so it gets the copy p rather than
  // der.data().
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                   X509_free);
  if (!cert) return f;
  f.parsed = true;
  f.subject_cn = CommonName(X509_get_subject_name(cert.get()));
  f.issuer_cn = CommonName(X509_get_issuer_name(cert.get()));
  f.serial = Serial(X509_get0_serialNumber(cert.get()));
  f.not_before = Rfc3339(X509_get0_notBefore(cert.get()));
  f.not_after = Rfc3339(X509_get0_notAfter(cert.get()));
  return f;
}

std::string ToPem(const std::vector<uint8_t>& der) {
  // Four characters per three bytes rounded up, plus one for the NUL that EVP_EncodeBlock writes:
  // 100 bytes give 4*34+1 = 137. The returned count excludes the NUL, which the resize drops.
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]), der.data(), static_cast<int>(der.size()));
  b64.resize(n < 0 ? 0 : static_cast<size_t>(n));
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  // Full 64-character lines, with a shorter last one; empty input yields just the two marker
  // lines.
  for (size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  pem += "-----END CERTIFICATE-----\n";
  return pem;
}

}  // namespace cli
