// CAttribute: value encodings, PKCS#11 get semantics, comparison, and the name table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CAttribute.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds an attribute of the given type that holds a copy of value, so a test can get a typed
// attribute in one expression.
CAttribute Make(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
  CAttribute a;
  a.SetAttrType(type);
  a.SetAttrValueBYTE(value);
  return a;
}

TEST(Attribute, DefaultIsUnsetAndEmpty) {
  CAttribute a;
  // A default attribute reports type 0xFFFFFFFF with no value; with nothing stored, GetValueULONG
  // also answers 0xFFFFFFFF while GetValueBOOL answers 0.
  EXPECT_EQ(a.GetAttrType(), 0xFFFFFFFFu);
  EXPECT_EQ(a.GetAttrLen(), 0u);
  EXPECT_EQ(a.GetAttrValue(), nullptr);
  EXPECT_EQ(a.GetValueULONG(), 0xFFFFFFFFu);
  EXPECT_EQ(a.GetValueBOOL(), 0);
}

TEST(Attribute, ValueEncodings) {
  CAttribute a;
  // Starting from six bytes shows that SetAttrValueULONG replaces the whole buffer rather than
  // overwriting only its first four bytes.
  a.SetAttrValueBYTE(Bytes{1, 2, 3, 4, 5, 6});
  a.SetAttrValueULONG(0x11223344);  // resizes to exactly 4 bytes, little-endian
  EXPECT_EQ(qtest::Hex(a.GetValueBYTE()), "44332211");
  EXPECT_EQ(a.GetValueULONG(), 0x11223344u);

  a.SetAttrValueBOOL(true);
  EXPECT_EQ(qtest::Hex(a.GetValueBYTE()), "01");
  a.SetAttrValueBOOL(false);
  EXPECT_EQ(qtest::Hex(a.GetValueBYTE()), "00");

  // Each case gives raw bytes and how both typed getters read them. GetValueULONG takes up to the
  // first four bytes little-endian, so {0x34, 0x12} reads as 0x1234 and a fifth byte is ignored.
  // GetValueBOOL returns the first byte itself rather than a normalised 0 or 1, as the {0x02} case
  // shows.
  struct {
    Bytes value;
    CK_ULONG asUlong;
    CK_BBOOL asBool;
  } cases[] = {
      {{}, 0xFFFFFFFF, 0},
      {{0x34, 0x12}, 0x1234, 0x34},              // zero-extended
      {{0x01, 0x02, 0x03, 0x04, 0x05}, 0x04030201, 0x01},  // first 4 bytes only
      {{0x02}, 0x02, 0x02},
  };
  for (const auto& c : cases) {
    a.SetAttrValueBYTE(c.value);
    EXPECT_EQ(a.GetValueULONG(), c.asUlong) << qtest::Hex(c.value);
    EXPECT_EQ(a.GetValueBOOL(), c.asBool) << qtest::Hex(c.value);
  }
}

TEST(Attribute, SetAttrValueByteClearsOnZeroNegativeOrNull) {
  const unsigned char data[] = {9, 8, 7};
  // Any length of zero or below empties the value even though data is non-null; each pass starts
  // from a one-byte value, so a length of 0 afterwards shows the clear happened.
  for (long len : {0L, -1L, -1000L}) {
    CAttribute a = Make(CKA_LABEL, {1});
    a.SetAttrValueBYTE(data, len);
    EXPECT_EQ(a.GetAttrLen(), 0u) << len;
  }
  CAttribute a = Make(CKA_LABEL, {1});
  // A null pointer with a positive length clears the value too; the next call shows that a length
  // shorter than the buffer copies only that prefix, 09 08.
  a.SetAttrValueBYTE(nullptr, 3);
  EXPECT_EQ(a.GetAttrLen(), 0u);
  a.SetAttrValueBYTE(data, 2);
  EXPECT_EQ(qtest::Hex(a.GetValueBYTE()), "0908");
}

TEST(Attribute, ConstructAndSetFromTemplateCopyTheValue) {
  unsigned char buf[] = {0xAA, 0xBB};
  // The template is in PKCS#11 form, type then pointer then length.
  CK_ATTRIBUTE t{CKA_ID, buf, sizeof buf};
  CAttribute a(t);
  buf[0] = 0;  // the attribute owns a copy
  EXPECT_EQ(a.GetAttrType(), CKA_ID);
  EXPECT_EQ(qtest::Hex(a.GetValueBYTE()), "AABB");

  // SetAttr with a null pValue and length 5 still takes the type but stores no value, so the
  // length reads 0 rather than 5.
  CK_ATTRIBUTE nullValue{CKA_LABEL, nullptr, 5};
  a.SetAttr(nullValue);
  EXPECT_EQ(a.GetAttrType(), CKA_LABEL);
  EXPECT_EQ(a.GetAttrLen(), 0u);

  CAttribute b = Make(CKA_SUBJECT, {1, 2});
  CAttribute c;
  // Clearing b after the assignment shows that c holds its own buffer.
  c = b;
  b.ClearValue();
  EXPECT_EQ(c.GetAttrType(), CKA_SUBJECT);
  EXPECT_EQ(qtest::Hex(c.GetValueBYTE()), "0102");
}

