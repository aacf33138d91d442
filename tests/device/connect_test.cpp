// Connecting a device object: the lock name, the order of the family hooks, what a failure
// leaves behind, the device lock's rules, and the release cascade to applications.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CUKeyMass3.h"
#include "IUKeyApplication.h"
#include "skf.h"
#include "test_util.h"

namespace {

// Records the hooks as they run; one of them may fail or throw.
class HookUKey : public CUKeyBase {
 public:
  // Points to a vector the test owns, so the log can still be read after the device is released.
  std::vector<std::string>* log;
  // Name of the hook to fail; the default empty string matches none of the hook names.
  std::string failAt;
  unsigned int failWith = 0;
  bool throwInstead = false;

  explicit HookUKey(std::vector<std::string>* l) : log(l) {}

  // Logs before deciding whether to fail, so the failing hook is the last entry in the log. It
  // throws a const char* when throwInstead is set.
  unsigned int Hook(const char* name) {
    log->push_back(name);
    if (failAt != name) return 0;
    if (throwInstead) throw "hook failed";
    return failWith;
  }
  unsigned int ConnectDevice() override { return Hook("ConnectDevice"); }
  unsigned int checkdev() override { return Hook("checkdev"); }
  unsigned int GetProperty() override { return Hook("GetProperty"); }
  unsigned int MakeVersion() override { return Hook("MakeVersion"); }
  // The label is filled before the hook runs, so it is set even if this hook fails.
  unsigned int LoadDeviceInfo(std::vector<unsigned char>& label) override {
    label = {'L', 'b', 'l'};
    return Hook("LoadDeviceInfo");
  }
  unsigned int DisConnectDevice() override { return Hook("DisConnectDevice"); }
};

// An application object as its device sees it.
class FakeApp : public CBaseObject, public IUKeyApplication {
 public:
  explicit FakeApp(CUKeyBase* ukey) : m_pUKey(ukey) {}
  // The only link from an application to its device, which the release test relies on.
  CUKeyBase* GetUKey() const override { return m_pUKey; }

 private:
  CUKeyBase* m_pUKey;
};

class Connecting : public ::testing::Test {
 protected:
  // Whether anybody holds the lock file of the device name (tried on a descriptor of our own).
  bool LockHeld(const std::string& devName) {
    // The lock file lives in the temporary directory under "quirno_flock_" plus the lock name. If
    // it cannot be opened, nobody holds it.
    const std::string path = dir_.file("quirno_flock_" + CUKeyBase::MakeLockName(devName));
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    // flock locks belong to the open file description, so this fresh descriptor conflicts with any
    // other holder, even one in this same process.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    // If the probe took the lock, it lets it go at once so the probe changes nothing.
    if (!held) flock(fd, LOCK_UN);
    close(fd);
    return held;
  }
  bool LockFileExists(const std::string& devName) {
    return access(dir_.file("quirno_flock_" + CUKeyBase::MakeLockName(devName)).c_str(), F_OK) == 0;
  }

  qtest::TempDir dir_;
  // Declared after dir_ so the directory exists before QUIRNO_LOCK_DIR points to it; each test
  // gets its own lock directory.
  qtest::ScopedEnv lockdir_{"QUIRNO_LOCK_DIR", dir_.path()};
};

TEST(LockName, LowerCaseWithSeparatorsReplaced) {
  // Adds the "Quirno_" prefix, lowercases, and turns '/' and '\' into '$', keeping ':' and '.';
  // for example "/dev/sg2" becomes "Quirno_$dev$sg2", and an empty name gives just the prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/sg2", "Quirno_$dev$sg2"},
      {"C:\\Certs\\Alice.PFX", "Quirno_c:$certs$alice.pfx"},
      {"VeVoVe", "Quirno_vevove"},
      {"", "Quirno_"},
  };
  for (const auto& c : cases) EXPECT_EQ(CUKeyBase::MakeLockName(c.first), c.second);
}

