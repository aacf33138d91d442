// The two stored record encodings, against fixtures written out by hand from the layout:
//   family 0: type (4, LE) | length (2, LE) | value
//   family 1: type (4, LE) | length (4, LE) | value
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CAttributeList.h"
#include "CAtttibuteContentBase.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The encoder instances used by every test below.
const CAtttibuteContentBase& kMass0 = CAttributeContentMass0::Instance();
const CAtttibuteContentBase& kMass1 = CAttributeContentMass1::Instance();

CAttribute Make(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
  CAttribute a;
  a.SetAttrType(type);
  a.SetAttrValueBYTE(value);
  return a;
}

// Gives the 4-byte little-endian form of v through SetAttrValueULONG, so fixtures follow the
// attribute's own encoding.
Bytes Ulong(CK_ULONG v) {
  CAttribute a;
  a.SetAttrValueULONG(v);
  return a.GetValueBYTE();
}

struct RecordCase {
  const char* what;
  CK_ATTRIBUTE_TYPE type;
  Bytes value;
  const char* mass0;
  const char* mass1;
};

// Fixtures are hex with spaces for readability; the type is little-endian too, so 0x80001001 is
// written 01100080.
const RecordCase kRecords[] = {
    {"class 3", CKA_CLASS, {3, 0, 0, 0}, "00000000 0400 03000000", "00000000 04000000 03000000"},
    {"empty value", CKA_VALUE, {}, "11000000 0000", "11000000 00000000"},
    {"token true", CKA_TOKEN, {1}, "01000000 0100 01", "01000000 01000000 01"},
    {"vendor type", CKA_CONTAINER_NAME, {'a', 'b'}, "01100080 0200 6162",
     "01100080 02000000 6162"},
    {"array type", CKA_WRAP_TEMPLATE, {0xFF}, "11020040 0100 FF", "11020040 01000000 FF"},
};

TEST(AttrRecord, EncodesToTheFixtures) {
  for (const RecordCase& c : kRecords) {
    const CAttribute a = Make(c.type, c.value);
    Bytes out;
    ASSERT_EQ(kMass0.GetContent(a, out), CKR_OK) << c.what;
    EXPECT_EQ(qtest::Hex(out), qtest::Hex(qtest::Unhex(c.mass0))) << c.what;
    // GetContentLen is header plus value: 6 + value for family 0 and 8 + value for family 1, e.g.
    // 6 + 4 = 10 for class 3.
    EXPECT_EQ(kMass0.GetContentLen(a), 6 + c.value.size()) << c.what;
    // out still holds the family-0 record, so the exact match below shows GetContent replaces the
    // vector's contents rather than appending.
    ASSERT_EQ(kMass1.GetContent(a, out), CKR_OK) << c.what;
    EXPECT_EQ(qtest::Hex(out), qtest::Hex(qtest::Unhex(c.mass1))) << c.what;
    EXPECT_EQ(kMass1.GetContentLen(a), 8 + c.value.size()) << c.what;
  }
}

TEST(AttrRecord, DecodesTheFixtures) {
  for (const RecordCase& c : kRecords) {
    for (const auto& [enc, hex] : {std::make_pair(&kMass0, c.mass0), std::make_pair(&kMass1, c.mass1)}) {
      Bytes in = qtest::Unhex(hex);
      in.push_back(0xEE);  // bytes after the record are not part of it
      CAttribute a;
      ASSERT_EQ(enc->SetContent(a, in), CKR_OK) << c.what;
      EXPECT_EQ(a.GetAttrType(), c.type) << c.what;
      EXPECT_EQ(qtest::Hex(a.GetValueBYTE()), qtest::Hex(c.value)) << c.what;
      // The decoded length equals the input without the extra 0xEE, so SetContent read exactly one
      // record.
      EXPECT_EQ(enc->GetContentLen(a), in.size() - 1) << c.what;
    }
  }
}

