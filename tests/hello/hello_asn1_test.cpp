// The ClientHello and TBSignedServerHello codec: what is built reads back the same, small
// numbers take the fewest octets, and malformed input is refused without a read past it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CAsn1ClientHello.h"
#include "CAsn1TBSignedServerHello.h"
#include "test_util.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Reads the hex two digits at a time, so "0201" gives the octets 02 01; a trailing odd digit is
// dropped, because the loop needs both digits of a pair.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Hex text of an encoding, used below to find a run of octets by substring and to print the whole
// encoding when a check fails.
std::string HexOf(const CAsn1Bytes& b) { return qtest::Hex(b.data(), b.size()); }

// issuer: SEQUENCE { SET { SEQUENCE { 2.5.4.3, PrintableString "CA" } } }, serial 7.
const Bytes kIssuer = FromHex("300D310B300906035504031302" "4341");
// The serial is a whole DER INTEGER, with tag, length and value, and not a bare number; the reader
// has to give back these same octets.
const Bytes kSerial = FromHex("020107");

// Version 3, the fixed issuer and serial, algorithms 1 and 1026 in that order, and, on request, a
// 20-octet random of 0x11 and a 16-octet all-zero session ID.
CAsn1ClientHello SampleHello(bool withRandom, bool withSession) {
  CAsn1ClientHello h;
  h.SetVersion(3);
  h.SetIssuer(kIssuer.data(), static_cast<int>(kIssuer.size()));
  h.SetSerialNumber(kSerial.data(), static_cast<int>(kSerial.size()));
  if (withRandom) {
    Bytes r(20, 0x11);
    h.SetRandom(r.data(), 20);
  }
  if (withSession) {
    Bytes s(16, 0);
    h.SetSessionID(s.data(), 16);
  }
  h.AddAlg(1);
  h.AddAlg(1026);
  return h;
}

// Every prefix of a good encoding is refused, read from a buffer of exactly that size.
template <class T>
void EveryPrefixRefused(const CAsn1Bytes& good) {
  // n runs from 0 up to one octet short of the whole, so the empty input, passed as a null pointer
  // with length 0, is tried as well.
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + n);
    T t;
    // Each prefix sits in a vector of exactly n octets, so a parser that read on past the length
    // it was given would read outside the buffer.
    EXPECT_NE(t.Set(cut.empty() ? nullptr : cut.data(), static_cast<int>(n)), 0) << n;
  }
}

TEST(HelloAsn1, ClientHelloEncodesAndReadsBack) {
  // Bit 0 of fields adds the random and bit 1 adds the session ID, so the four passes cover
  // neither, each one alone, and both.
  for (int fields = 0; fields < 4; ++fields) {
    SCOPED_TRACE(fields);
    const CAsn1ClientHello h = SampleHello(fields & 1, fields & 2);
    // In the searched run, A2 09 is the [2] field holding 9 octets: SET 31 07, then 02 01 01 for 1
    // and 02 02 04 02 for 1026.
    const CAsn1Bytes der = h.GetClientHello();
    // The algorithm set: 1 in one octet, 1026 as 04 02, no sign octet.
    EXPECT_NE(HexOf(der).find("A2093107020101" "020204" "02"), std::string::npos) << HexOf(der);
    CAsn1ClientHello back;
    ASSERT_EQ(back.SetClientHello(der.data(), static_cast<int>(der.size())), 0);
    EXPECT_EQ(back.GetVersion(), 3);
    EXPECT_EQ(back.GetIssuer(), CAsn1Bytes(kIssuer.begin(), kIssuer.end()));
    EXPECT_EQ(back.GetSerialNumber(), CAsn1Bytes(kSerial.begin(), kSerial.end()));
    EXPECT_EQ(back.GetRandom().size(), (fields & 1) ? 20u : 0u);
    EXPECT_EQ(back.GetSessionID().size(), (fields & 2) ? 16u : 0u);
    EXPECT_EQ(back.GetAlgs(), (std::vector<uint32_t>{1, 1026}));
    // Encoding the parsed copy again must give the same octets, not just equal fields.
    EXPECT_EQ(back.GetClientHello(), der);
    // The caller-buffer form: size query, too small, exact.
    unsigned int size = 0;
    EXPECT_EQ(h.GetClientHello(nullptr, &size), 0);
    EXPECT_EQ(size, der.size());
    Bytes buf(size);
    // One octet short: 8 is returned and the needed size is written back into small.
    unsigned int small = size - 1;
    EXPECT_EQ(h.GetClientHello(buf.data(), &small), 8);
    EXPECT_EQ(small, size);
    EXPECT_EQ(h.GetClientHello(buf.data(), &size), 0);
    EXPECT_TRUE(Bytes(der.begin(), der.end()) == buf);
    EveryPrefixRefused<CAsn1ClientHello>(der);
  }
}

TEST(HelloAsn1, NumbersTakeTheFewestOctets) {
  CAsn1ClientHello h = SampleHello(false, false);
  for (uint32_t v : {0u, 255u, 256u, 0xFFFFu, 0x10000u, 0xFFFFFFu, 0x1000000u, 0xFFFFFFFFu})
    h.AddAlg(v);
  const CAsn1Bytes der = h.GetClientHello();
  // Numbers are written as unsigned octets with no sign octet: 255 is 02 01 FF, 256 is 02 02 01
  // 00, and 0xFFFFFFFF takes four octets, not five.
  EXPECT_NE(HexOf(der).find("0201000201FF020201000202FFFF020301000002" "03FFFFFF"
                            "0204010000000204FFFFFFFF"),
            std::string::npos)
      << HexOf(der);
  CAsn1ClientHello back;
  ASSERT_EQ(back.SetClientHello(der.data(), static_cast<int>(der.size())), 0);
  // The new values come after 1 and 1026, so the order of AddAlg calls is kept.
  EXPECT_EQ(back.GetAlgs(), (std::vector<uint32_t>{1, 1026, 0, 255, 256, 0xFFFF, 0x10000,
                                                   0xFFFFFF, 0x1000000, 0xFFFFFFFF}));
}

