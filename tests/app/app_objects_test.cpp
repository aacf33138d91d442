// The application object layer without a key: lock names, the close cascade, the storage
// sets, and the family-3 PIN notifications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CAttributeList.h"
#include "CApplicationBase.h"
#include "CApplicationMass3.h"
#include "CBaseObjAppBase.h"
#include "CMgrApplication.h"
#include "CMgrDevice.h"
#include "CPkcsStorage.h"
#include "CUKeyBase.h"
#include "IAppNotify.h"
#include "test_util.h"

namespace {

// The table pins the name mapping by example: letters are upper-cased, a '/' becomes '$', and
// characters such as '.', '#', '&' and braces are dropped, so "/tmp/qk.x1/sg0" with "app" gives
// "$TMP$QKX1$SG0APP"; the application name is appended after the device part.
TEST(AppLockName, Table) {
  struct Case {
    const char* dev;
    const char* app;
    const char* expected;
  } cases[] = {
      {"/dev/sg2", "Default", "$DEV$SG2DEFAULT"},
      {"/tmp/qk.x1/sg0", "app", "$TMP$QKX1$SG0APP"},
      {"\\\\?\\usb#vid&pid{a.b}", "x", "USBVIDPIDABX"},
      {"/dev/sg1", "a\\b/c", "$DEV$SG1A$B$C"},  // the application name keeps its separators
  };
  for (const Case& c : cases) {
    // Streaming both inputs names the failing row, since the table holds several cases.
    EXPECT_EQ(CApplicationBase::MakeLockName(c.dev, c.app), c.expected) << c.dev << " " << c.app;
  }
}

// A family-3 device with its "Default" application open, no key needed.
class Family3App : public ::testing::Test {
 protected:
  // A device name ending in ".PFX" inside a temporary folder opens a family-3 device; the
  // dynamic_cast returns null for any other application class, so the assertion also checks the
  // family.
  void SetUp() override {
    name_ = dir_.file("keys.PFX");
    ASSERT_EQ(CMgrDevice::ConnectDev(name_.c_str(), &dev_), 0u);
    ASSERT_EQ(CMgrDevice::OpenApp(dev_, "Default", &hApp_, 0), 0u);
    // FindAppByhApp turns the handle back into the application object so tests can call its
    // members directly.
    app_ = dynamic_cast<CApplicationMass3*>(CApplicationBase::FindAppByhApp(hApp_));
    ASSERT_NE(app_, nullptr);
  }
  // Tests that close the application themselves set hApp_ to null so it is not closed twice; the
  // device is closed last, after its application.
  void TearDown() override {
    if (hApp_ != nullptr) CBaseObject::CloseHandle(hApp_);
    CBaseObject::CloseHandle(dev_);
  }

  qtest::TempDir dir_;
  qtest::TempDir locks_;
  // Members initialise in declaration order, so locks_ exists before its path is exported; lock
  // files then land in a private folder that is removed with the fixture.
  qtest::ScopedEnv lockdir_{"QUIRNO_LOCK_DIR", locks_.path()};
  std::string name_;
  void* dev_ = nullptr;
  void* hApp_ = nullptr;
  CApplicationMass3* app_ = nullptr;
  // Written by the fake objects below, which may end as late as TearDown.
  std::vector<std::string> log_;
};

// A stored object of an application that records its end, and a container (type 1) that
// answers the application's notifications.
class FakeStored : public CBaseObjAppBase, public IVerifyPIN, public IClearSecureState {
 public:
  // The log is borrowed, not owned: it must outlive the object, which is why the fixture's log_ is
  // used when an object may end during TearDown.
  FakeStored(CApplicationBase* app, uint32_t type, std::string name, std::vector<std::string>* log)
      : m_app(app), m_type(type), m_name(std::move(name)), m_log(log) {}
  CApplicationBase* GetApp() const override { return m_app; }
  CUKeyBase* GetUKey() const override { return m_app->GetUKey(); }
  uint32_t GetObjectType() const override { return m_type; }
  // Recording "end <name>" is how the tests observe the order in which the application ends its
  // objects.
  void FinalDestruct() override { m_log->push_back("end " + m_name); }
  // Logs the PIN type and text and answers m_verifyResult, so a test can make this container
  // accept or refuse.
  unsigned int VerifyPIN(unsigned int type, const char* pin, unsigned int*) override {
    m_log->push_back(m_name + " verify " + std::to_string(type) + " " + pin);
    return m_verifyResult;
  }
  unsigned int ClearSecureState() override {
    m_log->push_back(m_name + " clear");
    return 0;
  }
  // 0 means the container accepts the PIN; tests set it to a refusal code.
  unsigned int m_verifyResult = 0;

