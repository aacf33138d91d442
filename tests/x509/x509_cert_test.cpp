// X.509 model and GetCertInfo over certificates made with the openssl command line, and over
// the system's CA bundle: round trips, answers checked against `openssl x509`, the result
// codes, the traces and the fixed-walk path.
#include <cryptapi.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>

#include "CAsn1CertX509.h"
#include "cert_x509.h"
#include "test_util.h"
#include "x509_support.h"

// Defined in the C translation unit: it asks GetCertInfo with a null buffer for the answer's size
// and returns that size when the result is 0, or the result code negated otherwise, so a positive
// value is always a length.
extern "C" int cryptapi_header_c_size_of_answer(int nCertLen, char* Cert, int CertInfoNo);

using qtest::Hex;
using qtest::Unhex;
using namespace x509test;

namespace {

// Serialises any model object through its Get into a byte vector, so round trips can be compared
// as hex.
Bytes Encode(const CAsn1Base& obj) {
  CAsn1Bytes out;
  obj.Get(out);
  return Bytes(out.begin(), out.end());
}

// Parses der, changes the model and re-encodes it (the signature no longer matches, which
// nothing here checks).
Bytes Derive(const Bytes& der, const std::function<void(CAsn1CertX509&)>& change) {
  CAsn1CertX509 cert;
  // An input the model refuses yields an empty Bytes; the change callback then never runs.
  if (cert.Set(der.data(), static_cast<int>(der.size())) != 0) return Bytes();
  change(cert);
  return Encode(cert);
}

// Splices raw elements at the end of the TBSCertificate content.
Bytes AppendToTbs(const Bytes& der, const std::string& hex) {
  // Re-encodes the TBSCertificate, strips its outer SEQUENCE header to reach the content, appends
  // the extra elements, then rebuilds the outer Certificate SEQUENCE as TBSCertificate,
  // signatureAlgorithm, signatureValue, so the spliced bytes land after the existing last TBS
  // element.
  CAsn1CertX509 cert;
  if (cert.Set(der.data(), static_cast<int>(der.size())) != 0) return Bytes();
  CAsn1Bytes tbs;
  cert.m_tbsCertificate.Get(tbs);
  const unsigned char* content = nullptr;
  int clen = 0;
  // content points into tbs, which stays alive until body has copied the clen content octets.
  ber_decode_SEQUENCE(tbs.data(), &content, &clen, nullptr, static_cast<int>(tbs.size()));
  CAsn1Bytes body(content, content + clen);
  Bytes extra = Unhex(hex);
  body.insert(body.end(), extra.begin(), extra.end());
  CAsn1Bytes inner;
  // ber_append writes the tag and a fresh length before the body, so the TBS header grows to fit
  // the appended elements.
  ber_append(inner, 0x30, body.data(), body.size());
  // Each Get appends to inner, so the order of these two calls is the order of the elements in the
  // certificate.
  cert.m_signatureAlgorithm.Get(inner);
  cert.m_signatureValue.Get(inner);
  CAsn1Bytes out;
  ber_append(out, 0x30, inner.data(), inner.size());
  return Bytes(out.begin(), out.end());
}

// Drops one leading "00" pair so the answer matches openssl's printed serial: "00FF01" becomes
// "FF01", while "00" alone and "0123" stay as they are.
std::string SerialWithoutSign(const std::string& hex) {
  // The content keeps its sign octet; openssl prints the value.
  if (hex.size() > 2 && hex.compare(0, 2, "00") == 0) return hex.substr(2);
  return hex;
}

// Key types, digests, subject names, string masks, validity days and serials vary per recipe; a
// ninth field, where present, names the issuer, which is what number 9 later answers.
const CertRecipe kRecipes[] = {
    {"rsa_printable", "rsa:2048", "sha256", "/C=CN/ST=Beijing/O=Karvel Test/OU=Unit A/CN=RSA User",
     "default", true, 365, "0x0123456789ABCDEF"},
    {"rsa_utf8_ca_signed", "rsa:2048", "sha256", "/C=CN/O=测试/OU=研发部/CN=李四", "utf8only",
     true, 365, "0x80", "/C=CN/O=Karvel CA/CN=Karvel 根证书"},
    {"sm2_bmp_two_cns", "sm2", "sm3", "/C=CN/O=测试机构/OU=单位甲/CN=张三/CN=second", "default",
     true, 730, "0x00ff01"},
    {"sm2_ca_signed", "sm2", "sm3", "/C=CN/O=SM2 Org/OU=Ops+CN=SM2 Leaf", "pkix", true, 365,
     nullptr, "/C=CN/CN=SM2 中级 CA"},
    {"ecdsa_p256", "ec:P-256", "sha256", "/C=US/O=Example/CN=ECDSA 256/OU=After CN", "utf8only",
     true, 3650, "1"},
    {"ecdsa_p384_ca_signed", "ec:P-384", "sha384", "/CN=ECDSA 384/emailAddress=a@example.org",
     "default", true, 100, "0x7fffffffffffffffffffffffffffffff", "/O=EC CA/CN=EC Root"},
};

// The certificates are made once per suite and kept by recipe name; certs_ is allocated at static
// initialisation and never freed, so Der stays usable from the worker threads of
// AnswersFollowTheBytes.
class GeneratedCerts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qtest::TempDir;
    // MakeCert can yield an empty Bytes when openssl fails; the tests check for that before
    // parsing.
    for (const CertRecipe& s : kRecipes) (*certs_)[s.name] = MakeCert(*dir_, s);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // std::map::operator[] inserts and returns an empty Bytes for a name with no recipe.
  static const Bytes& Der(const char* name) { return (*certs_)[name]; }
  static qtest::TempDir* dir_;
  static std::map<std::string, Bytes>* certs_;
};
qtest::TempDir* GeneratedCerts::dir_ = nullptr;
std::map<std::string, Bytes>* GeneratedCerts::certs_ = new std::map<std::string, Bytes>;

