// The PKCS#7 classes over what `openssl cms` makes: every field read, the encoding given back
// byte for byte, contents beyond the base codec's 16 MiB, and hostile input refused without
// a read past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CAsn1P7EnvelopedData.h"
#include "CAsn1P7SignedData.h"
#include "pkcs7_support.h"

using p7test::Bytes;

namespace {

// Checks the signed-data and enveloped-data wrappers against DER made by the openssl command line
// through the p7test helpers, in both directions. Structures read with Set or SetRef are checked
// field by field, then re-encoded through Get, and must match the input exactly. Structures built
// field by field are sized with EncodedSize and written with Write, and openssl must then accept
// them. Each test uses the fixture's temporary directory, its content pattern and two demo
// certificates. The helpers below parse a certificate, return an object's encoding as a byte
// vector, and compare an OID with a text form.
CAsn1CertX509 ParseCert(const Bytes& der) {
  CAsn1CertX509 cert;
  EXPECT_EQ(cert.Set(der.data(), static_cast<int>(der.size())), 0);
  return cert;
}

// Goes through Get rather than Write, so comparing its result with a Write buffer shows that the
// two encoders agree.
Bytes Encoded(const CAsn1Base& obj) {
  CAsn1Bytes out;
  obj.Get(out);
  return Bytes(out.begin(), out.end());
}

// Builds a temporary identifier from the text form and relies on the class's equality operator.
bool OidIs(const CAsn1ObjectIdentifier& oid, const char* content) {
  return oid == CAsn1ObjectIdentifier(content);
}

// Members are rebuilt for each test, so every test gets its own fresh temporary directory, and
// files written there do not leak between tests.
class Pkcs7Asn1 : public ::testing::Test {
 protected:
  qtest::TempDir dir_;
  Bytes data_ = p7test::Pattern(1000, 7);
  Bytes signCert_ = p7test::ReadBytes(p7test::Demo("rsa-sign.der"));
  Bytes encCert_ = p7test::ReadBytes(p7test::Demo("rsa-enc.der"));
};

TEST_F(Pkcs7Asn1, OpensslSignedDataReadAndGivenBackByteForByte) {
  // Both shapes come from openssl: with the content inside the structure, and detached, where only
  // the signature travels.
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "embedded");
    Bytes der = p7test::OpensslSign(dir_, data_, detached);
    ASSERT_FALSE(der.empty());
    // Set and SetRef must read identically; the only visible difference is where the content bytes
    // live afterwards.
    for (bool ref : {false, true}) {
      CAsn1P7SignedData p7;
      int n = static_cast<int>(der.size());
      // In the by-reference case, der must outlive p7 because the parsed content points into der;
      // both live inside the loop body, so this holds.
      ASSERT_EQ(ref ? p7.SetRef(der.data(), n) : p7.Set(der.data(), n), 0);
      EXPECT_EQ(Encoded(p7), der);
      // The size reported before writing must equal the length of the input that was read back,
      // with no padding and no change of length form.
      EXPECT_EQ(p7.EncodedSize(), der.size());

      const CAsn1SignedData& sd = p7.m_content;
      EXPECT_EQ(sd.m_version.GetInteger(), 1);
      ASSERT_EQ(sd.m_digestAlgorithms.size(), 1u);
      EXPECT_TRUE(OidIs(sd.m_digestAlgorithms.front()->m_algorithm, kP7OidSha1));
      EXPECT_TRUE(OidIs(sd.m_contentInfo.m_contentType, kP7OidData));
      // HasContent follows the detached flag: a detached signature has no content field at all,
      // not an empty one.
      EXPECT_EQ(sd.m_contentInfo.HasContent(), !detached);
      if (!detached) {
        const CAsn1P7Octets& c = sd.m_contentInfo.m_content;
        ASSERT_EQ(c.Size(), data_.size());
        EXPECT_EQ(std::memcmp(c.Data(), data_.data(), data_.size()), 0);
        // Read by reference, the content is the input's own octets.
        const unsigned char* inside = der.data();
        EXPECT_EQ(c.Data() >= inside && c.Data() < inside + der.size(), ref);
      }
      ASSERT_EQ(sd.m_certificates.size(), 1u);
      EXPECT_EQ(Bytes(sd.m_certificates.front()->Element().begin(),
                      sd.m_certificates.front()->Element().end()),
                signCert_);
      ASSERT_EQ(sd.m_signerInfos.size(), 1u);
      const CAsn1SignerInfo& si = *sd.m_signerInfos.front();
      EXPECT_EQ(si.m_version.GetInteger(), 1);
      // Matches compares the issuer and serial with a certificate; the encryption certificate must
      // fail, so the check is not trivially true.
      EXPECT_TRUE(si.m_issuerAndSerialNumber.Matches(ParseCert(signCert_)));
      EXPECT_FALSE(si.m_issuerAndSerialNumber.Matches(ParseCert(encCert_)));
      EXPECT_TRUE(OidIs(si.m_digestEncryptionAlgorithm.m_algorithm, kP7OidRsaEncryption));
      EXPECT_TRUE(si.m_authenticatedAttributes.Empty());
      // 256 octets is one RSA block for the demo key's modulus.
      EXPECT_EQ(si.m_encryptedDigest.Size(), 256);
    }
  }
}

