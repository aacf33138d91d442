// The hot-plug watch: what a plugged key, a memory stick, a pulled node and stray messages
// lead to, cancellation, and the SKF functions over it. Each case runs in a child process in
// a private network namespace with a simulator that announces plugs on the uevent group.
#include <gtest/gtest.h>
#include <libDeviceProtocol.h>
#include <skf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TraceSink.h"
#include "netns.h"
#include "sim_keys.h"

namespace {

using namespace std::chrono_literals;

constexpr char kUnit[] = "tokenh_lib/SKF_DevMgr.cpp";
constexpr int kListenMs = 5000;
// Generous: a wait ends within half a second of its cause, and a key test takes 2.1 s at most.
constexpr auto kEnds = 10s;
const std::vector<unsigned> kProductDelays = {10, 600, 700, 800};

// One sg_waitfordevevent on its own thread, armed first; its outputs start as sentinels.
class BackgroundWait {
 public:
  explicit BackgroundWait(std::vector<unsigned> delays = kProductDelays, bool arm = true)
      : delays_(std::move(delays)) {
    name_.fill('#');
    if (arm) sg_waitforevent_init();
    result_ = std::async(std::launch::async, [this] {
      return sg_waitfordevevent_paced(name_.data(), &len_, &event_, delays_.data(),
                                      static_cast<unsigned>(delays_.size()));
    });
  }
  ~BackgroundWait() {
    if (result_.valid() && result_.wait_for(0s) != std::future_status::ready) {
      sg_cancelfordevevent();
      result_.wait();
    }
  }

  // True when the wait ended within `limit` (kEnds), with its result in *ret.
  bool EndedWithin(std::chrono::milliseconds limit, int* ret) {
    if (result_.wait_for(limit) != std::future_status::ready) return false;
    *ret = result_.get();
    return true;
  }
  bool Ended(int* ret) { return EndedWithin(kEnds, ret); }
  std::string Name() const {
    return std::string(name_.data(), strnlen(name_.data(), name_.size()));
  }
  bool NameUntouched() const {
    for (char c : name_)
      if (c != '#') return false;
    return true;
  }
  unsigned len_ = 0xAAAA;
  unsigned event_ = 0xBBBB;

 private:
  std::vector<unsigned> delays_;
  std::array<char, SG_DEVEVENT_NAME_SIZE> name_;
  std::future<int> result_;
};

// The SKF wait on its own thread, its name buffer starting as '#'.
struct SkfWait {
  explicit SkfWait(ULONG size) : size(size) {
    name.fill('#');
    result = std::async(std::launch::async,
                        [this] { return SKF_WaitForDevEvent(name.data(), &this->size, &event); });
  }
  std::array<char, 260> name;
  ULONG size;
  ULONG event = 0xBBBB;
  std::future<ULONG> result;
};

// A device directory served by a simulator that announces its plugs and unplugs.
class Keys : public qtest::SimKeys {
 public:
  Keys() : SimKeys(Options()) {}
  static keysim::Options Options() {
    keysim::Options o;
    o.uevent = true;
    o.control_socket = false;
    return o;
  }
  void Unplug(const std::string& node) { ASSERT_TRUE(SimKeys::Unplug(node)); }
};

void ExpectEvent(BackgroundWait& wait, unsigned event, const std::string& name) {
  int ret = -1;
  ASSERT_TRUE(wait.Ended(&ret)) << "no event reported";
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(wait.event_, event);
  EXPECT_EQ(wait.Name(), name);
  EXPECT_EQ(wait.len_, name.size());
}

// The wait ended by a cancellation: result 0, every output as it was.
void ExpectCancelled(BackgroundWait& wait) {
  int ret = -1;
  ASSERT_TRUE(wait.Ended(&ret)) << "the cancellation was lost";
  EXPECT_EQ(ret, 0);
  EXPECT_TRUE(wait.NameUntouched());
  EXPECT_EQ(wait.len_, 0xAAAAu);
  EXPECT_EQ(wait.event_, 0xBBBBu);
}

// A new wait hears a key plugged at `node`: no cancellation is left over for it.
void ExpectNextPlugHeard(Keys& keys, const std::string& node) {
  BackgroundWait wait;
  ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
  keys.Plug(node, keysim::Kind::Mass2);
  ExpectEvent(wait, SG_DEVEVENT_INSERTED, keys.Path(node));
}

TEST(WaitForDevEvent, PluggedKeyOfEveryFamilyIsReportedByItsGenericNode) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    const std::pair<const char*, keysim::Kind> plugged[] = {
        {"sg1", keysim::Kind::Mass2}, {"sg2", keysim::Kind::Mass1}, {"sg3", keysim::Kind::Mass0}};
    for (const auto& p : plugged) {
      SCOPED_TRACE(p.first);
      BackgroundWait wait;
      ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
      keys.Plug(p.first, p.second);
      ExpectEvent(wait, SG_DEVEVENT_INSERTED, keys.Path(p.first));
    }
  });
}

