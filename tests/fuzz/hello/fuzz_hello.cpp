// Arbitrary bytes as each hello message. What is accepted must encode again to what reads
// back the same; a version-3 ServerHello accepted is rebuilt byte for byte from its fields;
// every byte a reader hands out is touched. The input is copied to a buffer of exactly its
// size so that any read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CAsn1ClientHello.h"
#include "CAsn1P7SignedData.h"
#include "CAsn1TBSignedServerHello.h"
#include "CryptHello.h"
#include "qk_crypto.h"

namespace {

volatile unsigned g_sink;

void Touch(const unsigned char* p, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  g_sink = g_sink + sum;
}

// Parse, encode, parse the encoding, encode again: the two encodings agree.
template <class T>
void RoundTrip(const unsigned char* bytes, int n) {
  T first;
  int size = 0;
  if (first.Set(bytes, n, size) != 0) return;
  if (size <= 0 || size > n) std::abort();
  CAsn1Bytes once;
  first.Get(once);
  T again;
  int againSize = 0;
  if (again.Set(once.data(), static_cast<int>(once.size()), againSize) != 0) std::abort();
  if (static_cast<size_t>(againSize) != once.size()) std::abort();
  CAsn1Bytes twice;
  again.Get(twice);
  if (twice != once) std::abort();
}

void ServerHello3(const unsigned char* bytes, size_t n) {
  qk::hello::ServerHelloView v;
  if (qk::hello::ParseServerHello(bytes, n, v) != 0) return;
  Touch(v.serverRandom, qk::hello::kServerRandomSize);
  Touch(v.sessionId, qk::hello::kSessionIdSize);
  const qk::hello::Bytes echo(v.clientRandom, v.clientRandom + v.clientRandomLen);
  const qk::hello::Bytes sig(v.signature, v.signature + v.signatureLen);
  const qk::hello::Bytes cert(v.cert, v.cert + v.certLen);
  qk::hello::Bytes rebuilt;
  if (qk::hello::BuildServerHello(v.serverRandom, v.sessionId, echo, sig, cert, rebuilt) != 0)
    std::abort();
  if (rebuilt.size() != n || std::memcmp(rebuilt.data(), bytes, n) != 0) std::abort();
}

void ClientAuth3(const unsigned char* bytes, size_t n) {
  qk::hello::ClientAuthView v;
  if (qk::hello::ParseClientAuth(bytes, n, v) != 0) return;
  Touch(v.serverRandom, v.serverRandomLen);
  Touch(v.signature, v.signatureLen);
  Touch(v.cert, v.certLen);
  Touch(v.sessionId, v.sessionIdLen);
  // The certificate it carries, walked for the index fields; a record built from a walkable
  // one reads back to the same parts.
  qk::hello::CertIndex ix;
  if (qk::hello::IndexCertificate(v.cert, v.certLen, ix) != 0) return;
  const qk::hello::Bytes sig(v.signature, v.signature + v.signatureLen);
  const qk::hello::Bytes cert(v.cert, v.cert + v.certLen);
  qk::hello::Bytes rebuilt;
  if (qk::hello::BuildClientAuth(v.serverRandom, v.serverRandomLen, sig, cert, v.sessionId,
                                 v.sessionIdLen, rebuilt) != 0)
    return;
  qk::hello::ClientAuthView back;
  if (qk::hello::ParseClientAuth(rebuilt.data(), rebuilt.size(), back) != 0) std::abort();
  if (back.certLen != v.certLen || std::memcmp(back.cert, v.cert, v.certLen) != 0) std::abort();
}

// Version 1: a signed data whose content is a TBSignedServerHello (the ServerHello) or the
// session ID and server random (the ClientAuth).
void SignedData(const unsigned char* bytes, int n) {
  CAsn1P7SignedData p7;
  if (p7.SetRef(bytes, n) != 0) return;
  const CAsn1ContentInfo& ci = p7.m_content.m_contentInfo;
  if (ci.HasContent()) {
    Touch(ci.m_content.Data(), ci.m_content.Size());
    RoundTrip<CAsn1TBSignedServerHello>(ci.m_content.Data(), static_cast<int>(ci.m_content.Size()));
  }
  for (const CAsn1AnyElement* c : p7.m_content.m_certificates) {
    qk::hello::CertIndex ix;
    qk::hello::IndexCertificate(c->Element().data(), c->Element().size(), ix);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<unsigned char> input(data, data + size);
  const unsigned char* bytes = input.empty() ? nullptr : input.data();
  const int n = static_cast<int>(size);

  CAsn1ClientHello hello;
  hello.SetClientHello(bytes, n);
  RoundTrip<CAsn1ClientHello>(bytes, n);
  RoundTrip<CAsn1TBSignedServerHello>(bytes, n);
  ServerHello3(bytes, size);
  ClientAuth3(bytes, size);
  SignedData(bytes, n);
  // The same bytes behind each marker, so that the record readers see every input.
  for (const char* marker : {qk::hello::kServerHelloMarker, qk::hello::kClientAuthMarker}) {
    std::vector<unsigned char> marked(marker, marker + qk::hello::kMarkerSize);
    marked.insert(marked.end(), data, data + size);
    ServerHello3(marked.data(), marked.size());
    ClientAuth3(marked.data(), marked.size());
    // With check bytes that match, so that the reading goes past them.
    if (marked.size() >= qk::hello::kClientAuthFixed) {
      std::memset(&marked[36], 0, 4);
      alg::Bytes md5;
      if (alg::Hash(alg::Digest::MD5, marked.data(), marked.size(), md5) && md5.size() >= 4) {
        std::memcpy(&marked[36], md5.data(), 4);
        ClientAuth3(marked.data(), marked.size());
      }
    }
  }
  return 0;
}