TEST(Attribute, GetAttributeFollowsPkcs11GetRules) {
  const CAttribute a = Make(CKA_LABEL, {'a', 'b', 'c'});
  // A null template pointer is refused with CKR_ARGUMENTS_BAD.
  EXPECT_EQ(a.GetAttribute(nullptr), CKR_ARGUMENTS_BAD);

  // A null pValue is a length query: the call succeeds and only sets ulValueLen to the stored
  // length, 3 for "abc".
  CK_ATTRIBUTE query{CKA_LABEL, nullptr, 0};
  EXPECT_EQ(a.GetAttribute(&query), CKR_OK);
  EXPECT_EQ(query.ulValueLen, 3u);

  unsigned char small[2] = {0x5A, 0x5A};
  CK_ATTRIBUTE tooSmall{CKA_LABEL, small, sizeof small};
  // A 2-byte buffer for a 3-byte value returns 336, still reports the needed length 3, and leaves
  // the caller's bytes untouched, as the 0x5A marker shows.
  EXPECT_EQ(a.GetAttribute(&tooSmall), 336u);
  EXPECT_EQ(tooSmall.ulValueLen, 3u);
  EXPECT_EQ(small[0], 0x5A);  // nothing written

  unsigned char big[8] = {};
  CK_ATTRIBUTE fits{CKA_LABEL, big, sizeof big};
  // With room to spare the value is copied and ulValueLen is cut down from 8 to the real length 3.
  EXPECT_EQ(a.GetAttribute(&fits), CKR_OK);
  EXPECT_EQ(fits.ulValueLen, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(big), 3), "abc");
}

TEST(Attribute, Equals) {
  const CAttribute a = Make(CKA_ID, {1, 2});
  unsigned char same[] = {1, 2}, other[] = {1, 3};
  // Equals holds only when type, length and bytes all match; the same bytes with a shorter length,
  // or a null pValue with a non-zero length, compare unequal.
  struct {
    CK_ATTRIBUTE t;
    bool equal;
  } cases[] = {
      {{CKA_ID, same, 2}, true},
      {{CKA_ID, other, 2}, false},
      {{CKA_LABEL, same, 2}, false},
      {{CKA_ID, same, 1}, false},
      {{CKA_ID, nullptr, 2}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(a.Equals(&c.t), c.equal);
  EXPECT_FALSE(a.Equals(nullptr));
  // An attribute with no value matches a template of its type whose pointer is null and length is
  // 0.
  CK_ATTRIBUTE emptyTmpl{CKA_LABEL, nullptr, 0};
  EXPECT_TRUE(Make(CKA_LABEL, {}).Equals(&emptyTmpl));
}

TEST(Attribute, FindAttrInTemplate) {
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, nullptr, 0}, {CKA_LABEL, nullptr, 1}, {CKA_LABEL, nullptr, 2}};
  // CKA_LABEL appears twice and the lookup returns the first, tmpl[1]; with a count of 1 only
  // tmpl[0] is searched, so the label is not found.
  EXPECT_EQ(CAttribute::FindAttrInTemplate(CKA_LABEL, tmpl, 3), &tmpl[1]);
  EXPECT_EQ(CAttribute::FindAttrInTemplate(CKA_VALUE, tmpl, 3), nullptr);
  EXPECT_EQ(CAttribute::FindAttrInTemplate(CKA_LABEL, tmpl, 1), nullptr);
  EXPECT_EQ(CAttribute::FindAttrInTemplate(CKA_LABEL, nullptr, 3), nullptr);
  // The member overload searches for the attribute's own type.
  EXPECT_EQ(Make(CKA_CLASS, {}).FindAttrInTemplate(tmpl, 3), &tmpl[0]);
}

