/*
 * Wraps a recursive pthread mutex: a thread holding it may lock it again and needs one Unlock per
 * Lock.
 */
#include "CKeyCriticalSection.h"

CKeyCriticalSection::CKeyCriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CKeyCriticalSection::~CKeyCriticalSection() { pthread_mutex_destroy(&m_mutex); }

void CKeyCriticalSection::Lock() { pthread_mutex_lock(&m_mutex); }

void CKeyCriticalSection::Unlock() { pthread_mutex_unlock(&m_mutex); }

// Returns at once; false only when another thread holds the mutex.
bool CKeyCriticalSection::TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }
