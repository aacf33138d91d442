// The throwing base operations and what a stored object owns.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CBaseObjAppBase.h"
#include "CBaseObject.h"

namespace {
// Each destructor below appends its name here, so a test can check which parts were deleted and in
// what order. It stays null outside the ownership test, so objects that end anywhere else record
// nothing.
std::vector<std::string>* g_deleted = nullptr;
void NoteDeleted(const char* what) {
  if (g_deleted != nullptr) g_deleted->push_back(what);
}
}  // namespace

// Minimal stand-ins for the attribute list, storage and content copier classes, which
// live in other layers and are not linked here.
class CAttributeList {
 public:
  // Recording "attributes" on deletion lets the test see both the delete of a replaced list and
  // the delete made when the owner ends.
  virtual ~CAttributeList() { NoteDeleted("attributes"); }
  // What the diagnostics call.
  void Trace() const {}
  // Returns 0 and leaves the buffer as it is.
  unsigned long CopyObjectToContent(const CAttributeCopyToContent*, std::vector<unsigned char>&) const {
    return 0;
  }
  void reset() {}
  unsigned long PasteObjectFromContent(const std::vector<unsigned char>&) { return 0; }
};
class CPkcsStorage {
 public:
  virtual ~CPkcsStorage() { NoteDeleted("storage"); }
};
class CAttributeCopyToContent {
 public:
  virtual ~CAttributeCopyToContent() { NoteDeleted("copier"); }
};

namespace {

// The value 7 lets the test confirm that GetExtra<Extra> hands back the stored instance with its
// type intact.
struct Extra {
  ~Extra() { NoteDeleted("extra"); }
  int value = 7;
};

// Both accessors return null, so the tests need no key or application object.
class Stored : public CBaseObjAppBase {
 public:
  CUKeyBase* GetUKey() const override { return nullptr; }
  CApplicationBase* GetApp() const override { return nullptr; }
};

// Adds nothing, so every call lands on CBaseObject's own behaviour.
class Plain : public CBaseObject {};

// The C string an operation throws, or "" when it throws none.
std::string Thrown(const std::function<void()>& call) {
  // Only a thrown const char* is caught. Any other exception type propagates and fails the test.
  try {
    call();
  } catch (const char* what) {
    return what;
  }
  return "";
}

TEST(BaseObject, OperationsAClassDoesNotProvideThrowCStrings) {
  Plain plain;
  Stored stored;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"lock", [&] { plain.lock(0); }, "not implement"},
      {"unlock", [&] { plain.unlock(); }, "not implement"},
      {"GetObjectType", [&] { plain.GetObjectType(); }, "not imeplement"},
      {"Clone", [&] { stored.Clone(); }, "not implement"},
      {"GetProperty", [&] { stored.GetProperty(); }, "not implement"},
      {"stored lock", [&] { stored.lock(5); }, "not implement"},
  };
  // The case name is streamed into the failure message, so a failing line says which operation it
  // came from.
  for (const Case& c : cases) EXPECT_EQ(Thrown(c.call), c.message) << c.name;
  // The others do nothing by default.
  EXPECT_EQ(Thrown([&] { plain.PrintDebugInfo(); }), "");
}

TEST(PkcsBase, OwnsItsPartsAndDeletesThemInOrder) {
  std::vector<std::string> deleted;
  g_deleted = &deleted;
  {
    // Heap-allocated and given one reference, so the Release at the end is the last one and
    // destroys the object.
    auto* stored = new Stored;
    stored->AddRef();
    // A new object owns no attribute list and no storage.
    EXPECT_EQ(stored->GetAttrList(), nullptr);
    EXPECT_EQ(stored->GetStorage(), nullptr);

    auto attributes = std::make_unique<CAttributeList>();
    // The raw pointer is kept before the move, so the test can check that the object stores this
    // same instance.
    CAttributeList* attributesSeen = attributes.get();
    stored->SetAttributeList(std::move(attributes));
    stored->SetStorage(std::make_unique<CPkcsStorage>());
    stored->SetExtra(std::make_unique<Extra>());
    stored->SetContentCopier(std::make_unique<CAttributeCopyToContent>());
    EXPECT_EQ(stored->GetAttrList(), attributesSeen);
    ASSERT_NE(stored->GetExtra<Extra>(), nullptr);
    EXPECT_EQ(stored->GetExtra<Extra>()->value, 7);
    EXPECT_NE(stored->GetContentCopier(), nullptr);

    // Replacing a part deletes the old one.
    stored->SetAttributeList(std::make_unique<CAttributeList>());
    // Only the replaced list is deleted here; storage, extra and copier are untouched.
    EXPECT_EQ(deleted, (std::vector<std::string>{"attributes"}));
    // Cleared so that the next check sees only what the final Release deletes.
    deleted.clear();

    // The last Release returns 0 and destroys the object. Its parts are deleted in the order
    // checked below: attributes, storage, extra, copier.
    EXPECT_EQ(stored->Release(), 0);
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{"attributes", "storage", "extra", "copier"}));
  // Reset so that destructors running in later tests do not write into this vector once it has
  // gone.
  g_deleted = nullptr;
}

}  // namespace
