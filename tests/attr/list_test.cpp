// CAttributeList: order of first insertion, templates, excluded types, the lock, tracing.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CAttributeCopyToContent.h"
#include "CAttributeList.h"
#include "CPkcsBase.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Collects the types in index order, the order the record encoding follows.
std::vector<CK_ULONG> Types(const CAttributeList& list) {
  std::vector<CK_ULONG> types;
  for (size_t i = 0; i < list.GetCount(); ++i) types.push_back(list.GetAt(i)->GetAttrType());
  return types;
}

TEST(AttrList, SettingAnExistingTypeKeepsItsPosition) {
  // The list is given its record encoder at construction; family 0 here, with a 2-byte length per
  // record.
  CAttributeList list(&CAttributeContentMass0::Instance());
  list.InsertULONG(CKA_CLASS, 1);
  list.InsertBOOL(CKA_TOKEN, false);
  list.InsertBYTE(CKA_LABEL, "x", 1);
  list.SetAttributeULONG(CKA_CLASS, 3);  // replaced in place
  list.SetAttributeBOOL(CKA_TOKEN, true);
  // Replacing by type keeps each attribute at the index of its first insertion, so the order stays
  // CLASS, TOKEN, LABEL.
  EXPECT_EQ(Types(list), (std::vector<CK_ULONG>{CKA_CLASS, CKA_TOKEN, CKA_LABEL}));

  Bytes out;
  ASSERT_EQ(list.CopyObjectToContent(nullptr, out), CKR_OK);
  // Each family-0 record is type (4 bytes LE), length (2 bytes LE), value: CLASS 00000000 0400
  // 03000000, TOKEN 01000000 0100 01, LABEL 03000000 0100 78 for "x".
  EXPECT_EQ(qtest::Hex(out), "00000000040003000000" "01000000010001" "03000000010078");

  // Removing and inserting again puts the type at the end.
  EXPECT_TRUE(list.Remove(CKA_CLASS));
  // Both removal calls report whether the type was present, so the second one, after CLASS is
  // gone, returns false.
  EXPECT_FALSE(list.RemoveAttribute(CKA_CLASS));
  // Inserting a type that is no longer present appends it at the end.
  list.InsertULONG(CKA_CLASS, 3);
  EXPECT_EQ(Types(list), (std::vector<CK_ULONG>{CKA_TOKEN, CKA_LABEL, CKA_CLASS}));
}

TEST(AttrList, InsertFromTemplatesAndOtherLists) {
  CK_ULONG cls = 2;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, 1}, {CKA_LABEL, nullptr, 0}};
  CAttributeList list;
  // Insert copies each template entry; the LABEL entry with null pointer and length 0 is stored as
  // present with no value, so GetPtrAttr returns null for it.
  ASSERT_EQ(list.Insert(tmpl, 3), CKR_OK);
  EXPECT_EQ(Types(list), (std::vector<CK_ULONG>{CKA_CLASS, CKA_TOKEN, CKA_LABEL}));
  EXPECT_EQ(list.GetUlongAttr(CKA_CLASS), 2u);
  EXPECT_EQ(list.GetPtrAttr(CKA_LABEL), nullptr);

  // Bad entries anywhere in a template: nothing is inserted.
  CK_ATTRIBUTE bad[] = {{CKA_ID, &cls, 4}, {CKA_SUBJECT, nullptr, 3}};
  // The first entry is valid, but the null pointer with length 3 in the second makes the whole
  // call fail; the count check below shows CKA_ID was not added.
  EXPECT_EQ(list.Insert(bad, 2), CKR_ARGUMENTS_BAD);
  CK_ATTRIBUTE unset[] = {{CKA_ID, &cls, 4}, {CKA_TYPE_NOT_SET, nullptr, 0}};
  // An entry of type CKA_TYPE_NOT_SET fails with CKR_ATTRIBUTE_TYPE_INVALID, again without
  // inserting the valid first entry.
  EXPECT_EQ(list.Insert(unset, 2), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(list.Insert(nullptr), CKR_ARGUMENTS_BAD);
  // A default attribute has the unset type, so inserting it is refused the same way.
  EXPECT_EQ(list.Insert(CAttribute()), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(list.GetCount(), 3u);

  // Another list: its attributes in its order, replacing by type.
  CAttributeList other;
  other.InsertBYTE(CKA_ID, "i", 1);
  other.InsertULONG(CKA_CLASS, 7);
  // Merging walks the other list in its order: CKA_ID is new and is appended, while CKA_CLASS
  // exists and is replaced in place with 7.
  ASSERT_EQ(list.SetAttribute(other), CKR_OK);
  EXPECT_EQ(Types(list), (std::vector<CK_ULONG>{CKA_CLASS, CKA_TOKEN, CKA_LABEL, CKA_ID}));
  EXPECT_EQ(list.GetUlongAttr(CKA_CLASS), 7u);
  // Merging a list into itself succeeds and leaves the count at 4, since every type already
  // exists.
  EXPECT_EQ(list.SetAttribute(list), CKR_OK);
  EXPECT_EQ(list.GetCount(), 4u);

  // Copies are deep and independent.
  CAttributeList copy(list);
  CAttributeList assigned;
  assigned = list;
  // After reset empties the source, copy and assigned still hold the same entries, so both copy
  // construction and assignment took their own attributes.
  list.reset();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(Types(copy), Types(assigned));
  EXPECT_EQ(copy.GetUlongAttr(CKA_CLASS), 7u);
}

TEST(AttrList, TypedGetters) {
  CAttributeList list;
  list.InsertBYTE(CKA_MODULUS_BITS, Bytes{0x00, 0x01});
  list.InsertBOOL(CKA_PRIVATE, true);
  list.InsertBYTE(CKA_SIGN, nullptr, 0);
  // Bytes 00 01 read little-endian give 0x100.
  EXPECT_EQ(list.GetUlongAttr(CKA_MODULUS_BITS), 0x100u);  // 2 bytes, zero-extended
  // An absent type reads as 0xFFFFFFFF, the same answer a default attribute gives.
  EXPECT_EQ(list.GetUlongAttr(CKA_KEY_TYPE), 0xFFFFFFFFu);  // absent
  EXPECT_TRUE(list.GetBoolAttr(CKA_PRIVATE));
  // GetBoolAttr is false both for an empty value and for an absent type.
  EXPECT_FALSE(list.GetBoolAttr(CKA_SIGN));     // empty
  EXPECT_FALSE(list.GetBoolAttr(CKA_DECRYPT));  // absent
  // IsPrivateObj follows CKA_PRIVATE; inserting it again replaces the value, and a list without it
  // counts as not private.
  EXPECT_TRUE(list.IsPrivateObj());
  list.InsertBOOL(CKA_PRIVATE, false);
  EXPECT_FALSE(list.IsPrivateObj());
  EXPECT_FALSE(CAttributeList().IsPrivateObj());
  ASSERT_NE(list.GetPtrAttr(CKA_MODULUS_BITS), nullptr);
  EXPECT_EQ(list.GetPtrAttr(CKA_MODULUS_BITS)[1], 0x01);
  EXPECT_EQ(list.FindAttribute(CKA_ID), nullptr);
  // Both lookups return the same stored attribute pointer.
  EXPECT_EQ(list.GetAttributeObjectByType(CKA_PRIVATE), list.FindAttribute(CKA_PRIVATE));
}

TEST(AttrList, GetAttributeFillsEveryEntry) {
  CAttributeList list;
  list.InsertULONG(CKA_CLASS, 3);
  list.InsertBYTE(CKA_LABEL, "label", 5);

  // A null template with a count of 1 returns 7.
  EXPECT_EQ(list.GetAttribute(nullptr, 1), 7u);

  unsigned char cls[4], label[8], small[2];
  struct {
    const char* what;
    std::vector<CK_ATTRIBUTE> tmpl;
    CK_RV rv;
    std::vector<CK_ULONG> lens;
  } cases[] = {
      {"all present", {{CKA_CLASS, cls, 4}, {CKA_LABEL, label, 8}}, CKR_OK, {4, 5}},
      {"length queries", {{CKA_CLASS, nullptr, 0}, {CKA_LABEL, nullptr, 0}}, CKR_OK, {4, 5}},
      {"absent last", {{CKA_CLASS, cls, 4}, {CKA_ID, label, 8}}, 18, {4, 0xFFFFFFFF}},
      {"too small last", {{CKA_CLASS, cls, 4}, {CKA_LABEL, small, 2}}, 336, {4, 5}},
      // A failure earlier in the template is not hidden by a later success.
      {"absent first", {{CKA_ID, label, 8}, {CKA_CLASS, cls, 4}}, 18, {0xFFFFFFFF, 4}},
      {"too small first", {{CKA_LABEL, small, 2}, {CKA_CLASS, cls, 4}}, 336, {5, 4}},
  };
  for (auto& c : cases) {
    // The loop takes each case by non-const reference so the lengths GetAttribute writes into the
    // template can be read back.
    EXPECT_EQ(list.GetAttribute(c.tmpl.data(), static_cast<CK_ULONG>(c.tmpl.size())), c.rv) << c.what;
    for (size_t i = 0; i < c.lens.size(); ++i) EXPECT_EQ(c.tmpl[i].ulValueLen, c.lens[i]) << c.what;
  }
  // After all cases, cls and label hold the values last copied into them.
  EXPECT_EQ(qtest::Hex(cls, 4), "03000000");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(label), 5), "label");
}