TEST_F(Pkcs7Asn1, OpensslEnvelopedDataReadAndGivenBackByteForByte) {
  Bytes der = p7test::OpensslEnvelope(dir_, data_);
  ASSERT_FALSE(der.empty());
  for (bool ref : {false, true}) {
    CAsn1P7EnvelopedData p7;
    int n = static_cast<int>(der.size());
    // Same read in both modes; only the byte-for-byte re-encoding and the fields are checked here.
    ASSERT_EQ(ref ? p7.SetRef(der.data(), n) : p7.Set(der.data(), n), 0);
    EXPECT_EQ(Encoded(p7), der);

    const CAsn1EnvelopedData& ed = p7.m_content;
    EXPECT_EQ(ed.m_version.GetInteger(), 0);
    ASSERT_EQ(ed.m_recipientInfos.size(), 1u);
    const CAsn1RecipientInfo& ri = *ed.m_recipientInfos.front();
    EXPECT_EQ(ri.m_version.GetInteger(), 0);
    EXPECT_TRUE(ri.m_issuerAndSerialNumber.Matches(ParseCert(encCert_)));
    EXPECT_TRUE(OidIs(ri.m_keyEncryptionAlgorithm.m_algorithm, kP7OidRsaEncryption));
    EXPECT_EQ(ri.m_encryptedKey.Size(), 256);
    const CAsn1EncryptedContentInfo& eci = ed.m_encryptedContentInfo;
    EXPECT_TRUE(OidIs(eci.m_contentType, kP7OidData));
    EXPECT_TRUE(OidIs(eci.m_contentEncryptionAlgorithm.m_algorithm, kP7OidSm4Cbc));
    // The algorithm parameters hold the IV as an OCTET STRING body of 16 octets, one SM4 block.
    EXPECT_EQ(eci.m_contentEncryptionAlgorithm.m_parameters.Size(), 16);  // the IV
    ASSERT_TRUE(eci.m_bHasContent);
    // CBC padding always adds at least one byte. With 1000 bytes of content, 1000 / 16 = 62, plus
    // 1 gives 63 blocks, and 63 * 16 = 1008 octets.
    EXPECT_EQ(eci.m_encryptedContent.Size(), (data_.size() / 16 + 1) * 16);
  }
}

