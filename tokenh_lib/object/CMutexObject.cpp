/*
 * Forwards lock and unlock of this registry object to its named inter-process mutex.
 */
#include "CMutexObject.h"

CMutexObject::CMutexObject(const char* name) : m_mutex(name) {}

uint32_t CMutexObject::lock(unsigned long retries) { return m_mutex.lock(retries); }

uint32_t CMutexObject::unlock() { return m_mutex.unlock(); }