TEST(AttrList, ExcludedTypesAndCopierStayOutOfTheRecord) {
  // Family 1 uses a 4-byte length, so the CLASS record is 00000000 04000000 03000000.
  CAttributeList list(&CAttributeContentMass1::Instance());
  list.InsertULONG(CKA_CLASS, 3);
  list.InsertBYTE(CKA_VALUE, "KEY", 3);
  list.InsertBOOL(CKA_TOKEN, true);
  const std::string classRec = "000000000400000003000000", valueRec = "11000000030000004B4559",
                    tokenRec = "010000000100000001";

  // A CAttributeCopyToContent names the types to keep out of the record; the empty one keeps out
  // nothing.
  const CAttributeCopyToContent noValue{CKA_VALUE}, noToken{CKA_TOKEN, CKA_CLASS}, nothing;
  // Two filters combine: types the copier names and types marked on the list with
  // SetUnCopyToContentType are both left out, as the "both" case, leaving only TOKEN, shows.
  struct Case {
    const char* what;
    std::vector<CK_ULONG> excluded;
    const CAttributeCopyToContent* copier;
    std::string expect;
  } cases[] = {
      {"everything", {}, nullptr, classRec + valueRec + tokenRec},
      {"empty copier", {}, &nothing, classRec + valueRec + tokenRec},
      {"copier lists 17", {}, &noValue, classRec + tokenRec},
      {"copier lists two", {}, &noToken, valueRec},
      {"list excludes 17", {CKA_VALUE}, nullptr, classRec + tokenRec},
      {"both", {CKA_CLASS}, &noValue, tokenRec},
  };
  for (const Case& c : cases) {
    // Each case works on a copy, so exclusions set for one case do not reach the next.
    CAttributeList l(list);
    for (CK_ULONG t : c.excluded) l.SetUnCopyToContentType(t);
    Bytes out;
    ASSERT_EQ(l.CopyObjectToContent(c.copier, out), CKR_OK) << c.what;
    EXPECT_EQ(qtest::Hex(out), c.expect) << c.what;
  }

  // isCopyToContentAttr is true for types the copier lets through.
  EXPECT_TRUE(noValue.isCopyToContentAttr(CKA_CLASS));
  EXPECT_FALSE(noValue.isCopyToContentAttr(CKA_VALUE));

  // Added once however often it is set; removed again, the type is stored again.
  list.SetUnCopyToContentType(CKA_VALUE);
  // Marking the same type twice stores it once, so one RemoveUnCopyToContentType is enough to
  // clear it, as the next lines check.
  list.SetUnCopyToContentType(CKA_VALUE);
  EXPECT_TRUE(list.IsUnCopyToContentType(CKA_VALUE));
  list.RemoveUnCopyToContentType(CKA_VALUE);
  EXPECT_FALSE(list.IsUnCopyToContentType(CKA_VALUE));
  Bytes out;
  ASSERT_EQ(list.CopyObjectToContent(nullptr, out), CKR_OK);
  EXPECT_EQ(qtest::Hex(out), classRec + valueRec + tokenRec);
}