TEST_F(Connecting, HooksRunInOrderUnderTheLockWhichIsKept) {
  std::vector<std::string> log;
  auto* ukey = new HookUKey(&log);
  ukey->SetDevName("/dev/sgHook");
  // One reference is taken before connecting, so the single Release at the end is the last one.
  ukey->AddRef();
  ASSERT_EQ(ukey->Connect(), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"ConnectDevice", "checkdev", "GetProperty", "MakeVersion",
                                           "LoadDeviceInfo"}));
  EXPECT_TRUE(ukey->IsConnected());
  std::vector<unsigned char> label;
  ukey->GetLabel(label);
  EXPECT_EQ(label, (std::vector<unsigned char>{'L', 'b', 'l'}));
  EXPECT_TRUE(LockFileExists("/dev/sgHook"));
  // The file is still there after Connect, but the hold taken while connecting has been given up.
  EXPECT_FALSE(LockHeld("/dev/sgHook"));  // the connect's hold was let go

  // Recursive per thread; a thread that does not hold it is told 0 and changes nothing.
  ASSERT_EQ(ukey->lock(0), 0u);
  ASSERT_EQ(ukey->lock(0), 0u);
  EXPECT_TRUE(LockHeld("/dev/sgHook"));
  // Starts at 1, so a 0 shows the other thread's unlock really ran and returned.
  uint32_t other = 1;
  std::thread([&] { other = ukey->unlock(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_TRUE(LockHeld("/dev/sgHook"));
  EXPECT_EQ(ukey->unlock(), 0u);
  EXPECT_TRUE(LockHeld("/dev/sgHook"));
  EXPECT_EQ(ukey->unlock(), 0u);
  EXPECT_FALSE(LockHeld("/dev/sgHook"));

  log.clear();
  ukey->Release();
  // Releasing the last reference of a connected device runs DisConnectDevice and no other hook.
  EXPECT_EQ(log, std::vector<std::string>{"DisConnectDevice"});
}

TEST_F(Connecting, AFailingHookStopsTheSequenceAndLeavesNoLock) {
  const char* hooks[] = {"ConnectDevice", "checkdev", "GetProperty", "MakeVersion", "LoadDeviceInfo"};
  // Each of the five hooks is made to fail in each of the two ways. The log must stop at that
  // hook, and no connection or lock may remain.
  for (size_t i = 0; i < 5; ++i) {
    for (bool throwInstead : {false, true}) {
      SCOPED_TRACE(std::string(hooks[i]) + (throwInstead ? " throws" : " fails"));
      std::vector<std::string> log;
      auto* ukey = new HookUKey(&log);
      ukey->SetDevName("/dev/sgFail");
      ukey->failAt = hooks[i];
      // A different code per hook, for example 0x0A000102 for GetProperty, so Connect is seen to
      // return the failing hook's own code.
      ukey->failWith = 0x0A000100 + static_cast<unsigned int>(i);
      ukey->throwInstead = throwInstead;
      ukey->AddRef();
      if (throwInstead) {
        EXPECT_THROW(ukey->Connect(), const char*);
      } else {
        EXPECT_EQ(ukey->Connect(), ukey->failWith);
      }
      EXPECT_EQ(log, std::vector<std::string>(hooks, hooks + i + 1));
      EXPECT_FALSE(ukey->IsConnected());
      EXPECT_FALSE(LockHeld("/dev/sgFail"));
      // A failed connect leaves no lock object, so lock reports SAR_FAIL, while unlock is harmless
      // and returns 0.
      EXPECT_EQ(ukey->lock(0), SAR_FAIL);  // no lock object left
      EXPECT_EQ(ukey->unlock(), 0u);
      ukey->Release();
    }
  }
}

TEST_F(Connecting, LastReleaseReleasesTheDevicesApplicationsOnly) {
  std::vector<std::string> log;
  auto* mine = new HookUKey(&log);
  auto* other = new HookUKey(&log);
  mine->SetDevName("dev-a");
  other->SetDevName("dev-b");
  mine->AddRef();
  other->AddRef();
  ASSERT_EQ(mine->Connect(), 0u);
  auto* app1 = new FakeApp(mine);
  auto* app2 = new FakeApp(mine);
  auto* foreign = new FakeApp(other);
  for (CBaseObject* a : {static_cast<CBaseObject*>(app1), static_cast<CBaseObject*>(app2),
                         static_cast<CBaseObject*>(foreign)})
    a->AddRef();
  // The handles are taken before the release, because two of the applications no longer exist
  // after it.
  const uint32_t h1 = app1->GetSafeHandle(), h2 = app2->GetSafeHandle(), h3 = foreign->GetSafeHandle();

  // The last release of "mine" drops the two applications whose GetUKey is mine and leaves the
  // application of the other device.
  mine->Release();
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(CBaseObject::HandleFromSafeHandle(h1)), nullptr);
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(CBaseObject::HandleFromSafeHandle(h2)), nullptr);
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(CBaseObject::HandleFromSafeHandle(h3)), foreign);
  // The foreign application is released before its device, so both are disposed of.
  foreign->Release();
  other->Release();
}

TEST_F(Connecting, Family3ConnectsWithoutTraffic) {
  // A name ending in ".pfx" gives a family-3 device, which connects without running device
  // traffic.
  CUKeyBase* ukey = CUKeyBase::createInstance("C:\\Certs\\alice.PFX");
  ASSERT_NE(ukey, nullptr);
  ukey->AddRef();
  ASSERT_EQ(ukey->Connect(), 0u);
  std::vector<unsigned char> label;
  ukey->GetLabel(label);
  // The name of a file that ends ".pfx": the file itself, its name the label.
  EXPECT_EQ(std::string(label.begin(), label.end()), "C:\\Certs\\alice.PFX");
  EXPECT_EQ(ukey->GetSerailNumber(), "PFX device, no serail number");
  // The version is read as four raw bytes.
  EXPECT_EQ(std::vector<unsigned char>(ukey->GetVersion(), ukey->GetVersion() + 4),
            (std::vector<unsigned char>{0, 0, 1, 0}));
  std::string folder;
  ASSERT_TRUE(static_cast<CUKeyMass3*>(ukey)->GetFolder(&folder));
  EXPECT_EQ(folder, "C:\\Certs\\alice.PFX");
  // The lock file is made even though this connect sends no traffic.
  EXPECT_TRUE(LockFileExists("C:\\Certs\\alice.PFX"));
  // Lookup by name ignores case, matching the lowercased lock name, so a different spelling finds
  // the same object.
  EXPECT_EQ(CUKeyBase::getInstance("c:\\certs\\ALICE.pfx"), ukey);
  ukey->Release();
  // After the last release the name no longer finds the device.
  EXPECT_EQ(CUKeyBase::getInstance("c:\\certs\\ALICE.pfx"), nullptr);
}

}  // namespace