// Each certificate must parse, re-encode byte for byte, report its full DER length, and give the
// serial (1), issuer CN (9), validity bounds (21, 22), subject OU (25) and subject CN (27) that
// openssl reads from it.
TEST_F(GeneratedCerts, RoundTripAndAnswersAgreeWithOpenssl) {
  for (const CertRecipe& s : kRecipes) {
    SCOPED_TRACE(s.name);
    const Bytes& der = Der(s.name);
    ASSERT_FALSE(der.empty()) << "openssl could not make the certificate";
    CAsn1CertX509 cert;
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    EXPECT_EQ(Hex(der), Hex(Encode(cert)));
    EXPECT_EQ(static_cast<int>(der.size()), cert.GetLength());

    OpensslView v = ReadWithOpenssl(*dir_, der);
    ASSERT_TRUE(v.ok);
    std::string a;
    EXPECT_EQ(0, Query(der, 1, &a));
    EXPECT_EQ(v.serial, SerialWithoutSign(a));
    EXPECT_EQ(0, Query(der, 9, &a));
    EXPECT_EQ(ExpectedText(v.issuerCN), a);
    EXPECT_EQ(0, Query(der, 21, &a));
    EXPECT_EQ(v.notBefore, a);
    EXPECT_EQ(0, Query(der, 22, &a));
    EXPECT_EQ(v.notAfter, a);
    EXPECT_EQ(0, Query(der, 25, &a));
    EXPECT_EQ(ExpectedText(v.subjectOU), a);
    EXPECT_EQ(0, Query(der, 27, &a));
    EXPECT_EQ(ExpectedText(v.subjectCN), a);

    CAsn1Bytes ski;
    // The key identifier the model reports must equal openssl's subject key identifier.
    EXPECT_EQ(0, cert.GetInfoCKAID(ski));
    EXPECT_EQ(v.ski, Hex(Bytes(ski.begin(), ski.end())));
  }
}

// Non-ASCII names come back as UTF-8 text whatever string type holds them; with two commonNames
// the first wins, and an absent OU gives an empty answer.
TEST_F(GeneratedCerts, NamesInTheirStringTypes) {
  std::string a;
  Query(Der("sm2_bmp_two_cns"), 27, &a);
  EXPECT_EQ("张三", a);  // BMPString, and the first of two commonNames
  Query(Der("sm2_bmp_two_cns"), 25, &a);
  EXPECT_EQ("单位甲", a);
  Query(Der("rsa_utf8_ca_signed"), 9, &a);
  EXPECT_EQ("Karvel 根证书", a);  // UTF8String
  Query(Der("rsa_utf8_ca_signed"), 1, &a);
  EXPECT_EQ("0080", a);  // the content's leading 00 is part of the text
  Query(Der("sm2_ca_signed"), 25, &a);
  EXPECT_EQ("Ops", a);  // multi-valued RDN
  Query(Der("ecdsa_p384_ca_signed"), 25, &a);
  EXPECT_EQ("", a);
}

