// DER codec: length octets, decoders, the universal classes and their special rules,
// composite walks and the UTF-8 conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CAsn1AlgorithmIdentifier.h"
#include "CAsn1Name.h"
#include "CAsn1Universal.h"
#include "asn1_ber.h"
#include "asn1_encode.h"
#include "test_util.h"
#include "utf8_unicode_conv.h"

using qtest::Hex;
using qtest::Unhex;

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Encoded(const CAsn1Base& obj) {
  CAsn1Bytes out;
  obj.Get(out);
  return Bytes(out.begin(), out.end());
}

// ---- length octets ----

struct LengthCase {
  int len;
  const char* header;  // tag + length octets, hex
};

// Each case sits at a boundary of the length form: up to 127 the length is one octet, 128 needs
// 0x81 and one octet (048180), 256 needs 0x82 and two octets (04820100), 65536 needs 0x83 and
// three, and 16777215 is the largest value three octets hold.
TEST(Asn1Length, EncoderWritesTheShortestHeader) {
  const LengthCase cases[] = {
      {0, "0400"},         {127, "047F"},         {128, "048180"},      {255, "0481FF"},
      {256, "04820100"},   {65535, "0482FFFF"},   {65536, "0483010000"}, {16777215, "0483FFFFFF"},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.len);
    // Allocating one extra byte and popping it keeps data() pointing at a real allocation when len
    // is 0, so the encoder gets a non-null pointer with zero length.
    Bytes content(static_cast<size_t>(c.len) + 1, 0x5A);  // never a null pointer
    content.pop_back();
    unsigned char* buf = nullptr;
    int size = 0;
    ASSERT_EQ(0, ber_encode_OCTET_STRING(&buf, &size, content.data(), c.len));
    Bytes header = Unhex(c.header);
    // The total must be the header plus the content exactly; for example, 128 content bytes give 3
    // + 128 = 131.
    ASSERT_EQ(static_cast<int>(header.size()) + c.len, size);
    EXPECT_EQ(0, std::memcmp(buf, header.data(), header.size()));
    EXPECT_EQ(0, std::memcmp(buf + header.size(), content.data(), content.size()));
    // The decoder reads back what the encoder wrote.
    const unsigned char* p = nullptr;
    int clen = -1, total = -1;
    // Decoding with the full size as the bound must give back the content length, the whole
    // element length and a content pointer just past the header.
    EXPECT_EQ(0, ber_decode_OCTET_STRING(buf, &p, &clen, &total, size));
    EXPECT_EQ(c.len, clen);
    EXPECT_EQ(size, total);
    EXPECT_EQ(buf + header.size(), p);
    // A size query gives the same size without a buffer.
    int query = 0;
    EXPECT_EQ(0, ber_encode_OCTET_STRING(nullptr, &query, content.data(), c.len));
    EXPECT_EQ(size, query);
    // The encoder filled the null buf with an allocation, so each case releases it with free.
    std::free(buf);
  }
}

// 16777216 is one past the largest length three octets can express, so each encoding entry point
// returns 2, whether the content pointer is null or real.
TEST(Asn1Length, ContentAboveSixteenMegabytesIsRefused) {
  unsigned char* buf = nullptr;
  int size = 0;
  EXPECT_EQ(2, ber_encode_OCTET_STRING(&buf, &size, nullptr, 16777216));
  Bytes big(16777216);
  EXPECT_EQ(2, ber_encode_SEQUENCE(&buf, &size, big.data(), 16777216));
  // A refused encoding leaves the output pointer at null.
  EXPECT_EQ(nullptr, buf);
  CAsn1Bytes out = {0x11};
  EXPECT_EQ(2, CAsn1Encode::Asn1EncodeOCTETString(out, big.data(), 16777216));
  // The vector encoder appends nothing on refusal, so the earlier byte is the only one left.
  EXPECT_EQ(1u, out.size());
}

// ---- decoders ----

struct DecodeCase {
  const char* name;
  ber_decode_fn decode;
  const char* input;  // hex
  int avail;          // -1: the input's size
  int rc;
  int content;        // content length on success
  int total;
};