TEST(WaitForDevEvent, MemoryStickIsPassedOverAndTheWaitGoesOn) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    BackgroundWait wait({1, 1, 1, 1});
    ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
    keys.Plug("sg4", keysim::Kind::Stick);
    keys.Plug("sg5", keysim::Kind::Mass2);
    ExpectEvent(wait, SG_DEVEVENT_INSERTED, keys.Path("sg5"));
  });
}

TEST(WaitForDevEvent, AnyUsbGenericNodePulledIsReportedAsRemoval) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    keys.Plug("sg1", keysim::Kind::Mass2);
    keys.Plug("sg2", keysim::Kind::Stick);
    for (const char* node : {"sg2", "sg1"}) {
      SCOPED_TRACE(node);
      BackgroundWait wait;
      ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
      keys.Unplug(node);
      ExpectEvent(wait, SG_DEVEVENT_REMOVED, keys.Path(node));
    }
  });
}

// Two nodes pulled at once: the second removal, announced before the next wait begins, is
// reported by that wait and not lost between the two.
TEST(WaitForDevEvent, RemovalAnnouncedBetweenTwoWaitsIsReportedByTheNext) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    keys.Plug("sg1", keysim::Kind::Mass2);
    keys.Plug("sg2", keysim::Kind::Mass2);
    {
      BackgroundWait wait;
      ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
      keys.Unplug("sg1");
      keys.Unplug("sg2");
      ExpectEvent(wait, SG_DEVEVENT_REMOVED, keys.Path("sg1"));
    }
    BackgroundWait next;
    ExpectEvent(next, SG_DEVEVENT_REMOVED, keys.Path("sg2"));
  });
}

// Messages that must not be reported, each sent while one wait runs; the removal of sg9
// that follows them is what the wait reports.
TEST(WaitForDevEvent, StrayAndMalformedMessagesReportNothing) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    keys.Plug("sg1", keysim::Kind::Mass2);  // a key that an insertion could wrongly name
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/"
                            "target6:0:0/6:0:0:0";
    const std::string pci = "/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/host7/"
                            "target7:0:0/7:0:0:0";
    const std::string longNode = "sg1" + std::string(70, '1');
    const std::vector<std::string> stray = {
        // the PCIe card is not on USB
        "add@" + pci + "/block/sdc", "remove@" + pci + "/block/sdc",
        "remove@" + pci + "/scsi_generic/sg1",
        // a disk with no generic node announced before it
        "add@" + usb + "/block/sdb",
        // a node name too long to keep: the disk after it finds nothing pending
        "add@" + usb + "/scsi_generic/" + longNode, "add@" + usb + "/block/sdb",
        // a name that is no plain entry
        "add@" + usb + "/scsi_generic/sg1/../sg1", "add@" + usb + "/block/sdb",
        "remove@" + usb + "/scsi_generic/sg1/x",
        // other actions, and the disk's own removal
        "change@" + usb + "/scsi_generic/sg1", "remove@" + usb + "/block/sdb",
        // only the first string counts
        std::string("bind@/devices/x") + '\0' + "remove@" + usb + "/scsi_generic/sg1",
        // no terminator and longer than the receive buffer
        "remove@" + usb + "/scsi_generic/" + std::string(6000, 'g'),
        std::string(5000, 'a'),
        // the action is the text before '@', whole; the path is read element by element
        "bind@/add/remove/usb/scsi_generic/sg8", "change@" + usb + "/remove/scsi_generic/sg8",
        "removed@" + usb + "/scsi_generic/sg8", "remove@/devices/usbhub/host0/scsi_generic/sg8",
        "remove@" + usb + "/scsi_generic/sg8x", "remove@" + usb + "/scsi_generic2/sg8",
        "remove@" + usb + "//scsi_generic/sg8", "remove@/sys" + usb + "/scsi_generic/sg8",
        // with a key's node pending, only its disk's own add is the key's insertion
        "add@" + usb + "/scsi_generic/sg1", "add@" + usb + "/block/sdb/sdb1",
        "add@" + usb + "/block/sdb1x", "bind@" + usb + "/block/sdb",
        "add@/devices/virtual/block/sdb", "add@" + usb + "/block2/sdb",
    };
    BackgroundWait wait({1, 1, 1, 1});
    ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
    for (const std::string& m : stray) ASSERT_TRUE(watchtest::SendUevent(m));
    ASSERT_TRUE(watchtest::SendUevent("remove@" + usb + "/scsi_generic/sg9"));
    ExpectEvent(wait, SG_DEVEVENT_REMOVED, keys.Path("sg9"));
  });
}