 private:
  CApplicationBase* m_app;
  uint32_t m_type;
  std::string m_name;
  std::vector<std::string>* m_log;
};

// Opening the same name again, in any letter case, hands back the same handle; closing that extra
// reference leaves hApp_ open, as the later close still succeeds.
TEST_F(Family3App, OpenTwiceIsOneObjectAndCloseReleasesContainersFirst) {
  void* again = nullptr;
  ASSERT_EQ(CMgrDevice::OpenApp(dev_, "DEFAULT", &again, 0), 0u);
  EXPECT_EQ(again, hApp_);
  EXPECT_EQ(CMgrApplication::CloseApp(again), 0u);

  // Another application of the same device keeps its objects.
  void* otherApp = nullptr;
  ASSERT_EQ(CMgrDevice::OpenApp(dev_, "Other", &otherApp, 0), 0u);
  auto* other = CApplicationBase::FindAppByhApp(otherApp);
  std::vector<std::string>& log = log_;
  // The objects are never released here, so only an application's close ends them; one belongs to
  // the other application.
  for (auto* o : {new FakeStored(app_, 4, "cert", &log), new FakeStored(app_, 1, "con", &log),
                  new FakeStored(other, 1, "otherCon", &log), new FakeStored(app_, 9, "key", &log)}) {
    o->AddRef();
  }
  // Closing ends the container (type 1) first, then the other objects in creation order ("cert"
  // before "key"), and leaves "otherCon" alone.
  EXPECT_EQ(CMgrApplication::CloseApp(hApp_), 0u);
  // Cleared so TearDown does not close the application a second time.
  hApp_ = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"end con", "end cert", "end key"}));
  // Only the other application's own close ends its container.
  EXPECT_EQ(CMgrApplication::CloseApp(otherApp), 0u);
  EXPECT_EQ(log.back(), "end otherCon");
}