// Return codes seen here: 0 for success, 1 for indefinite or four-octet lengths, 5 for a tag other
// than the decoder's, 6 when the header or content runs past the input or the given bound, and 4
// for a null input.
TEST(Asn1Decode, TableOfInputs) {
  const DecodeCase cases[] = {
      {"short form", ber_decode_SEQUENCE, "3003020101", -1, 0, 3, 5},
      {"trailing bytes are not read", ber_decode_INTEGER, "020101FFFF", -1, 0, 1, 3},
      {"content past the bound", ber_decode_OCTET_STRING, "0481800000", 3, 6, 0, 0},
      {"indefinite length", ber_decode_SEQUENCE, "30800000", -1, 1, 0, 0},
      {"four length octets", ber_decode_SEQUENCE, "308400000001", -1, 1, 0, 0},
      {"wrong tag", ber_decode_SEQUENCE, "3103020101", -1, 5, 0, 0},
      {"BIT STRING tag", pass_bit_string, "03020700", -1, 0, 2, 4},
      {"GeneralizedTime is not UTCTime", ber_decode_UTCTime, "180F32303530", -1, 5, 0, 0},
      {"empty input", ber_decode_INTEGER, "", 0, 6, 0, 0},
      {"tag only", ber_decode_INTEGER, "02", -1, 6, 0, 0},
      {"length octets cut", ber_decode_INTEGER, "028201", -1, 6, 0, 0},
      {"content past the input", ber_decode_INTEGER, "02050102", -1, 6, 0, 0},
      {"content past a bound", ber_decode_OID, "0603550403", 4, 6, 0, 0},
      {"wrong tag wins over a cut length", ber_decode_BOOLEAN, "0283", -1, 5, 0, 0},
      {"three length octets", ber_decode_BMP_STRING, "1E830000020041", -1, 0, 2, 7},
      {"two length octets, not minimal", ber_decode_SET, "3182000100", -1, 0, 1, 5},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = Unhex(c.input);
    // Reserving one byte gives even the empty input a non-null data() pointer, which is used when
    // the exact copy is empty.
    in.reserve(in.size() + 1);
    const unsigned char* p = nullptr;
    int clen = -1, total = -1;
    // A negative avail means the whole hex input; otherwise the bound can be smaller than the
    // bytes present, as in the two past-a-bound cases.
    int avail = c.avail < 0 ? static_cast<int>(in.size()) : c.avail;
    // A heap copy of exactly `avail` bytes lets ASan catch any read past the bound.
    std::vector<unsigned char> exact(in.begin(), in.begin() + std::min<size_t>(in.size(), avail));
    const unsigned char* start = exact.empty() ? in.data() : exact.data();
    EXPECT_EQ(c.rc, c.decode(start, &p, &clen, &total, avail));
    if (c.rc == 0) {
      EXPECT_EQ(c.content, clen);
      EXPECT_EQ(c.total, total);
      // The content pointer must sit right after the header; for 3003020101 the total is 5 and the
      // content 3, so p is start + 2.
      EXPECT_EQ(start + (c.total - c.content), p);
    }
  }
  // A null input is refused with 4 even though avail claims ten bytes.
  EXPECT_EQ(4, ber_decode_SEQUENCE(nullptr, nullptr, nullptr, nullptr, 10));
  EXPECT_EQ(4, ber_decode_CONTEXT(nullptr, nullptr, nullptr, nullptr, nullptr, 10));
  Bytes oct = Unhex("0401AA");
  int total = 0;
  // Null content outputs are allowed; only the total is written back, here 2 header bytes plus 1
  // content byte.
  EXPECT_EQ(0, ber_decode_OCET(oct.data(), nullptr, nullptr, &total, 3));
  EXPECT_EQ(3, total);
}