TEST(WaitForDevEvent, CancellationEndsTheWaitAndLeavesTheOutputs) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    {
      BackgroundWait wait;
      ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
      EXPECT_EQ(sg_cancelfordevevent(), 0);
      ExpectCancelled(wait);
    }
    {
      // Cancelled while a plugged key waits for its (here very long) first test.
      BackgroundWait wait({600000});
      ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
      keys.Plug("sg1", keysim::Kind::Mass2);
      std::this_thread::sleep_for(200ms);
      sg_cancelfordevevent();
      ExpectCancelled(wait);
    }
  });
}

// A cancel that comes before the wait arms itself ends that wait, and that wait only: the
// wait after it hears the next plug.
TEST(WaitForDevEvent, CancellationBeforeTheWaitEndsThatWaitOnly) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    EXPECT_EQ(sg_cancelfordevevent(), 0);
    {
      BackgroundWait cancelled;
      ExpectCancelled(cancelled);
    }
    ExpectNextPlugHeard(keys, "sg1");
  });
}

// Many rounds of the race between SKF_CancelWaitForDevEvent and an SKF_WaitForDevEvent on
// another thread: the cancel issued first, at once after the wait's start, or a little
// later. Every cancel ends its wait; none is left over for the wait after the rounds.
TEST(SkfWaitForDevEvent, EveryCancelEndsTheCurrentOrTheNextWait) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    constexpr int kRounds = 300;
    for (int round = 0; round < 3 * kRounds; ++round) {
      const int mode = round % 3;
      if (mode == 0) SKF_CancelWaitForDevEvent();
      SkfWait wait(200);
      if (mode == 2) std::this_thread::sleep_for(std::chrono::microseconds(round % 400));
      if (mode != 0) SKF_CancelWaitForDevEvent();
      if (wait.result.wait_for(2s) != std::future_status::ready) {
        // Lost: end the wait with further cancels before failing.
        while (wait.result.wait_for(100ms) != std::future_status::ready)
          SKF_CancelWaitForDevEvent();
        FAIL() << "round " << round << " (mode " << mode << "): the cancel was lost";
      }
      ASSERT_EQ(wait.result.get(), SAR_OK) << "round " << round;
      ASSERT_EQ(wait.size, 0u) << "round " << round;
      ASSERT_EQ(wait.event, 0xBBBBu) << "round " << round;
    }
    ExpectNextPlugHeard(keys, "sg1");
  });
}

// With the real device directory only the kernel's messages count: a removal announced from
// user space is not reported.
TEST(WaitForDevEvent, AnnouncementsFromUserSpaceAreIgnoredForTheRealDevices) {
  WATCH_IN_PRIVATE_NETNS([] {
    qtest::ScopedEnv realDevices("QUIRNO_DEV_DIR", "");
    BackgroundWait wait;
    ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
    ASSERT_TRUE(watchtest::SendUevent("remove@/devices/pci0000:00/0000:00:14.0/usb1/1-1/"
                                      "1-1:1.0/host6/target6:0:0/6:0:0:0/scsi_generic/sg9"));
    ASSERT_TRUE(watchtest::WaitForUeventQueueEmpty(kListenMs));
    int ret = -1;
    ASSERT_FALSE(wait.EndedWithin(300ms, &ret)) << "reported: " << wait.Name();
    EXPECT_EQ(sg_cancelfordevevent(), 0);
    ExpectCancelled(wait);
  });
}

