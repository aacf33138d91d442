// The default templates: every attribute each one leaves in a fresh list, in list order,
// with its value bytes ("" for an empty value).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "AttributeTemplates.h"
#include "test_util.h"

namespace {

using Expected = std::vector<std::pair<CK_ULONG, std::string>>;

// Shared prefixes, written out once.
const Expected kKey = {{CKA_CLASS, "04000000"}, {CKA_TOKEN, "00"},       {CKA_PRIVATE, "00"},
                       {CKA_MODIFIABLE, "01"},  {CKA_KEY_TYPE, "13000000"}, {CKA_DERIVE, "00"},
                       {CKA_LOCAL, "01"}};
// Tail a private-key template appends after the kKey prefix, giving kPrv its eleven extra entries.
// The start and end dates are listed with empty values, so a template must still add an attribute
// that has no bytes.
const Expected kPrvTail = {{CKA_SENSITIVE, "01"},      {CKA_SECONDARY_AUTH, "00"},
                           {CKA_AUTH_PIN_FLAGS, "00000000"}, {CKA_SIGN, "01"},
                           {CKA_SIGN_RECOVER, "01"},   {CKA_UNWRAP, "01"},
                           {CKA_EXTRACTABLE, "01"},    {CKA_ALWAYS_SENSITIVE, "00"},
                           {CKA_NEVER_EXTRACTABLE, "00"}, {CKA_START_DATE, ""},
                           {CKA_END_DATE, ""}};
// Tail a public-key template appends after its modified key prefix. CKA_EXTRACTABLE is empty here
// but one byte in the private tail, so the comparison tells an empty value from a zero byte.
const Expected kPubTail = {{CKA_SUBJECT, ""},   {CKA_START_DATE, ""},    {CKA_END_DATE, ""},
                           {CKA_EXTRACTABLE, ""}, {CKA_VERIFY, "01"},      {CKA_ENCRYPT, "01"},
                           {CKA_VERIFY_RECOVER, "01"}, {CKA_SENSITIVE, "01"}};

// a is taken by value, so the shared constants passed in stay unchanged. b goes at the end,
// keeping both orders, because the test compares lists position by position.
Expected Join(Expected a, const Expected& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// e with the values of some types replaced (types must be present).
Expected With(Expected e, const Expected& changes) {
  // Each change overwrites every entry of that type, not just the first. A type that is absent is
  // not appended: EXPECT_TRUE fails and prints the type in hex, so a wrong type in a change list
  // cannot quietly add an attribute.
  for (const auto& c : changes) {
    bool found = false;
    for (auto& x : e) {
      if (x.first == c.first) {
        x.second = c.second;
        found = true;
      }
    }
    EXPECT_TRUE(found) << std::hex << c.first;
  }
  return e;
}

const Expected kPrv = Join(kKey, kPrvTail);
// kPrv with CKA_EXTRACTABLE and CKA_PRIVATE changed. CKA_LOCAL is already "01" in kKey, so that
// change only checks that the type is present.
const Expected kPrvECC = With(kPrv, {{CKA_EXTRACTABLE, "00"}, {CKA_LOCAL, "01"}, {CKA_PRIVATE, "01"}});
// The class and CKA_LOCAL are changed inside the key prefix before the public tail is appended, so
// the public list keeps the prefix's order.
const Expected kPub = Join(With(kKey, {{CKA_CLASS, "02000000"}, {CKA_LOCAL, "00"}}), kPubTail);
// kPub's CKA_LOCAL goes back to "01" and its empty CKA_EXTRACTABLE becomes "00". CKA_PRIVATE stays
// "00".
const Expected kPubECC = With(kPub, {{CKA_EXTRACTABLE, "00"}, {CKA_LOCAL, "01"}, {CKA_PRIVATE, "00"}});

// name only labels a failing comparison. fill is called on an empty list, and the result must
// equal expected in both order and values.
struct TemplateCase {
  const char* name;
  void (*fill)(CAttributeList&);
  Expected expected;
};

// Several cases are derived from the shared constants, so a change to a prefix carries into every
// case built on it. For example, PrvRSA is kPrv with class, key type and CKA_TOKEN changed,
// followed by eight empty key components.
const TemplateCase kCases[] = {
    {"App", SetAttributeApp,
     {{CKA_CLASS, "00000000"}, {CKA_TOKEN, "00"}, {CKA_PRIVATE, "00"}, {CKA_MODIFIABLE, "01"}}},
    {"Key", SetAttributeKey, kKey},
    {"Data", SetAttributeData,
     {{CKA_CLASS, "00000000"}, {CKA_TOKEN, "00"}, {CKA_PRIVATE, "00"}, {CKA_MODIFIABLE, "01"},
      {CKA_APPLICATION, ""}, {CKA_OBJECT_ID, ""}, {CKA_VALUE, ""}}},
    {"Container", SetAttributeContainer,
     {{CKA_CLASS, "00000000"}, {CKA_TOKEN, "01"}, {CKA_PRIVATE, "00"}, {CKA_MODIFIABLE, "01"},
      {CKA_LABEL, "434F4E5441494E4552"}}},
    {"Cert", SetAttributeCert,
     {{CKA_CLASS, "01000000"}, {CKA_TOKEN, "01"}, {CKA_PRIVATE, "00"}, {CKA_MODIFIABLE, "01"},
      {CKA_CERTIFICATE_TYPE, "00000000"}, {CKA_START_DATE, ""}, {CKA_END_DATE, ""},
      {CKA_SUBJECT, ""}, {CKA_ISSUER, ""}, {CKA_SERIAL_NUMBER, ""}, {CKA_VALUE, ""}}},
    {"Prv", SetAttributePrv, kPrv},
    {"PrvECC", SetAttributePrvECC, kPrvECC},
    {"PrvECCMass0", SetAttributePrvECCMass0,
     With(kPrvECC, {{CKA_CLASS, "13000000"}, {CKA_KEY_TYPE, "00010000"}})},
    {"PrvECCMass1", SetAttributePrvECCMass1,
     With(kPrvECC, {{CKA_CLASS, "03000000"}, {CKA_KEY_TYPE, "03000000"}})},
    {"PrvRSA", SetAttributePrvRSA,
     Join(With(kPrv, {{CKA_CLASS, "03000000"}, {CKA_KEY_TYPE, "00000000"}, {CKA_TOKEN, "01"}}),
          {{CKA_MODULUS, ""}, {CKA_PUBLIC_EXPONENT, ""}, {CKA_PRIVATE_EXPONENT, ""},
           {CKA_PRIME_1, ""}, {CKA_PRIME_2, ""}, {CKA_EXPONENT_1, ""}, {CKA_EXPONENT_2, ""},
           {CKA_COEFFICIENT, ""}})},
    {"Pub", SetAttributePub, kPub},
    {"PubECC", SetAttributePubECC, kPubECC},
    {"PubECCMass0", SetAttributePubECCMass0,
     With(kPubECC, {{CKA_CLASS, "12000000"}, {CKA_KEY_TYPE, "00010000"}})},
    {"PubECCMass1", SetAttributePubECCMass1,
     With(kPubECC, {{CKA_CLASS, "02000000"}, {CKA_KEY_TYPE, "03000000"}})},
    {"PubRSA", SetAttributePubRSA, With(kPub, {{CKA_TOKEN, "01"}, {CKA_KEY_TYPE, "00000000"}})},
    {"CertRSA", SetCertAttrRSA,
     {{CKA_CLASS, "01000000"}, {CKA_TOKEN, "01"}, {CKA_PRIVATE, "00"}, {CKA_MODIFIABLE, "01"},
      {CKA_CERTIFICATE_TYPE, "00000000"}, {CKA_START_DATE, ""}, {CKA_END_DATE, ""},
      {CKA_SUBJECT, ""}, {CKA_ISSUER, ""}, {CKA_SERIAL_NUMBER, ""}, {CKA_VALUE, ""}}},
    {"ConECC", SetConAttributeECC,
     {{CKA_CLASS, "00000000"}, {CKA_TOKEN, "01"}, {CKA_PRIVATE, "00"}, {CKA_MODIFIABLE, "01"},
      {CKA_LABEL, "434F4E5441494E4552"}, {CKA_CONTAINER_TYPE, "02000000"}}},
    {"ConRSA", SetConAttributeRSA,
     {{CKA_CLASS, "00000000"}, {CKA_TOKEN, "01"}, {CKA_PRIVATE, "00"}, {CKA_MODIFIABLE, "01"},
      {CKA_LABEL, "434F4E5441494E4552"}, {CKA_CONTAINER_TYPE, "01000000"}}},
};

// Each case fills a fresh list and reads it back by index. A missing, extra or reordered attribute
// therefore fails just like a wrong value. Values are compared as hex text through qtest::Hex.
TEST(AttrTemplates, EachTemplateGivesItsAttributesInOrder) {
  for (const TemplateCase& c : kCases) {
    CAttributeList list;
    c.fill(list);
    Expected got;
    for (size_t i = 0; i < list.GetCount(); ++i)
      got.emplace_back(list.GetAt(i)->GetAttrType(), qtest::Hex(list.GetAt(i)->GetValueBYTE()));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// App holds four attributes and the list already has two, yet the count is 5, not 6. So the
// CKA_TOKEN that was already present is updated in place at index 1 rather than added again.
TEST(AttrTemplates, FillOnTopOfWhatTheListHolds) {
  CAttributeList list;
  list.InsertBYTE(CKA_ID, "id", 2);
  list.InsertBOOL(CKA_TOKEN, true);
  SetAttributeApp(list);
  ASSERT_EQ(list.GetCount(), 5u);
  EXPECT_EQ(list.GetAt(0)->GetAttrType(), CKA_ID);
  EXPECT_EQ(list.GetAt(1)->GetAttrType(), CKA_TOKEN);
  // The template's false replaces the true inserted before the fill.
  EXPECT_FALSE(list.GetBoolAttr(CKA_TOKEN));
}

}  // namespace