TEST(AttrList, UnencodableValueLeavesTheOutputAsItWas) {
  CAttributeList list(&CAttributeContentMass0::Instance());
  list.InsertULONG(CKA_CLASS, 3);
  // 0x10000 bytes is one more than the 16-bit family-0 length field can hold.
  list.InsertBYTE(CKA_VALUE, Bytes(0x10000, 1));
  Bytes out = {0xAB};
  // The call fails and out keeps only its 0xAB byte, without even the CLASS record that came
  // before the oversized value.
  EXPECT_EQ(list.CopyObjectToContent(nullptr, out), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(qtest::Hex(out), "AB");
}

TEST(AttrList, ConcurrentWritersUnderTheLock) {
  // Four threads insert, replace and encode on one list at once; the final count and encoding
  // checks rely on the list serialising these calls.
  CAttributeList list(&CAttributeContentMass1::Instance());
  constexpr int kThreads = 4, kTypes = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < kTypes; ++i) {
        // Thread t uses types 0x80010000 + t * 100 + i, so no two threads share a type except
        // CKA_CLASS.
        const CK_ULONG type = 0x80010000u + static_cast<CK_ULONG>(t * kTypes + i);
        list.InsertULONG(type, 1);
        list.SetAttributeULONG(type, static_cast<CK_ULONG>(i));
        list.InsertULONG(CKA_CLASS, static_cast<CK_ULONG>(t));  // a type every thread shares
        Bytes out;
        list.CopyObjectToContent(nullptr, out);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 × 100 distinct types plus the shared CKA_CLASS gives 401.
  EXPECT_EQ(list.GetCount(), static_cast<size_t>(kThreads * kTypes + 1));
  Bytes out;
  ASSERT_EQ(list.CopyObjectToContent(nullptr, out), CKR_OK);
  CAttributeList back(&CAttributeContentMass1::Instance());
  // Decoding the final encoding gives the same order; type 0x80010000 + 107 belongs to thread 1 at
  // i = 7, which last set it to 7.
  ASSERT_EQ(back.PasteObjectFromContent(out), CKR_OK);
  EXPECT_EQ(Types(back), Types(list));
  EXPECT_EQ(back.GetUlongAttr(0x80010000u + kTypes + 7), 7u);
}

// Captures every glog message while the object lives, registering in the constructor and
// unregistering in the destructor; mu guards records because send can be called from any logging
// thread.
class Sink : public google::LogSink {
 public:
  Sink() { google::AddLogSink(this); }
  ~Sink() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t length) override {
    std::lock_guard<std::mutex> lock(mu);
    records.emplace_back(message, length);
  }
  std::mutex mu;
  std::vector<std::string> records;
};

