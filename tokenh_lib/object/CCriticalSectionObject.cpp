/*
 * Maps the registry object's lock and unlock onto its recursive critical section; both return 0.
 */
#include "CCriticalSectionObject.h"

uint32_t CCriticalSectionObject::lock(unsigned long) {
  m_cs.Lock();
  return 0;
}

uint32_t CCriticalSectionObject::unlock() {
  m_cs.Unlock();
  return 0;
}
