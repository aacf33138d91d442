// Process-wide lock objects, built at start-up.
#pragma once

#include "CCriticalSectionObject.h"
#include "CMutexObject.h"

// Guards the creation and closing of Crypt API contexts.
extern CCriticalSectionObject g_p11_cs;
// The global Crypt API lock, named "quirno_global_cryptoapi"; held around opening a
// container and verifying a PIN.
extern CMutexObject g_quirno_global_cryptoapi_mutex;