TEST(HelloAsn1, MalformedClientHellosAreRefused) {
  // The fixed fields are version 3 (3 octets), issuer (15) and serial (3), which is 21 octets
  // before each body.
  const std::string head = "020103" "300D310B3009060355040313024341" "020107";
  struct Case {
    const char* name;
    std::string body;  // after the fixed fields
    int rc;
  } cases[] = {
      {"no context field", "", HELLO_ERR_NO_CONTEXT},
      {"unknown [3]", "A303040100", 5},
      {"[1] before [0]", "A103040100" "A003040100", 5},
      {"[0] twice", "A003040100" "A003040100", 5},
      {"primitive [0]", "8003040100", 5},
      {"[0] not an OCTET STRING", "A003020100", 5},
      {"[0] with a second element", "A006040100040100", 5},
      {"five-octet number", "A209310702050100000000", 5},
      {"empty number", "A20431020200", 5},
      {"SET and more in [2]", "A2053100020101", 5},
      {"[0] running past the structure", "A00504030000", 6},
      {"a universal element after the fixed fields", "040100", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = head + c.body;
    char len[3];
    // The length is written as one octet, which is enough for every case here because each content
    // is far under 128 octets; with an empty body it is 21, written as 15.
    std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(content.size() / 2));
    const Bytes der = FromHex("30" + std::string(len) + content);
    CAsn1ClientHello h;
    EXPECT_EQ(h.SetClientHello(der.data(), static_cast<int>(der.size())), c.rc);
    EXPECT_TRUE(h.GetIssuer().empty());  // a refused parse leaves the object empty
  }
  // A version of more than one octet reads as -1; trailing bytes after the message are refused.
  CAsn1ClientHello h;
  // Content is 4 + 15 + 3 + 7 = 29 octets, written as 1D; the version is 02 02 00 03, two octets
  // holding 3.
  Bytes der = FromHex("301D02020003300D310B3009060355040313024341020107A2053103020101");
  ASSERT_EQ(h.SetClientHello(der.data(), static_cast<int>(der.size())), 0);
  EXPECT_EQ(h.GetVersion(), -1);
  // With one extra zero octet after the 31-octet message, the same parse is refused.
  der.push_back(0);
  EXPECT_EQ(h.SetClientHello(der.data(), static_cast<int>(der.size())), 5);
}

TEST(HelloAsn1, TBSignedServerHelloEncodesAndReadsBack) {
  // The 300-octet certificate makes that field longer than 127 octets, so its length needs more
  // than one octet.
  const Bytes random(20, 0x22), client(20, 0x33), session(16, 0x44), cert(300, 0x55);
  CAsn1TBSignedServerHello t;
  t.SetVersion(1);
  t.SetRandom(random.data(), 20);
  t.SetRandomClient(client.data(), 20);
  t.SetSessionID(session.data(), 16);
  t.SetCertKeyX(cert.data(), 300);
  t.AddCipher(1);
  t.AddCipher(1026);
  CAsn1Bytes der;
  t.Get(der);
  CAsn1TBSignedServerHello back;
  int size = 0;
  // This form of Set also reports how many octets it used, which must be the whole encoding.
  ASSERT_EQ(back.Set(der.data(), static_cast<int>(der.size()), size), 0);
  EXPECT_EQ(static_cast<size_t>(size), der.size());
  EXPECT_EQ(back.GetVersion(), 1);
  EXPECT_TRUE(back.GetRandom() == CAsn1Bytes(random.begin(), random.end()));
  EXPECT_TRUE(back.GetRandomClient() == CAsn1Bytes(client.begin(), client.end()));
  EXPECT_TRUE(back.GetSessionID() == CAsn1Bytes(session.begin(), session.end()));
  EXPECT_TRUE(back.GetCertKeyX() == CAsn1Bytes(cert.begin(), cert.end()));
  EXPECT_EQ(back.GetCiphers(), (std::vector<uint32_t>{1, 1026}));
  CAsn1Bytes again;
  back.Get(again);
  EXPECT_EQ(again, der);
  EveryPrefixRefused<CAsn1TBSignedServerHello>(der);

  // Without the optional fields only the cipher set follows the random; without any context
  // field at all the structure is refused with 10.
  CAsn1TBSignedServerHello bare;
  bare.SetVersion(1);
  bare.SetRandom(random.data(), 20);
  der.clear();
  bare.Get(der);
  // The last four octets are A3 02 31 00: the cipher set is written even when it is empty.
  EXPECT_EQ(HexOf(der).substr(HexOf(der).size() - 8), "A3023100");
  // 25 octets, 19 in hex: version 02 01 01 and the random as 04 14 followed by 20 octets, with no
  // context field after them.
  const Bytes noContext = FromHex("3019020101" "0414" + qtest::Hex(random));
  EXPECT_EQ(back.Set(noContext.data(), static_cast<int>(noContext.size())), HELLO_ERR_NO_CONTEXT);
  // Adding the 5-octet [4] field makes 30 octets, 1E in hex; an unknown tag gives 5.
  const Bytes unknown = FromHex("301E020101" "0414" + qtest::Hex(random) + "A403040100");
  EXPECT_EQ(back.Set(unknown.data(), static_cast<int>(unknown.size())), 5);
}

}  // namespace
