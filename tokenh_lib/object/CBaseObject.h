// The base of every middleware object: a process-wide handle, a reference count and a
// place in the one registry through which handles are turned back into objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

class CObjectHold;

class CBaseObject {
 public:
  // Run under the registry lock for each live object: must not lock objects, call into a
  // device or release anything.
  using Predicate = std::function<bool(CBaseObject*)>;

  static constexpr uint32_t kFirstHandle = 0x01000000;

  // Registers the object under the next handle, with a reference count of 0.
  CBaseObject();
  // A copy takes the name and gets a handle of its own (count 0).
  CBaseObject(const CBaseObject& other);
  // Copies the name only; handle and count stay.
  CBaseObject& operator=(const CBaseObject& other);
  // Removes the object from the registry.
  virtual ~CBaseObject();

  // The base versions throw the C string "not implement".
  virtual uint32_t lock(unsigned long retries);
  virtual uint32_t unlock();
  // The base version throws the C string "not imeplement".
  virtual uint32_t GetObjectType() const;
  // Runs on the last Release while the whole object is still intact; nothing by default.
  virtual void FinalDestruct();
  virtual void PrintDebugInfo() const;
  virtual const char* GetObjectName() const;

  // The count after the increment.
  int64_t AddRef();
  // The count after the decrement. When it falls to 0 or below, runs FinalDestruct and
  // deletes the object (once the last CObjectHold on it is gone, see below).
  int64_t Release();
  int64_t GetRefCount() const;

  uint32_t GetSafeHandle() const { return m_dwSafeHandle; }
  // The handle as the C interfaces carry it: the safe handle, zero-extended.
  void* GetHandle() const { return HandleFromSafeHandle(m_dwSafeHandle); }
  // False for a null handle, else whether handle is this object's.
  bool IsMe(const void* handle) const;

  static void* HandleFromSafeHandle(uint32_t safeHandle) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(safeHandle));
  }

  // The registered object with that handle, or null (also for a null or stale handle).
  // The object stays findable until its base destructor starts.
  static CBaseObject* FindInstanceByHandle(const void* handle);
  // The same, null unless the object is a T.
  template <class T>
  static T* FindInstanceByHandleAs(const void* handle) {
    return dynamic_cast<T*>(FindInstanceByHandle(handle));
  }
  // The object with that handle, held so that it cannot end while the hold exists; empty
  // for an unknown or stale handle and for an object whose last reference is gone.
  static CObjectHold HoldInstanceByHandle(const void* handle);
  // Release once on the object with that handle: the result of Release, or 0 when no
  // object has the handle. Safe against a concurrent release of the same object.
  static int64_t CloseHandle(const void* handle);
  static uint32_t getResultCode();

  // Walks the live objects in creation order under the registry lock; objects whose last
  // reference is already gone are skipped.
  // The first object for which pred holds, or null.
  static CBaseObject* FindFirst(const Predicate& pred);
  // The same, with a reference added under the lock (so the object cannot end between the
  // look-up and the AddRef); the caller owns that reference.
  static CBaseObject* FindFirstAddRef(const Predicate& pred);
  // Release once on every object for which pred holds (the cascades of devices,
  // applications and containers). The objects are collected, held, under the registry
  // lock and released after it is let go, so their FinalDestruct and destructors run
  // outside it and a concurrent release elsewhere cannot end one under our hands.
  // Returns the number of objects released.
  static size_t ReleaseMatching(const Predicate& pred);
  static size_t GetInstanceCount();

 protected:
  // Set when creating a device object fails; read by getResultCode.
  static std::atomic<uint32_t> s_resultCode;

 private:
  friend class CObjectHold;
  struct Registry;
  static Registry& GetRegistry();
  void Register();
  // The object with that handle; the registry lock must be held.
  static CBaseObject* FindLocked(const void* handle);
  bool IsEnding() const;
  // Holds are taken under the registry lock, on objects that are not ending.
  void HoldLocked();
  // Drops a hold; the last one of an object whose references are gone ends it.
  void Unhold();
  void End();

  std::atomic<int64_t> m_lRefCount{0};
  // One for the object's own life, plus one per CObjectHold.
  std::atomic<int64_t> m_lHolds{1};
  char m_szObjectName[128];
  uint32_t m_dwSafeHandle = 0;
  // Links of the registry's creation-order list.
  CBaseObject* m_pPrevObj = nullptr;
  CBaseObject* m_pNextObj = nullptr;
};

// A temporary hold on a registered object: the object does not end (FinalDestruct,
// destruction) while a hold on it exists, even if its last reference is released
// meanwhile; it then ends when the last hold goes. Holds never change the reference count.
class CObjectHold {
 public:
  CObjectHold() = default;
  ~CObjectHold() { reset(); }
  CObjectHold(CObjectHold&& other) noexcept : m_pObject(other.m_pObject) { other.m_pObject = nullptr; }
  CObjectHold& operator=(CObjectHold&& other) noexcept {
    if (this != &other) {
      reset();
      m_pObject = other.m_pObject;
      other.m_pObject = nullptr;
    }
    return *this;
  }
  CObjectHold(const CObjectHold&) = delete;
  CObjectHold& operator=(const CObjectHold&) = delete;

  CBaseObject* get() const { return m_pObject; }
  CBaseObject* operator->() const { return m_pObject; }
  explicit operator bool() const { return m_pObject != nullptr; }
  void reset() {
    if (m_pObject != nullptr) {
      CBaseObject* object = m_pObject;
      m_pObject = nullptr;
      object->Unhold();
    }
  }

 private:
  friend class CBaseObject;
  // Takes a hold on object, which must not be ending; the registry lock must be held.
  explicit CObjectHold(CBaseObject* object) : m_pObject(object) { m_pObject->HoldLocked(); }

  CBaseObject* m_pObject = nullptr;
};