// Only the context-specific class is accepted, primitive (0x83) as well as constructed (0xA3), and
// only with numbers below 16: 0x8F gives 15, while 0x90 (number 16), 0xBF (low bits all set), 0xC0
// (private class) and 0x30 (universal) return 5.
TEST(Asn1Decode, ContextTagsBelowSixteenOnly) {
  struct {
    unsigned char tag;
    int rc;
    int number;
  } cases[] = {{0xA3, 0, 3}, {0x83, 0, 3}, {0xA0, 0, 0}, {0x8F, 0, 15},
               {0xBF, 5, 0}, {0x30, 5, 0}, {0xC0, 5, 0}, {0x90, 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // This is a one-byte content element: the tag, length 1 and one zero octet, so the total is 3.
    unsigned char in[3] = {c.tag, 0x01, 0x00};
    int number = -1, total = 0;
    EXPECT_EQ(c.rc, ber_decode_CONTEXT(&number, in, nullptr, nullptr, &total, 3));
    if (c.rc == 0) {
      EXPECT_EQ(c.number, number);
      EXPECT_EQ(3, total);
    }
  }
}

// ---- encoders and the classes ----

struct TypeCase {
  const char* name;
  // Each case builds a fresh object on the heap, so the loop can drive every class through the
  // CAsn1Universal interface and delete it afterwards.
  CAsn1Universal* (*make)();
  int (*encode)(CAsn1Bytes&, const unsigned char*, int);
  unsigned char tag;
};

template <class T>
CAsn1Universal* Make() {
  return new T;
}

TEST(Asn1Types, EachClassEncodesAndParsesItsTag) {
  const TypeCase cases[] = {
      {"BOOLEAN", Make<CAsn1Boolean>, CAsn1Encode::Asn1EncodeBoolean, 0x01},
      {"INTEGER", Make<CAsn1Integer>, CAsn1Encode::Asn1EncodeInteger, 0x02},
      {"BIT STRING", Make<CAsn1BitString>, CAsn1Encode::Asn1EncodeBitString, 0x03},
      {"OCTET STRING", Make<CAsn1OCTETString>, CAsn1Encode::Asn1EncodeOCTETString, 0x04},
      {"OID", Make<CAsn1ObjectIdentifier>, CAsn1Encode::Asn1EncodeOID, 0x06},
      {"UTF8String", Make<CAsn1UTF8String>, CAsn1Encode::Asn1EncodeUTF8String, 0x0C},
      {"PrintableString", Make<CAsn1PrintableString>, CAsn1Encode::Asn1EncodePRINTABLEString,
       0x13},
      {"UTCTime", Make<CAsn1UTCTime>, CAsn1Encode::Asn1EncodeUTCTime, 0x17},
      {"BMPString", Make<CAsn1BmpString>, CAsn1Encode::Asn1EncodeBMPString, 0x1E},
      {"SEQUENCE", Make<CAsn1Sequence>, CAsn1Encode::Asn1EncodeSequence, 0x30},
      {"SET", Make<CAsn1Set>, CAsn1Encode::Asn1EncodeSet, 0x31},
  };
  const Bytes content = Unhex("00FF8001");
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CAsn1Bytes enc = {0xEE};  // the encoders append
    ASSERT_EQ(0, c.encode(enc, content.data(), static_cast<int>(content.size())));
    // The output keeps the earlier 0xEE, then the class tag, the short-form length 04 and the
    // content unchanged; the same four bytes go to every encoder, BOOLEAN and OID included, and
    // each takes them as given.
    EXPECT_EQ("EE" + Hex(Bytes{c.tag}) + "04" + "00FF8001", Hex(Bytes(enc.begin(), enc.end())));

    CAsn1Universal* obj = c.make();
    // Parsing skips the 0xEE prefix and starts at the tag.
    ASSERT_EQ(0, obj->Set(enc.data() + 1, static_cast<int>(enc.size()) - 1));
    CAsn1Bytes data;
    obj->GetData(data);
    EXPECT_EQ(Hex(content), Hex(Bytes(data.begin(), data.end())));
    EXPECT_EQ(Hex(Bytes(enc.begin() + 1, enc.end())), Hex(Encoded(*obj)));
    // GetLength counts the whole element: 2 header octets plus 4 content octets.
    EXPECT_EQ(6, obj->GetLength());

    // Any other tag is refused and leaves the content as it was.
    Bytes other = {static_cast<unsigned char>(c.tag == 0x02 ? 0x04 : 0x02), 0x01, 0x07};
    EXPECT_EQ(5, obj->Set(other.data(), 3));
    // The failed Set returns 5, and Size still reports the 4 content octets from the earlier
    // parse.
    EXPECT_EQ(4, obj->Size());
    obj->Clear();
    EXPECT_TRUE(obj->Empty());
    delete obj;
  }
  CAsn1Bytes ctx;
  // Context number 3 with the constructed bit gives the tag 0xA3.
  ASSERT_EQ(0, CAsn1Encode::Asn1EncodeContext(3, ctx, content.data(), 4));
  EXPECT_EQ("A30400FF8001", Hex(Bytes(ctx.begin(), ctx.end())));
  CAsn1Bytes empty;
  // A null pointer with zero length is accepted and yields a bare header.
  ASSERT_EQ(0, CAsn1Encode::Asn1EncodeOCTETString(empty, nullptr, 0));
  EXPECT_EQ("0400", Hex(Bytes(empty.begin(), empty.end())));
}

// An empty CAsn1OCTETString encodes as the NULL element 0500, and parsing 0500 back leaves it
// empty; zero-length input, with or without a pointer, also returns 0, and once content is set it
// encodes as an ordinary OCTET STRING.
TEST(Asn1Types, OctetStringStandsForNull) {
  CAsn1OCTETString s;
  EXPECT_EQ("0500", Hex(Encoded(s)));
  Bytes null = Unhex("0500");
  EXPECT_EQ(0, s.Set(null.data(), 2));
  EXPECT_TRUE(s.Empty());
  EXPECT_EQ(0, s.Set(null.data(), 0));
  EXPECT_EQ(0, s.Set(nullptr, 0));
  Bytes oct = Unhex("0402ABCD");
  ASSERT_EQ(0, s.Set(oct.data(), 4));
  EXPECT_EQ("0402ABCD", Hex(Encoded(s)));
}

TEST(Asn1Types, ContextIsExplicitAndEmptyEmitsNothing) {
  CAsn1Context ctx(2);
  EXPECT_TRUE(Encoded(ctx).empty());
  Bytes in = Unhex("A103020105");
  ASSERT_EQ(0, ctx.Set(in.data(), 5));
  // The tag number parsed from A1 replaces the 2 given to the constructor.
  EXPECT_EQ(1, ctx.GetTag());
  EXPECT_EQ("A103020105", Hex(Encoded(ctx)));
  // The primitive form is read; the encoding is always constructed.
  Bytes prim = Unhex("8301FF");
  ASSERT_EQ(0, ctx.Set(prim.data(), 3));
  EXPECT_EQ("A301FF", Hex(Encoded(ctx)));
}

TEST(Asn1Types, ObjectIdentifierEquality) {
  // The string constructor and the pointer-plus-length constructor give equal identifiers for the
  // same three octets.
  CAsn1ObjectIdentifier cn("\x55\x04\x03");
  const unsigned char raw[] = {0x55, 0x04, 0x03};
  CAsn1ObjectIdentifier cn2(raw, 3);
  CAsn1ObjectIdentifier ou("\x55\x04\x0B");
  CAsn1ObjectIdentifier prefix("\x55\x04");
  CAsn1ObjectIdentifier empty1, empty2;
  EXPECT_TRUE(cn == cn2);
  EXPECT_FALSE(cn == ou);
  // A shorter identifier that is a prefix of another compares unequal.
  EXPECT_FALSE(cn == prefix);
  // Two empty identifiers are unequal to each other, yet an object compared with itself is equal.
  EXPECT_FALSE(empty1 == empty2);
  EXPECT_TRUE(empty1 == empty1);
  EXPECT_EQ("0603550403", Hex(Encoded(cn)));
}

