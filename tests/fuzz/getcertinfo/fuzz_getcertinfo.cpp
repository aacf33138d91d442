// Arbitrary bytes as a certificate: every information number through GetCertInfo (which must
// answer as the object model does), the model's round trip and questions, and the fixed-walk
// path. The input is copied to a buffer of exactly its size so that any read past it is
// caught.
#include <cryptapi.h>
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CAsn1CertX509.h"
#include "cert_x509.h"

namespace {

const int kNumbers[] = {1, 2, 9, 21, 22, 25, 27, 70, 71, 83, 84, 0xFF01};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;  // the traces would drown the run
  FLAGS_logtostderr = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<char> input(data, data + size);
  char* cert = input.empty() ? nullptr : input.data();
  int n = static_cast<int>(size);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(cert);
  CAsn1CertX509 x509;
  const int setRc = x509.Set(bytes, n);
  char out[2000];
  for (int number : kNumbers) {
    int len = sizeof out;
    int rc = GetCertInfo(n, cert, number, nullptr, &len, out);
    if (rc == 0 && (len < 0 || len > static_cast<int>(sizeof out))) std::abort();
    int query = 0;
    GetCertInfo(n, cert, number, nullptr, &query, nullptr);
    if (rc == 0 && query != len) std::abort();
    // GetCertInfo reads in place; its answers and codes are the object model's.
    CAsn1Bytes want;
    const int wantRc = setRc ? setRc : x509.GetInfo(number, want);
    if (wantRc == 0 && want.size() > sizeof out) {
      if (rc != ASN1_ERR_BUFFER_TOO_SMALL || len != static_cast<int>(want.size())) std::abort();
    } else if (rc != wantRc ||
               (rc == 0 && (len != static_cast<int>(want.size()) ||
                            (len && std::memcmp(out, want.data(), want.size()) != 0)))) {
      std::abort();
    }
  }

  if (setRc == 0) {
    CAsn1Bytes again;
    x509.Get(again);
    // What was accepted parses again from its own encoding.
    CAsn1CertX509 copy;
    if (copy.Set(again.data(), static_cast<int>(again.size())) != 0) std::abort();
    CAsn1Bytes b;
    x509.GetInfoCKAID(b);
    x509.GetIssuer(b);
    x509.GetSerialNumber(b);
    x509.GetModule(b);
  }
  for (int type : {0, 2, 4, 6}) {
    CAsn1Bytes b;
    cert_x509_get_param(bytes, n, type, b);
  }
  return 0;
}
