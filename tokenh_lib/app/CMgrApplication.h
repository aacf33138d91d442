// The manager through which the SKF functions reach application objects by handle. Every
// operation resolves the handle (SAR_INVALIDHANDLEERR when it is unknown or not an
// application), checks its arguments, holds the object so that a concurrent close cannot end
// it, takes the application lock (which takes the device lock first) without limit, runs the
// application's Perform operation and lets the locks go again, also when it throws.
#pragma once

#include "skf.h"

class CMgrApplication {
 public:
  // Releases one reference; 0.
  static unsigned int CloseApp(void* hApp);

  // type above 1: SAR_INVALIDPARAMERR; a null PIN: SAR_PIN_INVALID; a PIN (old or new)
  // outside 6..16 characters: SAR_PIN_LEN_RANGE. retry may be null.
  static unsigned int ChangePIN(void* hApp, unsigned int type, const char* oldPin,
                                const char* newPin, unsigned int* retry);
  // All three outputs required and type below 2, else SAR_INVALIDPARAMERR.
  static unsigned int GetPINInfo(void* hApp, unsigned int type, unsigned int* maxRetry,
                                 unsigned int* remainRetry, BOOL* defaultPin);
  // type above 1: SAR_INVALIDPARAMERR; a null PIN: 0xA1; outside 6..16 characters: 0xA2; a
  // null retry: SAR_INVALIDPARAMERR. A wrong PIN: SAR_PIN_INCORRECT with the tries left in
  // *retry (SAR_PIN_LOCKED when none is left).
  static unsigned int VerifyPIN(void* hApp, unsigned int type, const char* pin,
                                unsigned int* retry);
  // A null PIN: SAR_PIN_INVALID; either PIN outside 6..16 characters: SAR_PIN_LEN_RANGE; a
  // null retry: SAR_INVALIDPARAMERR.
  static unsigned int UnblockPIN(void* hApp, const char* adminPin, const char* newUserPin,
                                 unsigned int* retry);
  static unsigned int ClearSecureState(void* hApp);
  // The device right (security state) of the application; families that keep none throw
  // their "not implemented" text (see GetSecureState).
  static unsigned int GetDeviceRight(void* hApp);
  // What SKF_GetSecureState answers: the device right where the family keeps one; otherwise
  // 2 (a verified user) while the application's security state is set, else 0. An unknown
  // handle: SAR_INVALIDHANDLEERR.
  static unsigned int GetSecureState(void* hApp);

  // Container operations: the name (and the output) required, else SAR_INVALIDPARAMERR.
  static unsigned int ContainerCreate(void* hApp, const char* name);
  static unsigned int ContainerDelete(void* hApp, const char* name);
  static unsigned int ContainerEnum(void* hApp, char* names, unsigned int* len);
  static unsigned int ContainerOpen(void* hApp, const char* name, void** phContainer,
                                    char created);
  static unsigned int ContainerClose(void* hApp, void* hContainer);
  // A non-empty name of at most 32 characters and the output, else SAR_INVALIDPARAMERR.
  // Under the application lock: create, open (created flag set), and delete the new
  // container again when opening fails.
  static unsigned int ContainerCreateAndOpen(void* hApp, const char* name, void** phContainer);

  // Data files: a null name gives SAR_INVALIDPARAMERR, an empty name or one longer than 32
  // characters SAR_NAMELENERR; the required pointers (length, attribute, data) missing give
  // SAR_INVALIDPARAMERR.
  static unsigned int FileEnum(void* hApp, char* names, unsigned int* len);
  static unsigned int FileCreate(void* hApp, const char* name, unsigned int size,
                                 unsigned int readRights, unsigned int writeRights);
  static unsigned int FileDelete(void* hApp, const char* name);
  static unsigned int FileGetInfo(void* hApp, const char* name, Struct_FILEATTRIBUTE* attr);
  // outLen required; out null asks for the count.
  static unsigned int FileRead(void* hApp, const char* name, unsigned int offset,
                               unsigned int len, unsigned char* out, unsigned int* outLen);
  static unsigned int FileWrite(void* hApp, const char* name, unsigned int offset,
                                const unsigned char* data, unsigned int len);
};
