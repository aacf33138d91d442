// GetCertInfo: the certificate query of the desktop tool.
#include <cryptapi.h>

#include <cstring>

#include "CAsn1CertView.h"
#include "SkfTrace.h"

namespace {

// Records of the Crypt API unit.
constexpr char kUnit[] = "cryptapilib/cryptapi.cpp";

#define CERTINFO_TRACE QK_TRACE(kUnit)

// The window asks several numbers of the same certificate one after another: each thread
// keeps a copy of its last certificate and the reading of it, and a call with the same bytes
// answers from them. The certificate is read in place (CAsn1CertView: the object model's
// checks and answers, without building the model).
struct LastCert {
  CAsn1Bytes bytes;
  CAsn1CertView cert;  // over bytes
  int rc = 0;
  bool valid = false;
  CAsn1Bytes answer;  // reused from call to call
};

// Larger inputs are read where they are, without keeping a copy.
constexpr int kMaxCached = 64 * 1024;

int Answer(int nCertLen, const char* Cert, int CertInfoNo, int* OutDataLen, char* CertInfo) {
  const unsigned char* input = reinterpret_cast<const unsigned char*>(Cert);
  thread_local LastCert last;
  CAsn1CertView uncached;
  const CAsn1CertView* cert = &last.cert;
  int rc;
  if (input && nCertLen > 0 && nCertLen <= kMaxCached) {
    const size_t n = static_cast<size_t>(nCertLen);
    if (!(last.valid && last.bytes.size() == n &&
          std::memcmp(last.bytes.data(), input, n) == 0)) {
      last.valid = false;
      last.bytes.assign(input, input + n);
      last.rc = last.cert.Set(last.bytes.data(), nCertLen);
      last.valid = true;
    }
    rc = last.rc;
  } else {
    rc = uncached.Set(input, nCertLen);
    cert = &uncached;
  }
  if (rc) return rc;
  if (!CAsn1CertX509::IsInfoNumber(CertInfoNo)) return CERT_ERR_NOT_FOUND;  // nothing written
  CAsn1Bytes& answer = last.answer;
  answer.clear();
  rc = cert->GetInfo(CertInfoNo, answer);
  if (!OutDataLen) return ASN1_ERR_NULL_INPUT;
  int n = static_cast<int>(answer.size());
  if (!CertInfo) {
    *OutDataLen = n;
    return rc;
  }
  if (*OutDataLen < n) {
    *OutDataLen = n;
    return ASN1_ERR_BUFFER_TOO_SMALL;
  }
  if (n) std::memcpy(CertInfo, answer.data(), static_cast<size_t>(n));
  *OutDataLen = n;
  return rc;
}

}  // namespace

extern "C" int GetCertInfo(int nCertLen, char* Cert, int CertInfoNo, void* IntOutData,
                           int* OutDataLen, char* CertInfo) {
  using qk::trace::Ptr;
  CERTINFO_TRACE << "GetCertInfo, nCertLen = " << nCertLen << ", Cert = " << Ptr(Cert)
                 << ", CertInfoNo = " << CertInfoNo << ", IntOutData = " << Ptr(IntOutData)
                 << ", OutDataLen = " << Ptr(OutDataLen) << ", CertInfo = " << Ptr(CertInfo);
  int nRet;
  try {
    nRet = Answer(nCertLen, Cert, CertInfoNo, OutDataLen, CertInfo);
  } catch (...) {
    nRet = ASN1_ERR_NO_MEMORY;
  }
  CERTINFO_TRACE << "GetCertInfo exit, nRet = " << nRet;
  return nRet;
}
