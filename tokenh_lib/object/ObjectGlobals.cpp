/*
 * Defines the process-wide critical section and the named global mutex.
 */
#include "ObjectGlobals.h"

CCriticalSectionObject g_p11_cs;
CMutexObject g_quirno_global_cryptoapi_mutex("quirno_global_cryptoapi");
