// The registry, handles, reference counting and the release cascades.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CBaseObject.h"
#include "CCriticalSectionObject.h"

namespace {

using Events = std::vector<std::string>;

// Notes the end of its life in events.
class Probe : public CBaseObject {
 public:
  explicit Probe(Events* events = nullptr, bool throwInFinal = false)
      : m_events(events), m_throw(throwInFinal) {}
  ~Probe() override { Note("destroyed"); }
  void FinalDestruct() override {
    Note(FindInstanceByHandle(GetHandle()) == this ? "final(findable)" : "final(gone)");
    if (m_throw) throw "not implement";
  }

 private:
  void Note(const std::string& e) {
    if (m_events != nullptr) m_events->push_back(e);
  }
  Events* m_events;
  bool m_throw;
};

// A node of an object tree: it knows its parent only by a plain pointer, and its end
// releases its children, found through the registry by the parent's handle.
class Node : public CBaseObject {
 public:
  Node(const char* tag, Node* parent, Events* events)
      : m_tag(tag), m_parent(parent), m_events(events) {}
  ~Node() override {
    // A child ends outside the registry lock: another thread can use the registry now
    // (if the cascading thread still held the lock, this would never return).
    std::thread([h = GetHandle()] { CBaseObject::FindInstanceByHandle(h); }).join();
    m_events->push_back(m_tag + ":destroyed");
  }
  void FinalDestruct() override {
    m_events->push_back(m_tag + ":final");
    const uint32_t me = GetSafeHandle();
    ReleaseMatching([me](CBaseObject* o) {
      auto* node = dynamic_cast<Node*>(o);
      return node != nullptr && node->m_parent != nullptr && node->m_parent->GetSafeHandle() == me;
    });
  }

 private:
  std::string m_tag;
  Node* m_parent;
  Events* m_events;
};

TEST(Registry, LookUpOfNullUnknownOrStaleHandleYieldsNothing) {
  auto* live = new Probe;
  live->AddRef();
  void* handle = live->GetHandle();
  const size_t before = CBaseObject::GetInstanceCount();

  EXPECT_EQ(CBaseObject::FindInstanceByHandle(handle), live);
  EXPECT_TRUE(live->IsMe(handle));
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(nullptr), nullptr);
  EXPECT_FALSE(live->IsMe(nullptr));
  EXPECT_FALSE(CBaseObject::HoldInstanceByHandle(nullptr));
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(CBaseObject::HandleFromSafeHandle(0xFFFFFFF0)), nullptr);
  if (sizeof(void*) > 4) {
    // Only the zero-extended 32-bit value is a handle; higher bits are not cut away.
    void* wide = reinterpret_cast<void*>((uintptr_t{1} << 32) | live->GetSafeHandle());
    EXPECT_EQ(CBaseObject::FindInstanceByHandle(wide), nullptr);
    EXPECT_FALSE(live->IsMe(wide));
    EXPECT_EQ(CBaseObject::CloseHandle(wide), 0);
  }

  // Closing an unknown handle changes nothing.
  EXPECT_EQ(CBaseObject::CloseHandle(CBaseObject::HandleFromSafeHandle(0xFFFFFFF0)), 0);
  EXPECT_EQ(CBaseObject::GetInstanceCount(), before);
  EXPECT_EQ(live->GetRefCount(), 1);

  EXPECT_EQ(CBaseObject::CloseHandle(handle), 0);  // the last reference: the object ends
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(handle), nullptr);
  EXPECT_FALSE(CBaseObject::HoldInstanceByHandle(handle));
  EXPECT_EQ(CBaseObject::CloseHandle(handle), 0);  // stale
  EXPECT_EQ(CBaseObject::GetInstanceCount(), before - 1);
}

TEST(Registry, HandlesGrowAcrossClassesAndCopiesAndAreNeverReused) {
  Probe a;
  CCriticalSectionObject b;
  Probe c(a);
  const uint32_t first = a.GetSafeHandle();
  EXPECT_EQ(b.GetSafeHandle(), first + 1);
  EXPECT_EQ(c.GetSafeHandle(), first + 2);  // a copy has a handle of its own
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(c.GetHandle()), &c);
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(a.GetHandle()), &a);
  EXPECT_STREQ(a.GetObjectName(), "BaseObject");
  EXPECT_STREQ(c.GetObjectName(), "BaseObject");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.GetHandle()), first);

  a = c;  // assignment keeps the handle
  EXPECT_EQ(a.GetSafeHandle(), first);
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(a.GetHandle()), &a);

  { Probe gone; }
  Probe d;
  EXPECT_EQ(d.GetSafeHandle(), first + 4);
}