TEST_F(Family3App, VerifyAndClearTellTheRegisteredContainers) {
  std::vector<std::string>& log = log_;
  auto* first = new FakeStored(app_, 1, "a", &log);
  auto* second = new FakeStored(app_, 1, "b", &log);
  auto* gone = new FakeStored(app_, 1, "gone", &log);
  // Registered in the order first, gone, second; the expected log shows notification follows that
  // order with the ended one left out.
  for (FakeStored* c : {first, gone, second}) {
    c->AddRef();
    app_->VerifyPINList().Register(c);
    app_->ClearSecureStateList().Register(c);
  }
  // After this release only "a" and "b" are notified.
  gone->Release();  // an ended container is skipped, not reached
  log.clear();

  unsigned int retry = 0;
  // A PIN accepted by the containers is kept by the application and sets its secure-state value to
  // 1; clearing empties both.
  ASSERT_EQ(CMgrApplication::VerifyPIN(hApp_, 1, "s3cret99", &retry), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"a verify 1 s3cret99", "b verify 1 s3cret99"}));
  EXPECT_EQ(app_->GetVerifiedPin(), "s3cret99");
  EXPECT_EQ(app_->GetSecStateVar(), 1);

  log.clear();
  ASSERT_EQ(CMgrApplication::ClearSecureState(hApp_), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"a clear", "b clear"}));
  EXPECT_EQ(app_->GetVerifiedPin(), "");
  EXPECT_EQ(app_->GetSecStateVar(), 0);

  // Containers that all refuse the PIN: the refusal comes back and nothing is kept (one
  // that opens would be enough).
  first->m_verifyResult = SAR_PIN_INCORRECT;
  second->m_verifyResult = SAR_PIN_INCORRECT;
  // With every container refusing, the refusal code is returned and the application keeps no PIN
  // and stays at secure state 0.
  EXPECT_EQ(CMgrApplication::VerifyPIN(hApp_, 1, "wrongpin", &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(app_->GetVerifiedPin(), "");
  EXPECT_EQ(app_->GetSecStateVar(), 0);

  // The family keeps no device right: the manager's operation throws its text, and the
  // secure state falls back to the application's own.
  try {
    // The operation throws a const char* rather than returning a code, so it is caught here.
    CMgrApplication::GetDeviceRight(hApp_);
    ADD_FAILURE() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "The method or operation is not implemented.");
  }
  EXPECT_EQ(CMgrApplication::GetSecureState(hApp_), 0u);
  // The application is not left locked by the exception: another thread can lock it.
  std::thread([&] {
    // If the throwing call had kept the application locked, this lock from another thread could
    // not return 0.
    EXPECT_EQ(app_->lock(0), 0u);
    app_->unlock();
  }).join();
}

// ---- Storage sets

// Piece behaviours that log their call and answer a chosen result.
struct PieceLog {
  std::vector<std::string> calls;
  std::string failAt;
  // Records every call by name and answers 0x0A000001 only for the piece named in failAt, so one
  // case can make a single step fail.
  unsigned int Call(const std::string& name) {
    calls.push_back(name);
    return name == failAt ? 0x0A000001u : 0u;
  }
};

