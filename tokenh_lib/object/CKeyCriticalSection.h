// A recursive in-process mutex.
#pragma once

#include <pthread.h>

class CKeyCriticalSection {
 public:
  CKeyCriticalSection();
  ~CKeyCriticalSection();
  CKeyCriticalSection(const CKeyCriticalSection&) = delete;
  CKeyCriticalSection& operator=(const CKeyCriticalSection&) = delete;

  void Lock();
  void Unlock();
  // Takes the mutex if it is free or already held by the calling thread.
  bool TryLock();

 private:
  pthread_mutex_t m_mutex;
};

// Holds a CKeyCriticalSection for the lifetime of the guard.
class CKeyCriticalSectionGuard {
 public:
  explicit CKeyCriticalSectionGuard(CKeyCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
  ~CKeyCriticalSectionGuard() { m_cs.Unlock(); }
  CKeyCriticalSectionGuard(const CKeyCriticalSectionGuard&) = delete;
  CKeyCriticalSectionGuard& operator=(const CKeyCriticalSectionGuard&) = delete;

 private:
  CKeyCriticalSection& m_cs;
};