// A structure built by the program: what it writes, openssl reads.
TEST_F(Pkcs7Asn1, BuiltSignedDataIsReadByOpenssl) {
  // openssl's own signature is needed later, because the rebuilt SignerInfo reuses its
  // encryptedDigest.
  Bytes opensslDer = p7test::OpensslSign(dir_, data_, false);
  CAsn1P7SignedData theirs;
  ASSERT_EQ(theirs.Set(opensslDer.data(), static_cast<int>(opensslDer.size())), 0);

  // The same signature rebuilt field by field, with the digest parameters written as NULL.
  CAsn1CertX509 cert = ParseCert(signCert_);
  CAsn1P7SignedData p7;
  CAsn1SignedData& sd = p7.m_content;
  unsigned char one = 1;
  sd.m_version.SetData(&one, 1);
  sd.m_digestAlgorithms.push_back(new CAsn1AlgorithmIdentifier(kP7OidSha1));
  sd.m_contentInfo.m_contentType = CAsn1ObjectIdentifier(kP7OidData);
  // Borrow takes no copy, so data_ must stay alive until the structure is written.
  sd.m_contentInfo.m_content.Borrow(data_.data(), data_.size());
  sd.m_contentInfo.m_bHasContent = true;
  auto* c = new CAsn1AnyElement;
  c->SetElement(signCert_.data(), signCert_.size());
  sd.m_certificates.push_back(c);
  auto* si = new CAsn1SignerInfo;
  si->m_version.SetData(&one, 1);
  si->m_issuerAndSerialNumber.SetFromCert(cert);
  si->m_digestAlgorithm = CAsn1AlgorithmIdentifier(kP7OidSha1);
  si->m_digestEncryptionAlgorithm = CAsn1AlgorithmIdentifier(kP7OidRsaEncryption);
  // Reusing the signature only verifies because the openssl signer above has no authenticated
  // attributes, so it signs the content digest alone, and that digest is the same here.
  si->m_encryptedDigest = theirs.m_content.m_signerInfos.front()->m_encryptedDigest;
  sd.m_signerInfos.push_back(si);

  Bytes der(p7.EncodedSize());
  // Write returns the position after the last byte written; landing exactly on the end shows that
  // EncodedSize was exact.
  ASSERT_EQ(p7.Write(der.data()), der.data() + der.size());
  EXPECT_EQ(Encoded(p7), der);
  std::string out;
  p7test::WriteBytes(dir_.file("built.der"), der);
  // -noverify skips the certificate chain but still checks the signature against the embedded
  // certificate; the command output is streamed into the failure message.
  EXPECT_TRUE(p7test::Run("openssl cms -verify -noverify -inform DER -in " + dir_.file("built.der") +
                              " -out " + dir_.file("built.out"),
                          &out))
      << out;
  EXPECT_EQ(p7test::ReadBytes(dir_.file("built.out")), data_);

  // With nothing to sign the SignerInfos SET is still there, empty.
  CAsn1P7SignedData bare;
  // Only the version and content type are set; no digest algorithm, certificate, content or signer
  // is added.
  bare.m_content.m_version.SetData(&one, 1);
  bare.m_content.m_contentInfo.m_contentType = CAsn1ObjectIdentifier(kP7OidData);
  EXPECT_EQ(qtest::Hex(Encoded(bare)),
            "3023" "06092A864886F70D010702" "A016" "3014" "020101" "3100"
            "300B06092A864886F70D010701" "3100");
}

// Contents beyond 16 MiB take four length octets on every layer of the content path, and
// are read back in place.
TEST_F(Pkcs7Asn1, LargeContentTakesFourLengthOctets) {
  // 16 MiB is 2^24 octets, the first length that three length octets cannot hold. Adding 5 pushes
  // the content itself, and every enclosing layer, past that limit.
  const size_t big = (16u << 20) + 5;
  std::unique_ptr<unsigned char[]> content(new unsigned char[big]);
  std::memset(content.get(), 0x5A, big);

  CAsn1P7SignedData p7;
  unsigned char one = 1;
  p7.m_content.m_version.SetData(&one, 1);
  p7.m_content.m_contentInfo.m_contentType = CAsn1ObjectIdentifier(kP7OidData);
  p7.m_content.m_contentInfo.m_content.Borrow(content.get(), big);
  p7.m_content.m_contentInfo.m_bHasContent = true;
  const size_t size = p7.EncodedSize();
  std::unique_ptr<unsigned char[]> der(new unsigned char[size]);
  ASSERT_EQ(p7.Write(der.get()), der.get() + size);
  EXPECT_EQ(der[0], 0x30);
  // 0x84 is the long form with four length octets, here on the outermost SEQUENCE.
  EXPECT_EQ(der[1], 0x84);

  CAsn1P7SignedData back;
  ASSERT_EQ(back.SetRef(der.get(), static_cast<int>(size)), 0);
  const CAsn1P7Octets& c = back.m_content.m_contentInfo.m_content;
  ASSERT_EQ(c.Size(), big);
  // The content must point into der rather than into a copy, which a read of 16 MiB by reference
  // relies on.
  EXPECT_GE(c.Data(), der.get());
  EXPECT_EQ(std::memcmp(c.Data(), content.get(), big), 0);
  EXPECT_EQ(back.EncodedSize(), size);

  // The enveloped data's ciphertext the same way, reserved and filled in place.
  CAsn1P7EnvelopedData env;
  env.m_content.m_version.SetData(&one, 1);
  CAsn1EncryptedContentInfo& eci = env.m_content.m_encryptedContentInfo;
  eci.m_contentType = CAsn1ObjectIdentifier(kP7OidData);
  eci.m_contentEncryptionAlgorithm = CAsn1AlgorithmIdentifier(kP7OidSm4Cbc);
  // Reserve only sets the length, so Write leaves those octets for the caller to fill through
  // WrittenAt afterwards.
  eci.m_encryptedContent.Reserve(big);
  eci.m_bHasContent = true;
  const size_t esize = env.EncodedSize();
  std::unique_ptr<unsigned char[]> eder(new unsigned char[esize]);
  ASSERT_EQ(env.Write(eder.get()), eder.get() + esize);
  unsigned char* at = eci.m_encryptedContent.WrittenAt();
  // The encrypted content is the last field written, so its octets end exactly big bytes before
  // the end of the buffer.
  ASSERT_EQ(at, eder.get() + esize - big);
  std::memcpy(at, content.get(), big);
  CAsn1P7EnvelopedData eback;
  ASSERT_EQ(eback.SetRef(eder.get(), static_cast<int>(esize)), 0);
  // Read back by reference, the ciphertext sits at the very spot where it was filled in.
  EXPECT_EQ(eback.m_content.m_encryptedContentInfo.m_encryptedContent.Data(), at);
}