TEST(AttrRecord, LengthFieldIsLittleEndianAndBounded) {
  // A 0x102-byte value shows the length byte order, 02 01 for family 0 and 02 01 00 00 for family
  // 1, after the type 0x120 written as 20010000.
  Bytes value(0x0102, 0x5A);
  Bytes out;
  ASSERT_EQ(kMass0.GetContent(Make(CKA_MODULUS, value), out), CKR_OK);
  EXPECT_EQ(qtest::Hex(Bytes(out.begin(), out.begin() + 6)), "200100000201");
  ASSERT_EQ(kMass1.GetContent(Make(CKA_MODULUS, value), out), CKR_OK);
  EXPECT_EQ(qtest::Hex(Bytes(out.begin(), out.begin() + 8)), "2001000002010000");

  // The longest family-0 value fits; one byte more cannot be stored in 16 bits and is
  // refused rather than written with a wrapped length.
  value.assign(0xFFFF, 1);
  // 0xFFFF bytes is the largest family-0 value; both length bytes, at offsets 4 and 5, are FF.
  ASSERT_EQ(kMass0.GetContent(Make(CKA_VALUE, value), out), CKR_OK);
  EXPECT_EQ(out[4], 0xFF);
  EXPECT_EQ(out[5], 0xFF);
  value.push_back(1);
  out.assign({0xAA});
  EXPECT_EQ(kMass0.GetContent(Make(CKA_VALUE, value), out), CKR_ARGUMENTS_BAD);
  // The refused call leaves out as it was.
  EXPECT_EQ(qtest::Hex(out), "AA");
  // Family 1 has room for the same value and writes its length 0x10000 as 00 00 01 00.
  ASSERT_EQ(kMass1.GetContent(Make(CKA_VALUE, value), out), CKR_OK);
  EXPECT_EQ(qtest::Hex(Bytes(out.begin() + 4, out.begin() + 8)), "00000100");
}

TEST(AttrRecord, RawGetContentResultCodes) {
  const CAttribute a = Make(CKA_CLASS, Ulong(3));
  unsigned char buf[16];
  CK_ULONG len = sizeof buf;
  // A null length pointer returns 7 and an attribute of the unset type returns 18.
  EXPECT_EQ(kMass0.GetContent(a, buf, nullptr), 7u);
  EXPECT_EQ(kMass0.GetContent(CAttribute(), buf, &len), 18u);

  len = 0;
  // A null buffer is a size query that writes the needed length, 12 = 8 header + 4 value.
  EXPECT_EQ(kMass1.GetContent(a, nullptr, &len), CKR_OK);  // size query
  EXPECT_EQ(len, 12u);

  len = 11;
  // A buffer one byte short returns 336 and writes the needed length: 12 for family 1, 10 for
  // family 0.
  EXPECT_EQ(kMass1.GetContent(a, buf, &len), 336u);
  EXPECT_EQ(len, 12u);
  len = 9;
  EXPECT_EQ(kMass0.GetContent(a, buf, &len), 336u);
  EXPECT_EQ(len, 10u);

  len = sizeof buf;
  // With room to spare, len is set to the bytes actually written, 10.
  EXPECT_EQ(kMass0.GetContent(a, buf, &len), CKR_OK);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(qtest::Hex(buf, len), "00000000040003000000");
}