// The expected values show the content read as unsigned big-endian, keeping only the last four
// octets and clearing the top bit: 0102030405 gives 0x02030405, 80000001 gives 1, 00FFFFFFFF gives
// 0x7FFFFFFF, FF gives 255 with no sign extension, and empty content gives 0.
TEST(Asn1Types, GetIntegerFoldsAndMasks) {
  struct {
    const char* content;
    int value;
  } cases[] = {{"", 0},           {"01", 1},         {"0100", 256},
               {"00FFFFFFFF", 0x7FFFFFFF}, {"80000001", 1},  {"0102030405", 0x02030405},
               {"FF", 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    CAsn1Integer i;
    Bytes b = Unhex(c.content);
    i.SetData(b.data(), static_cast<int>(b.size()));
    EXPECT_EQ(c.value, i.GetInteger());
  }
}

// Two-digit years map into 2000 to 2099 in every case here, so 50 gives 2050, and text without the
// trailing Z is still accepted.
TEST(Asn1Types, UtcTimeYearsAre2000Plus) {
  struct {
    const char* text;
    int year;
    int mon;
    int mday;
  } cases[] = {{"491231235959Z", 2049, 11, 31}, {"500101000000Z", 2050, 0, 1},
               {"200101000000Z", 2020, 0, 1}, {"991231120000", 2099, 11, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CAsn1UTCTime t;
    t.SetData(reinterpret_cast<const unsigned char*>(c.text), static_cast<int>(strlen(c.text)));
    time_t v = t.ToTime();
    ASSERT_NE(static_cast<time_t>(-1), v);
    struct tm lt;
    // tm_mon counts from zero, hence 11 for December and 0 for January.
    localtime_r(&v, &lt);
    EXPECT_EQ(c.year, lt.tm_year + 1900);
    EXPECT_EQ(c.mon, lt.tm_mon);
    EXPECT_EQ(c.mday, lt.tm_mday);
  }
  CAsn1UTCTime bad;
  // Eleven characters are too few for this format, and a letter among the digits is refused; both
  // give -1.
  bad.SetData(reinterpret_cast<const unsigned char*>("20010100000"), 11);
  EXPECT_EQ(static_cast<time_t>(-1), bad.ToTime());
  bad.SetData(reinterpret_cast<const unsigned char*>("2001010000x0Z"), 13);
  EXPECT_EQ(static_cast<time_t>(-1), bad.ToTime());
}

// Get1 with a null buffer only reports the encoded size, four bytes for 02 02 01 02; a length of 3
// is too small, so it returns 8, writes the needed size back and leaves the buffer untouched.
TEST(Asn1Base, Get1SizeQueryAndShortBuffer) {
  CAsn1Integer i;
  Bytes b = Unhex("0102");
  i.SetData(b.data(), 2);
  unsigned int len = 0;
  EXPECT_EQ(0, i.Get1(nullptr, &len));
  EXPECT_EQ(4u, len);
  unsigned char buf[8] = {0};
  len = 3;
  EXPECT_EQ(8, i.Get1(buf, &len));
  EXPECT_EQ(4u, len);
  EXPECT_EQ(0, buf[0]);
  len = sizeof buf;
  EXPECT_EQ(0, i.Get1(buf, &len));
  EXPECT_EQ(4u, len);
  EXPECT_EQ("02020102", Hex(buf, 4));
}

// The three-argument Set throws a C string for CAsn1Integer, while CAsn1AlgorithmIdentifier
// reports the bytes it consumed: 15, the header 300D plus 13, leaving the trailing FFFF unread.
TEST(Asn1Base, ThreeArgumentSetOnlyWhereProvided) {
  CAsn1Integer i;
  Bytes b = Unhex("020101");
  int size = 0;
  try {
    i.Set(b.data(), 3, size);
    ADD_FAILURE() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ("now implement", text);
  }
  CAsn1AlgorithmIdentifier alg;
  Bytes a = Unhex("300D06092A864886F70D01010B0500FFFF");
  EXPECT_EQ(0, alg.Set(a.data(), static_cast<int>(a.size()), size));
  EXPECT_EQ(15, size);
}

// ---- composite walks ----

// Two AlgorithmIdentifiers in a row inside a SEQUENCE: the first has no parameters, so a walk
// that moved by re-encoded size would land inside the second.
TEST(Asn1Walk, AlgorithmIdentifierWithoutParametersKeepsItsPlace) {
  // The outer length 0x1B is 27: 12 bytes for the first element plus 15 for the second.
  Bytes in = Unhex(
      "301B"
      "300A06082A811CCF55018375"        // SM2-with-SM3, no parameters
      "300D06092A864886F70D01010B0500"  // sha256WithRSAEncryption, NULL
      );
  // This is a minimal composite: Set opens the outer SEQUENCE with a CAsn1Reader and reads both
  // members in order, each from where the previous one ended.
  struct Pair : CAsn1Base {
    CAsn1AlgorithmIdentifier a, b;
    int Set(const unsigned char* p, int n) override {
      CAsn1Reader r;
      int rc = r.Open(ber_decode_SEQUENCE, p, n);
      if (rc) return rc;
      if ((rc = r.Read(a))) return rc;
      return r.Read(b);
    }
    using CAsn1Base::Set;
    void Get(CAsn1Bytes& out) const override {
      size_t s = out.size();
      a.Get(out);
      b.Get(out);
      // For the round trip below to match, everything appended since offset s must end up under
      // one SEQUENCE header with tag 0x30.
      ber_wrap(out, s, 0x30);
    }
    // There is nothing to reset, because the test parses into this object once.
    void Clear() override {}
  } pair;
  ASSERT_EQ(0, pair.Set(in.data(), static_cast<int>(in.size())));
  EXPECT_TRUE(pair.a.m_bNoParams);
  // The second member carried an explicit NULL, so its flag stays false, and its OID is read from
  // its own start.
  EXPECT_FALSE(pair.b.m_bNoParams);
  EXPECT_EQ("06092A864886F70D01010B", Hex(Encoded(pair.b.m_algorithm)));
  // Re-encoding reproduces the input byte for byte, so the first member is written without a NULL
  // it never had.
  EXPECT_EQ(Hex(in), Hex(Encoded(pair)));

  // Parameters as an OID (a named curve) are kept as such.
  Bytes ec = Unhex("301306072A8648CE3D020106082A811CCF5501822D");
  CAsn1AlgorithmIdentifier key;
  ASSERT_EQ(0, key.Set(ec.data(), static_cast<int>(ec.size())));
  // The OID in the parameters sets m_bParamIsOID, and re-encoding keeps it as an OID.
  EXPECT_TRUE(key.m_bParamIsOID);
  EXPECT_EQ(Hex(ec), Hex(Encoded(key)));

  // Built by the program without parameters: NULL parameters.
  CAsn1AlgorithmIdentifier built("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");
  // An identifier built from the OID octets alone is encoded with 0500 parameters appended.
  EXPECT_EQ("300D06092A864886F70D0101010500", Hex(Encoded(built)));
  key.Clear();
  // Clear resets the parameter flag as well as the content.
  EXPECT_FALSE(key.m_bParamIsOID);
}

// The return codes are 6 when a member runs past its SEQUENCE, when the SEQUENCE runs past the
// input, or when an empty SEQUENCE holds no OID; 1 for a member with indefinite length; and 5 when
// the parameters are an INTEGER.
TEST(Asn1Walk, MembersNeverRunPastTheirEnclosingElement) {
  struct {
    const char* name;
    const char* input;
    int rc;
  } cases[] = {
      // The OID claims 4 bytes; the SEQUENCE holds only 3 of them (the input holds 5 more).
      {"member past its SEQUENCE", "3005060455040302010105050505", 6},
      {"SEQUENCE past the input", "300806035504", 6},
      {"member with indefinite length", "30040680FFFF", 1},
      {"empty SEQUENCE", "3000", 6},
      {"parameters of a wrong type", "300806035504030201FF", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = Unhex(c.input);
    CAsn1AlgorithmIdentifier alg;
    EXPECT_EQ(c.rc, alg.Set(in.data(), static_cast<int>(in.size())));
  }
}

TEST(Asn1Walk, SetOfKeepsElementsBeforeAFailure) {
  // RDN with two AttributeTypeAndValues; the second is broken (its OID has the wrong tag).
  Bytes in = Unhex("3115300906035504061302434E" "300807035504031301 41");  // the second OID has tag 07
  // The length octet is recomputed from the vector, so the outer SET header covers every byte
  // after it.
  in[1] = static_cast<unsigned char>(in.size() - 2);
  CAsn1RelativeDistinguishedName rdn;
  // The broken second element makes Set return 5, yet the first element, parsed before it, stays
  // in the list.
  EXPECT_EQ(5, rdn.Set(in.data(), static_cast<int>(in.size())));
  ASSERT_EQ(1u, rdn.m_list.size());
  CAsn1Bytes text;
  rdn.m_list.front()->GetPrintData(text);
  // The first value is the PrintableString 434E, which prints as CN.
  EXPECT_EQ("CN", std::string(text.begin(), text.end()));
  // Set appends: parsing a good RDN again adds to the list.
  Bytes good = Unhex("310B300906035504061302434E");
  // Set does not empty the list first, so a second parse adds its element after the one already
  // held.
  EXPECT_EQ(0, rdn.Set(good.data(), static_cast<int>(good.size())));
  EXPECT_EQ(2u, rdn.m_list.size());
  // Clearing the source afterwards must not change the copy's element count.
  CAsn1RelativeDistinguishedName copy(rdn);
  rdn.Clear();
  EXPECT_TRUE(rdn.m_list.empty());
  EXPECT_EQ(2u, copy.m_list.size());
}

// Each value type has its own print rule: PrintableString and UTF8String print as stored, a
// BMPString is turned from two-byte units into UTF-8 (0041 041F becomes 41 D09F), an odd trailing
// octet of a BMPString is dropped, and an IA5String prints nothing yet re-encodes unchanged.
TEST(Asn1Walk, AttributeValuesByType) {
  struct {
    const char* name;
    const char* atv;
    const char* text;  // hex of GetPrintData
  } cases[] = {
      {"PrintableString", "300A060355040313034142 43", "414243"},
      {"UTF8String", "300B06035504030C04C3A9C3A9", "C3A9C3A9"},
      {"BMPString", "300B06035504031E0400 41041F", "41D09F"},
      {"BMPString odd octet", "300A06035504031E03004100", "41"},
      {"IA5String kept raw", "300A0603550403160341 4243", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = Unhex(c.atv);
    // Patching the outer length makes the SEQUENCE header match the byte count that the hex
    // literal actually yields.
    in[1] = static_cast<unsigned char>(in.size() - 2);
    CAsn1AttributeTypeAndValue atv;
    ASSERT_EQ(0, atv.Set(in.data(), static_cast<int>(in.size())));
    CAsn1Bytes text;
    atv.GetPrintData(text);
    EXPECT_EQ(c.text, Hex(Bytes(text.begin(), text.end())));
    EXPECT_EQ(Hex(in), Hex(Encoded(atv)));
  }
}

// ---- UTF-8 ----

TEST(Utf8, OneCharacterBothWays) {
  // The cases sit at the edges of the one-, two- and three-byte forms: 0x7FF is the last two-byte
  // character, 0x800 the first three-byte one, and 0xFFFF the last this codec accepts.
  struct {
    wchar_t c;
    const char* utf8;
  } cases[] = {{L'A', "41"}, {0xE9, "C3A9"}, {0x7FF, "DFBF"}, {0x800, "E0A080"},
               {0x5F20, "E5BCA0"}, {0xFFFF, "EFBFBF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    char out[4] = {0};
    // The return value is the number of bytes written; out has room for four, though no case needs
    // more than three.
    int n = enc_unicode_to_utf8_one(c.c, out);
    EXPECT_EQ(c.utf8, Hex(reinterpret_cast<const uint8_t*>(out), n));
    // A null output pointer only measures the character.
    EXPECT_EQ(n, enc_unicode_to_utf8_one(c.c, nullptr));
    Bytes in = Unhex(c.utf8);
    // A zero byte follows each sequence so the decoder sees where the input ends.
    in.push_back(0);
    wchar_t back = 0;
    EXPECT_EQ(n, enc_utf8_to_unicode_one(reinterpret_cast<const char*>(in.data()), &back));
    EXPECT_EQ(c.c, back);
  }
  // Characters above 0xFFFF return 0 rather than a four-byte sequence.
  EXPECT_EQ(0, enc_unicode_to_utf8_one(0x10000, nullptr));
}

TEST(Utf8, InvalidSequencesAreRefused) {
  // The refused inputs are empty text, a lead byte followed by an ASCII byte instead of a
  // continuation, two cut three-byte sequences, a lone continuation byte, a four-byte sequence,
  // and a lead byte with nothing after it; each returns 0.
  const char* bad[] = {"", "C341", "E5BC41", "E541", "80", "F09F9880", "C3"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    Bytes in = Unhex(b);
    in.push_back(0);
    wchar_t out = 0;
    EXPECT_EQ(0, enc_utf8_to_unicode_one(reinterpret_cast<const char*>(in.data()), &out));
  }
}

TEST(Utf8, WholeStrings) {
  const wchar_t text[] = {L'a', 0xE9, 0x5F20, 0};
  char out[16];
  // The whole-string encoder returns the byte count, 1 + 2 + 3 = 6, and no terminator is counted.
  EXPECT_EQ(6, enc_unicode_to_utf8(text, out));
  EXPECT_EQ("61C3A9E5BCA0", Hex(reinterpret_cast<const uint8_t*>(out), 6));
  EXPECT_EQ(6, enc_unicode_to_utf8(text, nullptr));
  const wchar_t wide[] = {L'a', 0x1F600, 0};
  // One character above 0xFFFF makes the whole conversion return 0.
  EXPECT_EQ(0, enc_unicode_to_utf8(wide, out));

  wchar_t w[8];
  // The decoder returns the number of wide characters, here three from six bytes.
  EXPECT_EQ(3, enc_utf8_to_unicode("a\xC3\xA9\xE5\xBC\xA0", w));
  EXPECT_EQ(0xE9, w[1]);
  EXPECT_EQ(0x5F20, w[2]);
  EXPECT_EQ(3, enc_utf8_to_unicode("a\xC3\xA9\xE5\xBC\xA0", nullptr));
  // A broken sequence anywhere in the string makes the whole conversion return 0.
  EXPECT_EQ(0, enc_utf8_to_unicode("a\xC3\x41", w));
}

}  // namespace