// Defines a piece class named after its operation that implements that one method by logging the
// operation's name through the stringised macro argument.
#define QK_TEST_PIECE(Interface, Op)                                   \
  struct Piece##Op : Interface {                                       \
    explicit Piece##Op(PieceLog* log) : log(log) {}                    \
    unsigned int Op() override { return log->Call(#Op); }              \
    PieceLog* log;                                                     \
  }
QK_TEST_PIECE(IObjectLoadAttr, LoadAttr);
QK_TEST_PIECE(IObjectSaveAttr, SaveAttr);
QK_TEST_PIECE(IObjectDeleteAttr, DeleteAttr);
QK_TEST_PIECE(IObjectLoadValue, LoadValue);
QK_TEST_PIECE(IObjectSaveValue, SaveValue);
QK_TEST_PIECE(IObjectDeleteValue, DeleteValue);
QK_TEST_PIECE(IObjectSaveIndexFile, SaveIndexFile);
QK_TEST_PIECE(IObjectDeleteIndexFile, DeleteIndexFile);
#undef QK_TEST_PIECE

// The storage's pieces are replaced by logging ones, so the calls show the order in which Save,
// Load and Delete run them and where they stop on failure.
TEST_F(Family3App, GenericStorageRunsThePiecesInOrder) {
  std::vector<std::string>& ends = log_;
  auto* object = new FakeStored(app_, 4, "stored", &ends);
  object->AddRef();
  PieceLog log;
  std::unique_ptr<CPkcsStorage> storage = CPkcsStorage::MakeMass2(object);
  storage->m_pLoadAttr = std::make_unique<PieceLoadAttr>(&log);
  storage->m_pSaveAttr = std::make_unique<PieceSaveAttr>(&log);
  storage->m_pDeleteAttr = std::make_unique<PieceDeleteAttr>(&log);
  storage->m_pLoadValue = std::make_unique<PieceLoadValue>(&log);
  storage->m_pSaveValue = std::make_unique<PieceSaveValue>(&log);
  storage->m_pDeleteValue = std::make_unique<PieceDeleteValue>(&log);
  storage->m_pSaveIndexFile = std::make_unique<PieceSaveIndexFile>(&log);
  storage->m_pDeleteIndexFile = std::make_unique<PieceDeleteIndexFile>(&log);
  // The object takes ownership of the storage; the local log outlives it because the object is
  // released before the test returns.
  object->SetStorage(std::move(storage));
  auto attrs = std::make_unique<CAttributeList>();
  // CKA_TOKEN false marks a session object, for which Save and Delete return 0 without calling any
  // piece.
  attrs->InsertBOOL(CKA_TOKEN, false);
  CAttributeList* list = attrs.get();
  object->SetAttributeList(std::move(attrs));
  CPkcsStorage* s = object->GetStorage();

  // A session object is never written nor deleted.
  EXPECT_EQ(s->Save(), 0u);
  EXPECT_EQ(s->Delete(), 0u);
  EXPECT_TRUE(log.calls.empty());

  // The list is changed through the pointer kept before ownership moved, turning the object into a
  // token object.
  list->InsertBOOL(CKA_TOKEN, true);
  struct Case {
    unsigned int (CPkcsStorage::*op)();
    const char* failAt;
    unsigned int result;
    std::vector<std::string> calls;
  } cases[] = {
      {&CPkcsStorage::Save, "", 0, {"SaveAttr", "SaveValue", "SaveIndexFile"}},
      {&CPkcsStorage::Save, "SaveValue", SAR_FAIL, {"SaveAttr", "SaveValue"}},
      {&CPkcsStorage::Load, "", 0, {"LoadAttr", "LoadValue"}},
      {&CPkcsStorage::Load, "LoadAttr", SAR_FAIL, {"LoadAttr"}},
      {&CPkcsStorage::Delete, "", 0, {"DeleteIndexFile", "DeleteAttr", "DeleteValue"}},
      {&CPkcsStorage::Delete, "DeleteAttr", SAR_FAIL, {"DeleteIndexFile", "DeleteAttr"}},
  };
  for (const Case& c : cases) {
    log.calls.clear();
    log.failAt = c.failAt;
    // Each case shows the sequence stops at the failing piece, e.g. Delete runs DeleteIndexFile,
    // then DeleteAttr fails and DeleteValue is never called.
    EXPECT_EQ((s->*c.op)(), c.result) << c.failAt;
    EXPECT_EQ(log.calls, c.calls) << c.failAt;
  }
  object->Release();
}

// With its own pieces, the Mass2 storage answers 0 for every operation, top-level and per-piece.
TEST_F(Family3App, Mass2StorageSucceedsWithoutWork) {
  std::vector<std::string>& ends = log_;
  auto* object = new FakeStored(app_, 4, "stored", &ends);
  object->AddRef();
  object->SetStorage(CPkcsStorage::MakeMass2(object));
  auto attrs = std::make_unique<CAttributeList>();
  attrs->InsertBOOL(CKA_TOKEN, true);
  object->SetAttributeList(std::move(attrs));
  CPkcsStorage* s = object->GetStorage();
  for (auto op : {&CPkcsStorage::Load, &CPkcsStorage::Save, &CPkcsStorage::Delete,
                  &CPkcsStorage::LoadAttr, &CPkcsStorage::SaveAttr, &CPkcsStorage::DeleteAttr,
                  &CPkcsStorage::LoadValue, &CPkcsStorage::SaveValue, &CPkcsStorage::DeleteValue,
                  &CPkcsStorage::SaveIndexFile, &CPkcsStorage::DeleteIndexFile}) {
    EXPECT_EQ((s->*op)(), 0u);
  }
  // A storage with no pieces refuses Save as not supported.
  CPkcsStorage empty;
  EXPECT_EQ(empty.Save(), SAR_NOTSUPPORTYETERR);
  object->Release();
}

}  // namespace
