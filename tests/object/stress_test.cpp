// Many threads on the registry and the reference counts at once (meant for ASan builds).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "CBaseObject.h"

namespace {

class Counted : public CBaseObject {
 public:
  explicit Counted(std::atomic<int>* ended = nullptr, uint32_t parent = 0)
      : m_ended(ended), m_parent(parent) {}
  ~Counted() override {
    if (m_ended != nullptr) ++*m_ended;
  }
  // Releases the children, as devices, applications and containers do.
  void FinalDestruct() override {
    const uint32_t me = GetSafeHandle();
    ReleaseMatching([me](CBaseObject* o) {
      auto* c = dynamic_cast<Counted*>(o);
      return c != nullptr && c->m_parent == me;
    });
  }

 private:
  std::atomic<int>* m_ended;
  uint32_t m_parent;
};

TEST(Stress, LookUpsReferencesAndChurnFromManyThreads) {
  constexpr int kAnchors = 16, kWorkers = 4, kRounds = 20000, kChurners = 2;
  std::vector<Counted*> anchors;
  std::vector<void*> handles;
  for (int i = 0; i < kAnchors; ++i) {
    anchors.push_back(new Counted);
    anchors.back()->AddRef();
    handles.push_back(anchors.back()->GetHandle());
  }
  const size_t base = CBaseObject::GetInstanceCount();
  std::atomic<int> faults{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const int k = (i * 7 + t) % kAnchors;
        CBaseObject* o = CBaseObject::FindInstanceByHandle(handles[k]);
        if (o != anchors[k]) ++faults;
        o->AddRef();
        o->Release();
        CObjectHold hold = CBaseObject::HoldInstanceByHandle(handles[k]);
        if (hold.get() != anchors[k]) ++faults;
      }
    });
  }
  for (int t = 0; t < kChurners; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds / 10; ++i) {
        auto* p = new Counted;
        p->AddRef();
        void* h = p->GetHandle();
        if (CBaseObject::FindInstanceByHandle(h) != p) ++faults;
        if (CBaseObject::CloseHandle(h) != 0) ++faults;
        if (CBaseObject::FindInstanceByHandle(h) != nullptr) ++faults;
        if (CBaseObject::CloseHandle(h) != 0) ++faults;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(faults, 0);
  EXPECT_EQ(CBaseObject::GetInstanceCount(), base);
  for (Counted* a : anchors) EXPECT_EQ(a->Release(), 0);
}

// A parent's cascade and a close of the same children by handle race; every child has
// one reference only, so one of the two releases finds it ending or gone. Each child must
// end exactly once.
TEST(Stress, CascadeRacingCloseHandleEndsEachChildOnce) {
  constexpr int kRounds = 300, kChildren = 8;
  const size_t base = CBaseObject::GetInstanceCount();
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ended{0};
    auto* parent = new Counted(&ended);
    parent->AddRef();
    std::vector<void*> children;
    for (int i = 0; i < kChildren; ++i) {
      auto* child = new Counted(&ended, parent->GetSafeHandle());
      child->AddRef();
      children.push_back(child->GetHandle());
    }
    std::thread closer([&] {
      for (void* h : children) CBaseObject::CloseHandle(h);
    });
    parent->Release();
    closer.join();
    ASSERT_EQ(ended, kChildren + 1) << "round " << round;
    ASSERT_EQ(CBaseObject::GetInstanceCount(), base);
  }
}

// Opening by name (find + reference) races the last release. Here the last release
// comes while the look-up is evaluating the object: it has to wait for the look-up, whose
// reference then keeps the object; it must never be revived from its end.
TEST(Stress, FindFirstAddRefNeverRevivesAnEndingObject) {
  constexpr int kRounds = 200;
  const size_t base = CBaseObject::GetInstanceCount();
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ended{0};
    auto* o = new Counted(&ended);
    o->AddRef();
    const uint32_t h = o->GetSafeHandle();
    CBaseObject* found = nullptr;
    std::atomic<bool> looking{false};
    std::thread opener([&] {
      found = CBaseObject::FindFirstAddRef([&](CBaseObject* x) {
        if (x->GetSafeHandle() != h) return false;
        looking = true;
        for (int i = 0; i < 2000; ++i) std::this_thread::yield();
        return true;
      });
    });
    while (!looking) std::this_thread::yield();
    o->Release();
    opener.join();
    ASSERT_EQ(found, o) << "round " << round;
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(found->Release(), 0);
    ASSERT_EQ(ended, 1);
    ASSERT_EQ(CBaseObject::GetInstanceCount(), base);
  }
}

}  // namespace