// Every recipe carries the same extensions, so each number must give the same bytes for all six
// certificates; string extensions give their inner content, 0xFF01 the whole extnValue content.
TEST_F(GeneratedCerts, ExtensionAnswers) {
  struct {
    int number;
    const char* hex;
  } cases[] = {
      {70, "49442D353331352D38"},  // UTF8String "ID-5315-8", inner content
      {71, "4944353331353131"},    // PrintableString "ID531511"
      {83, "38362D31312D372D33"},  // IA5String "86-11-7-3"
      {84, "0A0B0C"},              // OCTET STRING content
      {0xFF01, "3003020107"},      // whole extnValue content
  };
  for (const CertRecipe& s : kRecipes) {
    SCOPED_TRACE(s.name);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.number);
      std::string a;
      EXPECT_EQ(0, Query(Der(s.name), c.number, &a));
      EXPECT_EQ(c.hex, Hex(reinterpret_cast<const uint8_t*>(a.data()), a.size()));
    }
  }
  // Without extensions: 23 for every extension number and for the key identifier.
  Bytes bare = Derive(Der("rsa_printable"), [](CAsn1CertX509& c) {
    // With the extensions gone, every extension number and the key identifier answer 23.
    c.m_tbsCertificate.m_extensions.Clear();
  });
  for (int number : {70, 71, 83, 84, 0xFF01}) EXPECT_EQ(23, Query(bare, number, nullptr));
  CAsn1CertX509 cert;
  ASSERT_EQ(0, cert.Set(bare.data(), static_cast<int>(bare.size())));
  CAsn1Bytes id;
  EXPECT_EQ(23, cert.GetInfoCKAID(id));
  // An extension whose value is shorter than two octets counts as absent.
  Bytes shortValue = Derive(Der("rsa_printable"), [](CAsn1CertX509& c) {
    // Shortens one extension's value to a lone tag octet; only number 84 then reports 23, while
    // number 83 still answers 0.
    for (CAsn1Extension* e : c.m_tbsCertificate.m_extensions.m_list)
      if (e->m_extnID == CAsn1ObjectIdentifier("\x2A\x56\x0B\x07\x04"))
        e->m_extnValue.SetData(reinterpret_cast<const unsigned char*>("\x04"), 1);
  });
  EXPECT_EQ(23, Query(shortValue, 84, nullptr));
  EXPECT_EQ(0, Query(shortValue, 83, nullptr));
}