// Table names are padded at the end with spaces or tabs to a common width; Trimmed strips them so
// they compare with plain constant names.
std::string Trimmed(const char* name) {
  std::string s(name);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

TEST(AttributeNames, TableHasTheStandardThenTheVendorTypes) {
  const PAT_ATTR* t = CAttribute::s_PAT_ATTR;
  // 129 entries: indexes 0 to 97 hold the standard types and 98 to 128 the vendor types checked
  // below.
  ASSERT_EQ(CAttribute::kNameCount, 129u);
  EXPECT_EQ(t[0].type, 0x0u);
  EXPECT_EQ(Trimmed(t[0].name), "CKA_CLASS");
  EXPECT_EQ(t[97].type, 0x40000600u);
  EXPECT_EQ(Trimmed(t[97].name), "CKA_ALLOWED_MECHANISMS");

  // Vendor entries, 98 to 128, exactly as the system defines them.
  const std::vector<std::pair<CK_ULONG, std::string>> vendor = {
      {0x80000000, "CKA_VENDOR_DEFINED"},
      {0x80001000, "CKA_FID"},
      {0x80001001, "CKA_CONTAINER_NAME"},
      {0x80001002, "CKA_CONTAINER_SIGN_PUB_INDEX"},
      {0x80001003, "CKA_CONTAINER_SIGN_PRI_INDEX"},
      {0x80001004, "CKA_CONTAINER_SIGN_CERT_INDEX"},
      {0x80001005, "CKA_CONTAINER_EXCH_PUB_INDEX"},
      {0x80001006, "CKA_CONTAINER_EXCH_PRI_INDEX"},
      {0x80001007, "CKA_CONTAINER_EXCH_CERT_INDEX"},
      {0x80001008, "CKA_CONTAINER_SIGN_SEAL_INDEX"},
      {0x80001009, "CKA_CONTAINER_EXCH_SEAL_INDEX"},
      {0x80001010, "CKA_CONTAINER_TYPE"},
      {0x80001011, "CKO_SESSION_KEY"},
      {0x80001012, "CKA_SESSION_KEY_VALUE"},
      {0x80001013, "CKA_SESSION_KEY_PRI_FILEID"},
      {0x80002000, "CKA_FILE_NAME"},
      {0x80002001, "CKA_FILE_LEN"},
      {0x80002002, "CKA_FILE_READ_RIGHTS"},
      {0x80002003, "CKA_FILE_WRITE_RIGHTS"},
      {0x80002004, "CKA_FILE_REAL_LEN"},
      {0x80003000, "CKA_METH_ID"},
      {0x80003001, "CKA_IV"},
      {0x80003002, "CKA_PADDING_TYPE"},
      {0x80003003, "CKA_FEED_BIT"},
      {0x80003004, "CKA_ENCRYPT_INIT"},
      {0x80003005, "CKA_KEY_LEN"},
      {0x80003006, "CKA_KEY_INDEX"},
      {0x80003007, "CKA_DECRYPT_INIT"},
      {0x80003008, "CKA_LAST_LEN"},
      {0x80003009, "CKA_LAST_VALUE"},
      {0x80004000, "CKA_ECC_BITS"},
  };
  // 31 vendor entries cover indexes 98 to 128, the last one being 98 + 30.
  ASSERT_EQ(vendor.size(), 31u);
  for (size_t i = 0; i < vendor.size(); ++i) {
    EXPECT_EQ(t[98 + i].type, vendor[i].first) << i;
    EXPECT_EQ(Trimmed(t[98 + i].name), vendor[i].second) << i;
  }

  // Spot checks inside the standard range, including the groups named by the standard.
  const std::vector<std::pair<CK_ULONG, std::string>> standard = {
      {0x11, "CKA_VALUE"},           {0x90, "CKA_CHECK_VALUE"},
      {0x128, "CKA_COEFFICIENT"},    {0x181, "CKA_EC_POINT"},
      {0x40000211, "CKA_WRAP_TEMPLATE"}, {0x22D, "CKA_OTP_SERVICE_LOGO_TYPE"},
      {0x300, "CKA_HW_FEATURE_TYPE"}, {0x482, "CKA_MIME_TYPES"},
      {0x500, "CKA_MECHANISM_TYPE"},
  };
  for (const auto& s : standard) {
    // GetAttrName looks up by type value and returns the padded name, or null when the type is
    // absent, as the 0x12345678 lookup at the end checks.
    ASSERT_NE(CAttribute::GetAttrName(s.first), nullptr) << s.second;
    EXPECT_EQ(Trimmed(CAttribute::GetAttrName(s.first)), s.second);
  }

  // Both names of 0x180 are present, one after the other; no other type repeats; every
  // name is padded to the same width.
  std::set<CK_ULONG> seen;
  // The first entry's length, padding included, is the width every other name must match.
  size_t width = std::strlen(t[0].name);
  int ecParams = -1;
  for (size_t i = 0; i < CAttribute::kNameCount; ++i) {
    // Type 0x180 appears twice, so it is kept out of the uniqueness set; the first occurrence must
    // be CKA_ECDSA_PARAMS and the second must sit at the very next index as CKA_EC_PARAMS.
    if (t[i].type == 0x180) {
      if (ecParams < 0) {
        ecParams = static_cast<int>(i);
        EXPECT_EQ(Trimmed(t[i].name), "CKA_ECDSA_PARAMS");
      } else {
        EXPECT_EQ(static_cast<int>(i), ecParams + 1);
        EXPECT_EQ(Trimmed(t[i].name), "CKA_EC_PARAMS");
      }
      continue;
    }
    EXPECT_TRUE(seen.insert(t[i].type).second) << t[i].name;
    EXPECT_EQ(std::strlen(t[i].name), width) << t[i].name;
  }
  // Fails if no entry of type 0x180 was found at all.
  EXPECT_GE(ecParams, 0);
  EXPECT_EQ(CAttribute::GetAttrName(0x12345678), nullptr);
}

}  // namespace
