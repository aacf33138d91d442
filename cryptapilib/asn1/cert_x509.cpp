/*
 * Reads one field of a DER certificate by walking TBSCertificate with the typed decoders and
 * stepping over each field by its total length. Locate returns a pointer and a length into the
 * caller's certificate. The two cert_x509_get_param forms copy that answer out, one under the
 * size-query rule and one by appending it to a vector. Nothing past the requested field is parsed
 * and nothing is allocated.
 */
#include "cert_x509.h"

#include <cstring>

namespace {

// Finds the answer inside the certificate; *pp and *pn point into pbCert.
bool Locate(const unsigned char* pbCert, int nCertLen, int nType, const unsigned char** pp,
            int* pn) {
  if (!pbCert || nCertLen <= 0) return false;
  const unsigned char* p = nullptr;
  int n = 0, total = 0;
  // Certificate, then TBSCertificate: positioned on its content.
  if (ber_decode_SEQUENCE(pbCert, &p, &n, nullptr, nCertLen)) return false;
  if (ber_decode_SEQUENCE(p, &p, &n, nullptr, n)) return false;
  const unsigned char* end = p + n;
  // left() reads end each time it is called, so moving end below narrows every later bound to the
  // element just entered.
  auto left = [&]() { return static_cast<int>(end - p); };
  // Version [0]: its header must be exactly two octets.
  if (left() < 2 || p[0] != (ASN1_TAG_CONTEXT | 0) || p[1] >= 0x80) return false;
  if (ber_decode_CONTEXT(nullptr, p, nullptr, nullptr, &total, left())) return false;
  p += total;
  // serialNumber
  if (ber_decode_INTEGER(p, nullptr, nullptr, &total, left())) return false;
  if (nType == CERT_PARAM_SERIAL) {
    *pp = p;
    *pn = total;
    return true;
  }
  p += total;
  // signature
  if (ber_decode_SEQUENCE(p, nullptr, nullptr, &total, left())) return false;
  p += total;
  // issuer
  if (ber_decode_SEQUENCE(p, nullptr, nullptr, &total, left())) return false;
  if (nType == CERT_PARAM_ISSUER) {
    *pp = p;
    *pn = total;
    return true;
  }
  p += total;
  // validity
  if (ber_decode_SEQUENCE(p, nullptr, nullptr, &total, left())) return false;
  p += total;
  // subject
  if (ber_decode_SEQUENCE(p, nullptr, nullptr, &total, left())) return false;
  if (nType == CERT_PARAM_SUBJECT) {
    *pp = p;
    *pn = total;
    return true;
  }
  p += total;
  // subjectPublicKeyInfo { algorithm, subjectPublicKey BIT STRING { 00, RSAPublicKey } }
  if (ber_decode_SEQUENCE(p, &p, &n, nullptr, left())) return false;
  end = p + n;
  if (ber_decode_SEQUENCE(p, nullptr, nullptr, &total, left())) return false;
  p += total;
  if (pass_bit_string(p, &p, &n, nullptr, left())) return false;
  // The unused-bits octet must be present. ++p below skips it, and because end was set first,
  // left() shrinks by one along with it.
  if (n < 1) return false;
  end = p + n;
  ++p;
  if (ber_decode_SEQUENCE(p, &p, &n, nullptr, left())) return false;
  end = p + n;
  // The answer is the modulus content only; the exponent that follows is not read.
  if (ber_decode_INTEGER(p, &p, &n, nullptr, left())) return false;
  *pp = p;
  *pn = n;
  return true;
}

}  // namespace

int cert_x509_get_param(const unsigned char* pbCert, int nCertLen, int nType,
                        unsigned char* pbOut, int* pnOutLen) {
  if (!pnOutLen) return 0;
  const unsigned char* p = nullptr;
  int n = 0;
  if (!Locate(pbCert, nCertLen, nType, &p, &n)) return 0;
  // Only a modulus answer can start with 00, as the sign octet of a positive INTEGER; serial,
  // issuer and subject answers start with tag 02 or 30 and are copied whole. Example: a 257-octet
  // modulus content of 00 C3 ... gives 256 octets.
  if (n > 0 && p[0] == 0) {
    ++p;
    --n;
  }
  if (!pbOut) {
    *pnOutLen = n;
    return 1;
  }
  // A buffer that is too small gets the needed size and a 0 return, and nothing is copied.
  if (*pnOutLen < n) {
    *pnOutLen = n;
    return 0;
  }
  if (n) std::memcpy(pbOut, p, static_cast<size_t>(n));
  *pnOutLen = n;
  return 1;
}

int cert_x509_get_param(const unsigned char* pbCert, int nCertLen, int nType, CAsn1Bytes& out) {
  const unsigned char* p = nullptr;
  int n = 0;
  if (!Locate(pbCert, nCertLen, nType, &p, &n)) return 0;
  if (n > 0 && p[0] == 0) {
    ++p;
    --n;
  }
  // The answer is appended after whatever out already holds.
  out.insert(out.end(), p, p + n);
  return 1;
}

int cert_x509_get_modulus(const unsigned char* pbCert, int nCertLen, unsigned char* pbOut,
                          int* pnOutLen) {
  return cert_x509_get_param(pbCert, nCertLen, CERT_PARAM_MODULUS, pbOut, pnOutLen);
}