// The wait a cancellation ends disarms the watch: one begun after it without arming returns
// at once too, with no cancellation left for it.
TEST(WaitForDevEvent, UnarmedWaitReturnsAtOnceUntouched) {
  sg_cancelfordevevent();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    BackgroundWait wait(kProductDelays, /*arm=*/false);
    ExpectCancelled(wait);
  }
}

TEST(SkfWaitForDevEvent, NullArgumentsAreRefused) {
  char name[128];
  ULONG size = sizeof name, event = 0;
  EXPECT_EQ(SKF_WaitForDevEvent(nullptr, &size, &event), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_WaitForDevEvent(name, nullptr, &event), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_WaitForDevEvent(name, &size, nullptr), SAR_INVALIDPARAMERR);
}

TEST(SkfWaitForDevEvent, ReportsTheNameWithoutTerminatorAndTraces) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    qtest::TraceSink sink;
    SkfWait wait(200);
    ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
    keys.Plug("sg1", keysim::Kind::Mass2);
    ASSERT_EQ(wait.result.wait_for(kEnds), std::future_status::ready);
    EXPECT_EQ(wait.result.get(), SAR_OK);
    const std::string expected = keys.Path("sg1");
    EXPECT_EQ(wait.event, 1u);
    ASSERT_EQ(wait.size, expected.size());
    EXPECT_EQ(std::string(wait.name.data(), wait.size), expected);
    EXPECT_EQ(wait.name[wait.size], '#');
    EXPECT_EQ(sink.Texts(kUnit), (std::vector<std::string>{"SKF_WaitForDevEvent ",
                                                           "SKF_WaitForDevEvent exit ulRet = 0"}));
  });
}

TEST(SkfWaitForDevEvent, ShortNameBufferGetsIndatalenerrAndNothingWritten) {
  WATCH_IN_PRIVATE_NETNS([] {
    Keys keys;
    const ULONG need = static_cast<ULONG>(keys.Path("sg1").size());
    qtest::TraceSink sink;
    SkfWait wait(need - 1);
    ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
    keys.Plug("sg1", keysim::Kind::Mass2);
    ASSERT_EQ(wait.result.wait_for(kEnds), std::future_status::ready);
    EXPECT_EQ(wait.result.get(), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(wait.size, need - 1);
    for (char c : wait.name) ASSERT_EQ(c, '#');
    EXPECT_EQ(wait.event, 1u);  // the watch writes the kind itself
    EXPECT_EQ(sink.Texts(kUnit), std::vector<std::string>{"SKF_WaitForDevEvent "});
  });
}

TEST(SkfWaitForDevEvent, CancelEndsTheWaitWithSizeZeroAndTheEventUntouched) {
  WATCH_IN_PRIVATE_NETNS([] {
    qtest::TraceSink sink;
    SkfWait wait(200);
    ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
    EXPECT_EQ(SKF_CancelWaitForDevEvent(), SAR_OK);
    ASSERT_EQ(wait.result.wait_for(kEnds), std::future_status::ready);
    EXPECT_EQ(wait.result.get(), SAR_OK);
    EXPECT_EQ(wait.size, 0u);
    EXPECT_EQ(wait.event, 0xBBBBu);
    for (char c : wait.name) ASSERT_EQ(c, '#');
    const std::vector<std::string> texts = sink.Texts(kUnit);
    for (const char* record : {"SKF_WaitForDevEvent ", "SKF_CancelWaitForDevEvent ",
                               "SKF_CancelWaitForDevEvent exit ulRet = 0",
                               "SKF_WaitForDevEvent exit ulRet = 0"})
      EXPECT_EQ(std::count(texts.begin(), texts.end(), record), 1) << record;
  });
}

}  // namespace