TEST(AttrList, TraceIsSortedByTypeAndHidesSecretValues) {
  CAttributeList list;
  list.InsertBYTE(CKA_LABEL, "AB", 2);
  list.InsertBYTE(CKA_PRIVATE_EXPONENT, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
  list.InsertBYTE(CKA_VALUE, Bytes{0xCA, 0xFE, 0xBA, 0xBE});
  list.InsertBYTE(CKA_SESSION_KEY_VALUE, Bytes{0xFA, 0xCE, 0xB0, 0x0C});
  list.InsertULONG(CKA_CLASS, 3);
  // A type missing from the name table traces as CKA_UNKNOWN.
  list.InsertULONG(0x7FFFFFF0, 1);  // a type the name table does not know

  Sink sink;
  list.Trace();
  std::vector<std::string> records;
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    records = sink.records;
  }
  // One record comes before the six attribute lines, which appear in ascending type order, so the
  // unknown 0x7FFFFFF0 comes before the vendor type 0x80001012.
  ASSERT_EQ(records.size(), 7u);
  const char* order[] = {"CKA_CLASS", "CKA_LABEL", "CKA_VALUE", "CKA_PRIVATE_EXPONENT",
                         "CKA_UNKNOWN", "CKA_SESSION_KEY_VALUE"};
  // rfind with position 0 returns 0 only when the record starts with the name.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(records[i + 1].rfind(order[i], 0), 0u) << records[i + 1];
  EXPECT_NE(records[1].find("03 00 00 00"), std::string::npos);
  EXPECT_NE(records[2].find("41 42"), std::string::npos);
  // The values of CKA_PRIVATE_EXPONENT, CKA_VALUE and CKA_SESSION_KEY_VALUE must appear in no
  // record, while CLASS and LABEL show their bytes as spaced hex.
  for (const std::string& r : records) {
    for (const char* secret : {"DE AD", "CA FE", "FA CE"}) EXPECT_EQ(r.find(secret), std::string::npos) << r;
  }
  // The hidden CKA_VALUE still reports its length.
  EXPECT_NE(records[3].find("len = 4"), std::string::npos);
}

}  // namespace

// The stored-object diagnostics: the list goes to a file in its record form (without what the
// content copier keeps out) and comes back into another object's list, replacing it.
namespace {
// A minimal CPkcsBase for the save and load test; GetUKey returns null because no key is involved.
class StoredObject : public CPkcsBase {
 public:
  CUKeyBase* GetUKey() const override { return nullptr; }
};
}  // namespace

TEST(AttrList, DebugSaveAndLoadGoThroughTheRecordForm) {
  qtest::TempDir dir;
  const std::string file = dir.file("attrs.bin");
  StoredObject a;
  auto list = std::make_unique<CAttributeList>(&CAttributeContentMass1::Instance());
  list->InsertULONG(CKA_CLASS, 3);
  list->InsertBYTE(CKA_LABEL, "key", 3);
  list->InsertBYTE(CKA_VALUE, "secret", 6);
  a.SetAttributeList(std::move(list));
  a.SetContentCopier(std::make_unique<CAttributeCopyToContent>(
      std::initializer_list<CK_ATTRIBUTE_TYPE>{CKA_VALUE}));
  // The saved file holds family-1 records for CLASS and LABEL "key" only, since the copier keeps
  // CKA_VALUE out.
  ASSERT_EQ(a.DebugAttrSave(file.c_str()), 0u);
  const std::string saved = qtest::ReadFile(file);
  EXPECT_EQ(qtest::Hex(Bytes(saved.begin(), saved.end())), "000000000400000003000000" "03000000030000006B6579");

  StoredObject b;
  auto other = std::make_unique<CAttributeList>(&CAttributeContentMass1::Instance());
  other->InsertBOOL(CKA_TOKEN, true);
  b.SetAttributeList(std::move(other));
  // Loading replaces b's list rather than merging into it: its CKA_TOKEN is gone afterwards.
  ASSERT_EQ(b.DebugAttrLoad(file.c_str()), 0u);
  EXPECT_EQ(Types(*b.GetAttrList()), (std::vector<CK_ULONG>{CKA_CLASS, CKA_LABEL}));
  b.PrintDebugInfo();

  // A missing file and an unwritable path both return 5; saving from an object without an
  // attribute list returns 7.
  EXPECT_EQ(b.DebugAttrLoad(dir.file("missing").c_str()), 5u);
  EXPECT_EQ(a.DebugAttrSave((dir.file("no/such/dir")).c_str()), 5u);
  StoredObject empty;
  EXPECT_EQ(empty.DebugAttrSave(file.c_str()), 7u);
}