TEST(AttrRecord, ListEncodingIsTheConcatenationInListOrder) {
  CAttributeList list(&kMass0);
  list.InsertULONG(CKA_CLASS, 3);
  list.InsertBOOL(CKA_TOKEN, true);
  list.InsertBYTE(CKA_LABEL, "ab", 2);
  Bytes out = {0x99};  // the records are appended
  ASSERT_EQ(list.CopyObjectToContent(nullptr, out), CKR_OK);
  EXPECT_EQ(qtest::Hex(out), "99" "00000000040003000000" "01000000010001" "0300000002006162");

  // SetContentEncoder switches an existing list to family 1, so later encodes use 4-byte lengths.
  list.SetContentEncoder(&kMass1);
  out.clear();
  ASSERT_EQ(list.CopyObjectToContent(nullptr, out), CKR_OK);
  EXPECT_EQ(qtest::Hex(out),
            "000000000400000003000000" "010000000100000001" "03000000020000006162");

  CAttributeList none;
  // A list built without an encoder refuses both encoding and decoding with CKR_ARGUMENTS_BAD.
  EXPECT_EQ(none.CopyObjectToContent(nullptr, out), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(none.PasteObjectFromContent(out), CKR_ARGUMENTS_BAD);
}

// A list with one of everything: fixed and empty values, long values, vendor types.
CAttributeList Sample(const CAtttibuteContentBase* enc) {
  CAttributeList list(enc);
  list.InsertULONG(CKA_CLASS, 3);
  list.InsertBOOL(CKA_PRIVATE, true);
  list.InsertBYTE(CKA_LABEL, nullptr, 0);
  list.InsertBYTE(CKA_MODULUS, Bytes(300, 0xC3));
  list.InsertULONG(CKA_CONTAINER_TYPE, 2);
  // "f\0" with length 2 keeps the zero byte, showing values are stored by length and not as
  // strings.
  list.InsertBYTE(CKA_FILE_NAME, "f\0", 2);
  return list;
}

// Compares count, then type and raw bytes entry by entry in order; the ASSERT on counts stops
// GetAt from going out of range.
void ExpectSame(const CAttributeList& a, const CAttributeList& b) {
  ASSERT_EQ(a.GetCount(), b.GetCount());
  for (size_t i = 0; i < a.GetCount(); ++i) {
    EXPECT_EQ(a.GetAt(i)->GetAttrType(), b.GetAt(i)->GetAttrType()) << i;
    EXPECT_EQ(a.GetAt(i)->GetValueBYTE(), b.GetAt(i)->GetValueBYTE()) << i;
  }
}

TEST(AttrRecord, ListRoundTripsThroughBothEncodings) {
  for (const CAtttibuteContentBase* enc : {&kMass0, &kMass1}) {
    const CAttributeList list = Sample(enc);
    Bytes stored;
    ASSERT_EQ(list.CopyObjectToContent(nullptr, stored), CKR_OK);
    // Values add up to 4 + 1 + 0 + 300 + 4 + 2 = 311, so family 0 stores 6 × 6 + 311 = 347 bytes
    // and family 1 stores 6 × 8 + 311 = 359.
    EXPECT_EQ(stored.size(), 6 * enc->GetHeaderLen() + 4 + 1 + 0 + 300 + 4 + 2);
    CAttributeList back(enc);
    ASSERT_EQ(back.PasteObjectFromContent(stored), CKR_OK);
    ExpectSame(list, back);
  }
}

TEST(AttrRecord, DecodingAddsOrReplacesByType) {
  CAttributeList list(&kMass0);
  list.InsertBYTE(CKA_LABEL, "old", 3);
  // class 3, label "ab", class 5: the second class replaces the first in place.
  const Bytes in = qtest::Unhex("00000000 0400 03000000  03000000 0200 6162  00000000 0400 05000000");
  // Decoding merges: the existing LABEL is replaced in place by "ab", CLASS is appended, and its
  // second record then replaces 3 with 5.
  ASSERT_EQ(list.PasteObjectFromContent(in), CKR_OK);
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.GetAt(0)->GetAttrType(), CKA_LABEL);
  EXPECT_EQ(qtest::Hex(list.GetAt(0)->GetValueBYTE()), "6162");
  EXPECT_EQ(list.GetAt(1)->GetAttrType(), CKA_CLASS);
  EXPECT_EQ(list.GetUlongAttr(CKA_CLASS), 5u);
  // Empty input succeeds and leaves the list unchanged.
  EXPECT_EQ(list.PasteObjectFromContent(Bytes{}), CKR_OK);
  EXPECT_EQ(list.GetCount(), 2u);
}

// The list before a bad decode: it must come out exactly as it went in.
CAttributeList Prefilled(const CAtttibuteContentBase* enc) {
  CAttributeList list(enc);
  list.InsertBYTE(CKA_ID, "keep", 4);
  list.InsertULONG(CKA_CLASS, 9);
  return list;
}