TEST_F(GeneratedCerts, RefusedCertificates) {
  const Bytes& der = Der("sm2_bmp_two_cns");
  // Removing the version element makes the model refuse the certificate, so every number answers
  // 5.
  Bytes v1 = Derive(der, [](CAsn1CertX509& c) {
    c.m_tbsCertificate.m_version.Clear();
    c.m_tbsCertificate.m_extensions.Clear();
  });
  for (int number : {1, 9, 21, 22, 25, 27, 70, 0xFF01}) EXPECT_EQ(5, Query(v1, number, nullptr));

  qtest::TempDir dir;
  // 20000 days of validity make openssl write GeneralizedTime, which the model refuses with 5.
  CertRecipe late = {"late", "sm2", "sm3", "/CN=Late", "default", true, 20000, nullptr};
  Bytes generalized = MakeCert(dir, late);
  ASSERT_FALSE(generalized.empty());
  EXPECT_EQ(5, Query(generalized, 27, nullptr));

  // The false flag yields a version 1 certificate, refused with 5 like the derived one above.
  CertRecipe v1recipe = {"v1", "rsa:1024", "sha256", "/CN=V1", "default", false, 30, "5", "/CN=V1 CA"};
  Bytes openssl_v1 = MakeCert(dir, v1recipe);
  ASSERT_FALSE(openssl_v1.empty());
  EXPECT_EQ(5, Query(openssl_v1, 27, nullptr));

  // Context elements after the key info: [1] [2] [3] once each and in order.
  Bytes noExt = Derive(der, [](CAsn1CertX509& c) { c.m_tbsCertificate.m_extensions.Clear(); });
  // Tails appended after the key info: [1], [2] and [3] are accepted once each and in that order;
  // any other tag, a repeat, a wrong order or a non-context element gives 5, and a length running
  // past the TBSCertificate gives 6.
  struct {
    const char* name;
    const char* tail;
    int rc;
  } cases[] = {
      {"unique IDs kept raw", "8102001182030022FF", 0},
      {"empty extensions", "A3023000", 0},
      {"[4]", "A4020500", 5},
      {"[0] again", "A003020102", 5},
      {"[2] before [1]", "8201008101 00", 5},
      {"[3] twice", "A3023000A3023000", 5},
      {"non-context element", "0500", 5},
      {"[1] past the TBSCertificate", "810500", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = AppendToTbs(noExt, c.tail);
    CAsn1CertX509 cert;
    EXPECT_EQ(c.rc, cert.Set(in.data(), static_cast<int>(in.size())));
    // Only the unique-ID case checks the raw fields and that the whole certificate re-encodes
    // identically.
    if (c.rc == 0 && std::string(c.name) == "unique IDs kept raw") {
      EXPECT_EQ("81020011", Hex(cert.m_tbsCertificate.m_issuerUniqueID));
      EXPECT_EQ("82030022FF", Hex(cert.m_tbsCertificate.m_subjectUniqueID));
      EXPECT_EQ(Hex(in), Hex(Encode(cert)));
    }
  }
}

TEST_F(GeneratedCerts, SerialNumberText) {
  qtest::TempDir dir;
  // The serial digits start with 7, so no sign octet is added: 126 digits make 63 content octets,
  // which still answer, and 128 make 64, which give 105.
  std::string s63 = "0x" + std::string(126, '7');
  std::string s64 = "0x" + std::string(128, '7');
  CertRecipe a = {"s63", "sm2", "sm3", "/CN=S63", "default", true, 30, s63.c_str()};
  CertRecipe b = {"s64", "sm2", "sm3", "/CN=S64", "default", true, 30, s64.c_str()};
  Bytes d63 = MakeCert(dir, a), d64 = MakeCert(dir, b);
  ASSERT_FALSE(d63.empty());
  ASSERT_FALSE(d64.empty());
  std::string text;
  EXPECT_EQ(0, Query(d63, 1, &text));
  EXPECT_EQ(std::string(126, '7'), text);
  EXPECT_EQ(105, Query(d64, 1, &text));
  // The too-long serial fails only its own number; the model still parses and round-trips the
  // certificate.
  EXPECT_EQ(0, Query(d64, 27, &text));  // the rest of the certificate still answers
  CAsn1CertX509 cert;
  ASSERT_EQ(0, cert.Set(d64.data(), static_cast<int>(d64.size())));
  EXPECT_EQ(Hex(d64), Hex(Encode(cert)));

  Bytes empty = Derive(d63, [](CAsn1CertX509& c) { c.m_tbsCertificate.m_serialNumber.Clear(); });
  EXPECT_EQ(105, Query(empty, 1, nullptr));
}

// Number 2 is unknown: the result is 23 and neither len nor the buffer is touched.
TEST_F(GeneratedCerts, OutputBufferRules) {
  const Bytes& der = Der("rsa_printable");
  char* cert = reinterpret_cast<char*>(const_cast<uint8_t*>(der.data()));
  int n = static_cast<int>(der.size());
  char buf[64];
  std::memset(buf, '#', sizeof buf);

  int len = 777;
  EXPECT_EQ(23, GetCertInfo(n, cert, 2, nullptr, &len, buf));  // unknown number
  EXPECT_EQ(777, len);
  EXPECT_EQ('#', buf[0]);

  len = 0;
  // A null output buffer is a size query: the result is 0 and len receives the answer's length.
  EXPECT_EQ(0, GetCertInfo(n, cert, 27, nullptr, &len, nullptr));  // size query
  EXPECT_EQ(8, len);                                              // "RSA User"

  len = 7;
  // A buffer one octet short returns the needed length as the result, sets len to it and writes
  // nothing.
  EXPECT_EQ(8, GetCertInfo(n, cert, 27, nullptr, &len, buf));
  EXPECT_EQ(8, len);
  EXPECT_EQ('#', buf[0]);

  len = 8;
  EXPECT_EQ(0, GetCertInfo(n, cert, 27, nullptr, &len, buf));
  EXPECT_EQ(8, len);
  EXPECT_EQ("RSA User#", std::string(buf, 9));  // not NUL-terminated

  EXPECT_EQ(8, cryptapi_header_c_size_of_answer(n, cert, 27));  // called from C

  // Numbers are matched exactly, so 1070 is unknown; a null certificate or length pointer gives 4,
  // and a zero or negative certificate length gives 6.
  len = 0;
  EXPECT_EQ(23, GetCertInfo(n, cert, 70 + 1000, nullptr, &len, nullptr));
  EXPECT_EQ(4, GetCertInfo(n, nullptr, 27, nullptr, &len, buf));
  EXPECT_EQ(4, GetCertInfo(n, cert, 27, nullptr, nullptr, buf));
  EXPECT_EQ(6, GetCertInfo(0, cert, 27, nullptr, &len, buf));
  EXPECT_EQ(6, GetCertInfo(-5, cert, 27, nullptr, &len, buf));
}

// Answers follow the bytes given, whatever buffer holds them and whichever thread asks.
TEST_F(GeneratedCerts, AnswersFollowTheBytes) {
  // A copy, so single octets can be changed in place below.
  Bytes der = Der("rsa_printable");
  std::string a;
  ASSERT_EQ(0, Query(der, 27, &a));
  ASSERT_EQ("RSA User", a);
  // The last "RSA U" is the subject's (the issuer comes first).
  const std::string needle = "RSA U";
  // The certificate is self-signed, so "RSA U" appears in the issuer first; find_end picks the
  // subject's.
  auto it = std::find_end(der.begin(), der.end(), needle.begin(), needle.end());
  ASSERT_NE(der.end(), it);
  size_t at = static_cast<size_t>(it - der.begin());
  // Same buffer, same length, other content: the answer must change, so nothing may be reused from
  // an earlier call on the same address.
  der[at] = 'X';  // same length, same buffer, other bytes
  ASSERT_EQ(0, Query(der, 27, &a));
  EXPECT_EQ("XSA User", a);
  // A SET tag in place of the outer SEQUENCE gives 5; restoring it gives 0 again.
  der[0] = 0x31;
  EXPECT_EQ(5, Query(der, 27, &a));
  der[0] = 0x30;
  EXPECT_EQ(0, Query(der, 27, &a));

  // One thread per recipe, each asking its own certificate 200 times; any nonzero result or answer
  // differing from the first counts in wrong.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (const CertRecipe& s : kRecipes) {
    threads.emplace_back([&wrong, &s] {
      const Bytes& mine = Der(s.name);
      std::string first, again;
      Query(mine, 27, &first);
      for (int i = 0; i < 200; ++i) {
        if (Query(mine, 27, &again) != 0 || again != first) ++wrong;
        if (Query(mine, 1, &again) != 0) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

// Every cut of a certificate, under an outer header that claims just what is left, is
// refused without reading past the cut.
TEST_F(GeneratedCerts, TruncatedCertificatesAreRefused) {
  const Bytes& der = Der("ecdsa_p256");
  // 0x82 means a two-octet outer length, so the header is four octets and a cut at n leaves n - 4
  // content octets: a cut at 100 gets the header 30 82 00 60 followed by octets 4 to 99.
  ASSERT_EQ(0x82, der[1]);
  for (size_t cut = 0; cut < der.size(); ++cut) {
    Bytes part;
    if (cut >= 4) {
      part = {0x30, 0x82, static_cast<uint8_t>((cut - 4) >> 8), static_cast<uint8_t>(cut - 4)};
      part.insert(part.end(), der.begin() + 4, der.begin() + static_cast<std::ptrdiff_t>(cut));
    } else {
      // Cuts shorter than a header are passed as the raw prefix.
      part.assign(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    CAsn1CertX509 cert;
    EXPECT_NE(0, cert.Set(part.data(), static_cast<int>(part.size()))) << "cut " << cut;
  }
}

// GetCertInfo reads the certificate in place rather than through the object model: every
// answer and every refusal code must still be the model's, also for certificates altered
// octet by octet (tags, lengths, contents) and cut short, and for an input too large to be
// kept between calls.
TEST_F(GeneratedCerts, GetCertInfoAnswersAsTheModel) {
  // Number 2 is included as an unknown number, so its 23 must also agree with the model.
  const int kNumbers[] = {1, 9, 21, 22, 25, 27, 70, 71, 83, 84, 0xFF01, 2};
  std::vector<std::string> wrong;
  size_t checked = 0;
  auto check = [&](const Bytes& in, const std::string& what) {
    ++checked;
    CAsn1CertX509 model;
    // When Set refuses the input, its code is the expected result for every number and the
    // expected answer is empty.
    const int setRc = model.Set(in.data(), static_cast<int>(in.size()));
    for (int number : kNumbers) {
      CAsn1Bytes want;
      int wantRc = setRc;
      if (wantRc == 0) wantRc = model.GetInfo(number, want);
      std::string got;
      const int rc = Query(in, number, &got);
      if (rc != wantRc || got != std::string(want.begin(), want.end())) {
        // Only the first ten differences are kept, enough to diagnose without flooding the output.
        if (wrong.size() < 10)
          wrong.push_back(what + ", number " + std::to_string(number) + ": " +
                          std::to_string(rc) + " '" + got + "', the model " +
                          std::to_string(wantRc) + " '" + std::string(want.begin(), want.end()) +
                          "'");
      }
    }
  };
  for (const CertRecipe& s : kRecipes) {
    const Bytes& der = Der(s.name);
    ASSERT_FALSE(der.empty());
    ASSERT_EQ(0x82, der[1]);
    check(der, s.name);
    for (size_t at = 0; at < der.size(); ++at) {
      const uint8_t was = der[at];
      // Each octet is replaced by fixed tag and length-like values and by two values near the
      // original; a value equal to the original is skipped.
      for (uint8_t v : {uint8_t(0x00), uint8_t(0x05), uint8_t(0x7F), uint8_t(0x80), uint8_t(0x81),
                        uint8_t(0x83), uint8_t(0xFF), uint8_t(was ^ 0x01), uint8_t(was + 1)}) {
        if (v == was) continue;
        Bytes in = der;
        in[at] = v;
        check(in, std::string(s.name) + " octet " + std::to_string(at) + "=" + std::to_string(v));
      }
    }
    for (size_t cut = 0; cut < der.size(); ++cut) {
      // Each cut is checked twice: with the original header, which now claims more than is
      // present, and with a header that claims just the rest.
      Bytes raw(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(cut));
      check(raw, std::string(s.name) + " cut " + std::to_string(cut));
      if (cut < 4) continue;
      // The outer header claims just what is left.
      raw[2] = static_cast<uint8_t>((cut - 4) >> 8);
      raw[3] = static_cast<uint8_t>(cut - 4);
      check(raw, std::string(s.name) + " cut with header " + std::to_string(cut));
    }
    Bytes big = der;
    // Padding to 70 KB with 0x30 octets: the answers must still be those of the certificate alone.
    big.resize(70 * 1024, 0x30);  // bytes after the certificate are not read
    check(big, std::string(s.name) + " in 70 KB");
  }
  // The streamed message is only evaluated on failure, so front() is only read when wrong is not
  // empty.
  EXPECT_TRUE(wrong.empty()) << wrong.size() << "+ differences, first: " << wrong.front();
  EXPECT_GT(checked, 10000u);
}

TEST_F(GeneratedCerts, ModulusExportAndFixedWalk) {
  qtest::TempDir dir;
  CertRecipe small = {"rsa1024", "rsa:1024", "sha256", "/CN=RSA 1024", "default", true, 30, "0x42"};
  Bytes rsa1024 = MakeCert(dir, small);
  ASSERT_FALSE(rsa1024.empty());
  qtest::WriteFile(dir.file("m.der"), std::string(rsa1024.begin(), rsa1024.end()));
  // openssl prints "Modulus=" and the hex digits; the 256 digits after the prefix are the 128
  // modulus octets, without the line's end.
  std::string modulus =
      x509test::Run("openssl x509 -inform DER -in " + dir.file("m.der") + " -noout -modulus");
  ASSERT_EQ(0u, modulus.rfind("Modulus=", 0));
  modulus = modulus.substr(8, 256);

  CAsn1CertX509 cert;
  ASSERT_EQ(0, cert.Set(rsa1024.data(), static_cast<int>(rsa1024.size())));
  CAsn1Bytes m;
  cert.GetModule(m);
  EXPECT_EQ(modulus, Hex(Bytes(m.begin(), m.end())));

  RSAPUBLICKEYBLOB blob;
  std::memset(&blob, 0xEE, sizeof blob);
  // The exported blob holds the 1024-bit length and places the 128 modulus octets in the second
  // half of the Modulus field, leaving the first half as the 0xEE fill; the exponent 65537 fills
  // four octets.
  ASSERT_EQ(0, cert.Export(&blob));
  EXPECT_EQ(0x00010000u, blob.AlgID);
  EXPECT_EQ(1024u, blob.BitLen);
  EXPECT_EQ(std::string(256, 'E'), Hex(blob.Modulus, 128));  // left as the caller set it
  EXPECT_EQ(modulus, Hex(blob.Modulus + 128, 128));
  EXPECT_EQ("00010001", Hex(blob.PublicExponent, 4));
  EXPECT_EQ(4, cert.Export(nullptr));

  // The fixed walk answers what the object model answers.
  const Bytes* all[] = {&rsa1024, &Der("rsa_printable"), &Der("sm2_ca_signed")};
  for (const Bytes* der : all) {
    CAsn1CertX509 c;
    ASSERT_EQ(0, c.Set(der->data(), static_cast<int>(der->size())));
    CAsn1Bytes serial, issuer, subject, mod;
    c.GetSerialNumber(serial);
    c.GetIssuer(issuer);
    c.m_tbsCertificate.m_subject.Get(subject);
    c.GetModule(mod);
    struct {
      int type;
      const CAsn1Bytes* want;
    } cases[] = {{0, &serial}, {2, &issuer}, {4, &subject}, {6, &mod}, {9, &mod}};
    for (const auto& k : cases) {
      SCOPED_TRACE(k.type);
      CAsn1Bytes got;
      int ok = cert_x509_get_param(der->data(), static_cast<int>(der->size()), k.type, got);
      EXPECT_EQ(k.want->empty() ? 0 : 1, ok);
      EXPECT_EQ(Hex(Bytes(k.want->begin(), k.want->end())), Hex(Bytes(got.begin(), got.end())));
    }
  }
  unsigned char out[300];
  int outLen = 0;
  // A null output buffer asks for the size: the result is 1 and outLen becomes 128.
  EXPECT_EQ(1, cert_x509_get_modulus(rsa1024.data(), static_cast<int>(rsa1024.size()), nullptr,
                                     &outLen));
  EXPECT_EQ(128, outLen);
  // A buffer of 127 octets is too small, giving 0.
  outLen = 127;
  EXPECT_EQ(0, cert_x509_get_modulus(rsa1024.data(), static_cast<int>(rsa1024.size()), out,
                                     &outLen));
  outLen = sizeof out;
  EXPECT_EQ(1, cert_x509_get_modulus(rsa1024.data(), static_cast<int>(rsa1024.size()), out,
                                     &outLen));
  EXPECT_EQ(modulus, Hex(out, 128));
  // A null certificate, a null length pointer or a certificate cut to 100 octets each give 0.
  EXPECT_EQ(0, cert_x509_get_param(nullptr, 10, 0, out, &outLen));
  EXPECT_EQ(0, cert_x509_get_param(rsa1024.data(), static_cast<int>(rsa1024.size()), 0, out,
                                   nullptr));
  EXPECT_EQ(0, cert_x509_get_param(rsa1024.data(), 100, 4, out, &outLen));  // cut short
}

// ---- traces ----

class Records : public google::LogSink {
 public:
  // Keeps "file|message" for every log record under a mutex, since records may arrive from any
  // thread.
  void send(google::LogSeverity, const char* full_filename, const char*, int, const struct ::tm*,
            const char* message, size_t message_len) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::string(full_filename) + "|" + std::string(message, message_len));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Exactly two records must appear: the entry with every argument, pointers printed as pointers,
// and the exit with nRet.
TEST_F(GeneratedCerts, TracesEntryAndExit) {
  const Bytes& der = Der("sm2_bmp_two_cns");
  Records sink;
  google::AddLogSink(&sink);
  char buf[100];
  int len = sizeof buf;
  int rc = GetCertInfo(static_cast<int>(der.size()),
                       reinterpret_cast<char*>(const_cast<uint8_t*>(der.data())), 27, nullptr,
                       &len, buf);
  google::RemoveLogSink(&sink);
  EXPECT_EQ(0, rc);
  std::vector<std::string> lines = sink.lines();
  ASSERT_EQ(2u, lines.size());
  std::ostringstream entry;
  entry << "cryptapilib/cryptapi.cpp|GetCertInfo, nCertLen = " << der.size()
        << ", Cert = " << static_cast<const void*>(der.data()) << ", CertInfoNo = 27"
        << ", IntOutData = " << static_cast<const void*>(nullptr)
        << ", OutDataLen = " << static_cast<const void*>(&len)
        << ", CertInfo = " << static_cast<const void*>(buf);
  EXPECT_EQ(entry.str(), lines[0]);
  EXPECT_EQ("cryptapilib/cryptapi.cpp|GetCertInfo exit, nRet = 0", lines[1]);
}

// ---- the system's CA bundle ----

TEST(CaBundle, RoundTripAndAnswersAgreeWithOpenssl) {
  const char* path = "/etc/ssl/certs/ca-certificates.crt";
  std::vector<Bytes> certs = ReadPemBundle(path);
  if (certs.empty()) GTEST_SKIP() << "no CA bundle at " << path;
  qtest::TempDir dir;
  int accepted = 0, version1 = 0, generalized = 0;
  for (size_t i = 0; i < certs.size(); ++i) {
    const Bytes& der = certs[i];
    SCOPED_TRACE("certificate " + std::to_string(i));
    CAsn1CertX509 cert;
    int rc = cert.Set(der.data(), static_cast<int>(der.size()));
    // Any refusal must be 5; the first TBS element tells which one: no [0] tag (0xA0) means
    // version 1, otherwise the certificate must hold a GeneralizedTime with its 15-octet length
    // (tag 18, length 0F).
    if (rc != 0) {
      // Only the two refusals of the model are allowed: no version element, or a validity
      // that is not UTCTime.
      ASSERT_EQ(5, rc);
      const unsigned char* tbs = nullptr;
      int tlen = 0;
      ber_decode_SEQUENCE(der.data(), &tbs, &tlen, nullptr, static_cast<int>(der.size()));
      // The second decode steps from the Certificate content into the TBSCertificate content,
      // whose first octet is checked next.
      ber_decode_SEQUENCE(tbs, &tbs, &tlen, nullptr, tlen);
      if (tbs[0] != 0xA0) {
        ++version1;
      } else {
        ASSERT_NE(std::string::npos, Hex(der).find("180F")) << "refused for another reason";
        ++generalized;
      }
      continue;
    }
    ++accepted;
    ASSERT_EQ(Hex(der), Hex(Encode(cert)));
    OpensslView v = ReadWithOpenssl(dir, der);
    ASSERT_TRUE(v.ok);
    std::string a;
    EXPECT_EQ(0, Query(der, 1, &a));
    EXPECT_EQ(v.serial, SerialWithoutSign(a));
    Query(der, 9, &a);
    EXPECT_EQ(ExpectedText(v.issuerCN), a);
    Query(der, 21, &a);
    EXPECT_EQ(v.notBefore, a);
    Query(der, 22, &a);
    EXPECT_EQ(v.notAfter, a);
    Query(der, 25, &a);
    EXPECT_EQ(ExpectedText(v.subjectOU), a);
    Query(der, 27, &a);
    EXPECT_EQ(ExpectedText(v.subjectCN), a);
  }
  // Prints how many certificates were accepted and refused for each reason, so a change in the
  // bundle stays visible.
  std::printf("CA bundle: %zu certificates, %d accepted, %d version 1, %d GeneralizedTime\n",
              certs.size(), accepted, version1, generalized);
  EXPECT_GT(accepted, 0);
}

}  // namespace