TEST(Registry, WalksKeepCreationOrderAfterDeletions) {
  std::vector<Probe*> made;
  for (int i = 0; i < 5; ++i) {
    made.push_back(new Probe);
    made.back()->AddRef();
  }
  made[1]->Release();
  made[3]->Release();
  auto* late = new Probe;
  late->AddRef();

  const std::set<CBaseObject*> mine = {made[0], made[2], made[4], late};
  std::vector<CBaseObject*> order;
  EXPECT_EQ(CBaseObject::FindFirst([&](CBaseObject* o) {
              if (mine.count(o) != 0) order.push_back(o);
              return false;
            }),
            nullptr);
  EXPECT_EQ(order, (std::vector<CBaseObject*>{made[0], made[2], made[4], late}));

  // The first match in creation order.
  auto lastTwo = [&](CBaseObject* o) { return o == made[4] || o == late; };
  EXPECT_EQ(CBaseObject::FindFirst(lastTwo), made[4]);
  EXPECT_EQ(CBaseObject::FindFirstAddRef(lastTwo), made[4]);
  EXPECT_EQ(made[4]->GetRefCount(), 2);
  made[4]->Release();

  for (CBaseObject* o : mine) EXPECT_EQ(o->Release(), 0);
}

TEST(RefCount, LastReleaseRunsFinalDestructOnTheIntactObjectThenDestroysIt) {
  Events events;
  auto* p = new Probe(&events);
  void* handle = p->GetHandle();
  EXPECT_EQ(p->AddRef(), 1);
  EXPECT_EQ(p->AddRef(), 2);
  EXPECT_EQ(p->Release(), 1);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(events, (Events{"final(findable)", "destroyed"}));
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(handle), nullptr);

  // An object nobody took a reference on ends on its first Release.
  events.clear();
  auto* fresh = new Probe(&events);
  EXPECT_EQ(fresh->Release(), -1);
  EXPECT_EQ(events, (Events{"final(findable)", "destroyed"}));

  // A FinalDestruct that throws does not keep the object alive nor escape Release.
  events.clear();
  auto* thrower = new Probe(&events, true);
  handle = thrower->GetHandle();
  thrower->AddRef();
  EXPECT_EQ(thrower->Release(), 0);
  EXPECT_EQ(events, (Events{"final(findable)", "destroyed"}));
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(handle), nullptr);
}

TEST(RefCount, HoldDefersTheEndAndHidesTheEndingObject) {
  Events events;
  auto* p = new Probe(&events);
  void* handle = p->GetHandle();
  p->AddRef();
  {
    CObjectHold hold = CBaseObject::HoldInstanceByHandle(handle);
    ASSERT_EQ(hold.get(), p);
    EXPECT_EQ(p->GetRefCount(), 1);  // a hold is no reference
    EXPECT_EQ(p->Release(), 0);
    EXPECT_TRUE(events.empty());  // held: not ended yet
    EXPECT_FALSE(CBaseObject::HoldInstanceByHandle(handle));
    EXPECT_EQ(CBaseObject::FindFirst([p](CBaseObject* o) { return o == p; }), nullptr);
    EXPECT_EQ(CBaseObject::FindFirstAddRef([p](CBaseObject* o) { return o == p; }), nullptr);
    EXPECT_EQ(p->Release(), -1);  // releasing an ending object does nothing more
    EXPECT_EQ(CBaseObject::CloseHandle(handle), 0);
  }
  EXPECT_EQ(events, (Events{"final(findable)", "destroyed"}));
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(handle), nullptr);
}

TEST(Cascade, ReleasesChildrenFoundByHandleOutsideTheRegistryLock) {
  Events events;
  auto* dev = new Node("dev", nullptr, &events);
  dev->AddRef();
  auto* app1 = new Node("app1", dev, &events);
  app1->AddRef();
  auto* app2 = new Node("app2", dev, &events);  // opened twice: outlives the device
  app2->AddRef();
  app2->AddRef();
  new Node("app3", dev, &events);  // opened without a reference: its first release ends it
  auto* con = new Node("con", app1, &events);  // ends through app1's cascade
  con->AddRef();
  auto* other = new Node("other", nullptr, &events);
  other->AddRef();
  auto* otherChild = new Node("otherChild", other, &events);
  otherChild->AddRef();

  const size_t before = CBaseObject::GetInstanceCount();
  EXPECT_EQ(dev->Release(), 0);
  EXPECT_EQ(events, (Events{"dev:final", "app1:final", "con:final", "con:destroyed",
                            "app1:destroyed", "app3:final", "app3:destroyed", "dev:destroyed"}));
  EXPECT_EQ(CBaseObject::GetInstanceCount(), before - 4);
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(app2->GetHandle()), app2);
  EXPECT_EQ(app2->GetRefCount(), 1);
  EXPECT_EQ(otherChild->GetRefCount(), 1);
  EXPECT_EQ(other->GetRefCount(), 1);

  events.clear();
  EXPECT_EQ(app2->Release(), 0);
  EXPECT_EQ(other->Release(), 0);
  EXPECT_EQ(events, (Events{"app2:final", "app2:destroyed", "other:final", "otherChild:final",
                            "otherChild:destroyed", "other:destroyed"}));
}

}  // namespace