TEST(AttrRecord, TruncatedAtEveryOffsetIsRefusedAndChangesNothing) {
  // Two records: class 3, then label "ab". Only the cut after the first record is whole.
  struct {
    const CAtttibuteContentBase* enc;
    const char* hex;
    size_t firstRecord;
  } cases[] = {
      {&kMass0, "00000000 0400 03000000 03000000 0200 6162", 10},
      {&kMass1, "00000000 04000000 03000000 03000000 02000000 6162", 12},
  };
  for (const auto& c : cases) {
    const Bytes whole = qtest::Unhex(c.hex);
    // Every cut from 1 byte up to one short of the whole input; only a cut equal to firstRecord
    // ends on a record boundary.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
      const Bytes in(whole.begin(), whole.begin() + cut);
      CAttributeList list = Prefilled(c.enc);
      const CK_RV rv = list.PasteObjectFromContent(in);
      // The record the cut falls in, decoded on its own.
      const size_t start = cut > c.firstRecord ? c.firstRecord : 0;
      CAttribute one;
      const CK_RV single = c.enc->SetContent(one, in.data() + start, cut - start);
      // A cut just after the first record is a whole input: it decodes and replaces CLASS 9 with
      // 3.
      if (cut == c.firstRecord) {
        EXPECT_EQ(rv, CKR_OK);
        EXPECT_EQ(list.GetUlongAttr(CKA_CLASS), 3u);
        continue;
      }
      EXPECT_EQ(rv, CKR_ARGUMENTS_BAD) << "cut at " << cut;
      EXPECT_EQ(single, CKR_ARGUMENTS_BAD) << "cut at " << cut;
      // A failed SetContent leaves the attribute's type unset.
      EXPECT_EQ(one.GetAttrType(), CKA_TYPE_NOT_SET);
      // After a failed paste the list matches a fresh Prefilled list, so no record before the cut
      // was applied.
      ExpectSame(list, Prefilled(c.enc));
    }
  }
}

TEST(AttrRecord, LengthsRunningPastTheEndAreRefused) {
  struct {
    const char* what;
    const CAtttibuteContentBase* enc;
    const char* hex;
  } cases[] = {
      {"mass0 one byte short", &kMass0, "03000000 0300 6162"},
      {"mass0 max length", &kMass0, "03000000 FFFF 616263"},
      {"mass0 second record long", &kMass0, "03000000 0100 61 11000000 0500 0102"},
      {"mass1 one byte short", &kMass1, "03000000 03000000 6162"},
      {"mass1 2^32-1", &kMass1, "03000000 FFFFFFFF 616263"},
      {"mass1 2^31", &kMass1, "03000000 00000080 61"},
      {"mass1 wraps a 32-bit sum", &kMass1, "03000000 F9FFFFFF 6162636465"},
      {"mass1 header only of second", &kMass1, "03000000 00000000 11000000 0100"},
  };
  // Each length claims more bytes than follow: "one byte short" says 3 but gives 2, 8 + 0xFFFFFFF9
  // wraps to 1 in 32-bit arithmetic, and the last case gives only 6 of the second record's 8
  // header bytes.
  for (const auto& c : cases) {
    CAttributeList list = Prefilled(c.enc);
    EXPECT_EQ(list.PasteObjectFromContent(qtest::Unhex(c.hex)), CKR_ARGUMENTS_BAD) << c.what;
    ExpectSame(list, Prefilled(c.enc));
  }
}

TEST(AttrRecord, RecordOfTheUnsetTypeIsRefused) {
  for (const auto& [enc, hex] : {std::make_pair(&kMass0, "FFFFFFFF 0000"),
                                 std::make_pair(&kMass1, "00000000 00000000 FFFFFFFF 00000000")}) {
    // Type 0xFFFFFFFF, the unset value, is refused with CKR_ATTRIBUTE_TYPE_INVALID, even as the
    // second record in family 1, and the list stays as it was.
    CAttributeList list = Prefilled(enc);
    EXPECT_EQ(list.PasteObjectFromContent(qtest::Unhex(hex)), CKR_ATTRIBUTE_TYPE_INVALID);
    ExpectSame(list, Prefilled(enc));
  }
  CAttribute a;
  // A null input with a non-zero length is refused.
  EXPECT_EQ(kMass0.SetContent(a, nullptr, 6), CKR_ARGUMENTS_BAD);
}

}  // namespace