// Every truncation is refused, and no mangled length, tag or truncation reads past the
// buffer (each input sits in a heap block of exactly its size).
TEST_F(Pkcs7Asn1, HostileInputIsRefusedWithinTheBuffer) {
  struct Case {
    const char* name;
    Bytes der;
    bool signedData;
  };
  Bytes small = p7test::Pattern(40, 3);
  // Short 40-byte content keeps the byte-by-byte loops below small, since each one is quadratic in
  // the encoding length.
  Case cases[] = {{"signed", p7test::OpensslSign(dir_, small, false), true},
                  {"detached", p7test::OpensslSign(dir_, small, true), true},
                  {"enveloped", p7test::OpensslEnvelope(dir_, small), false}};
  // Each input is copied into a fresh heap block of exactly n bytes, so any read past the end
  // leaves the allocation. A length of 0 still gets a one-byte block, but nothing is copied and
  // the parser is told 0.
  auto parse = [](bool signedData, const Bytes& der, size_t n) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[n ? n : 1]);
    if (n) std::memcpy(buf.get(), der.data(), n);
    if (signedData) {
      CAsn1P7SignedData p7;
      return p7.SetRef(buf.get(), static_cast<int>(n));
    }
    CAsn1P7EnvelopedData p7;
    return p7.SetRef(buf.get(), static_cast<int>(n));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.der.empty());
    ASSERT_EQ(parse(c.signedData, c.der, c.der.size()), 0);
    // Every proper prefix, the empty one included, must give a nonzero code.
    for (size_t n = 0; n < c.der.size(); ++n) EXPECT_NE(parse(c.signedData, c.der, n), 0) << n;
    // Every octet is overwritten with each of five values. The result is ignored: only the absence
    // of an out-of-bounds read is tested.
    for (size_t i = 0; i < c.der.size(); ++i) {
      for (uint8_t v : {0x00, 0x7F, 0x80, 0x84, 0xFF}) {
        Bytes m = c.der;
        m[i] = v;
        parse(c.signedData, m, m.size());
      }
    }
  }

  // A few shapes by hand: the code each one gets.
  struct Hand {
    const char* hex;
    int rc;
  };
  const Hand hands[] = {
      {"30 80 06 09 2A864886F70D010702 A0 00 0000", ASN1_ERR_LENGTH_FORM},   // indefinite
      {"30 85 0000000010 06", ASN1_ERR_LENGTH_FORM},                         // five octets
      {"30 84 FFFFFFF0 06 09 2A864886F70D010702", ASN1_ERR_TRUNCATED},      // past the end
      {"30 0F 06 09 2A864886F70D010701 A0 02 3000", ASN1_ERR_TAG},           // data, not signed
      {"30 0F 06 09 2A864886F70D010702 A0 04 3002 0201", ASN1_ERR_TRUNCATED},  // [0] overruns
      {"30 0D 06 09 2A864886F70D010702 A0 00", ASN1_ERR_TRUNCATED},          // empty [0]
  };
  // All of these hand-made shapes are parsed as signed data, and each must give its exact error
  // code.
  for (const Hand& h : hands) {
    Bytes der = qtest::Unhex(h.hex);
    EXPECT_EQ(parse(true, der, der.size()), h.rc) << h.hex;
  }
}

}  // namespace
