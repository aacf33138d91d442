/*
 * Family 3 file behaviour refuses all six file operations with SAR_NOTSUPPORTYETERR, without
 * reading any argument or touching the application.
 */
#include "BehavorAppFileMass3.h"

#include "skf.h"

unsigned int BehavorAppFileMass3::FileEnum(char*, unsigned int*) { return SAR_NOTSUPPORTYETERR; }

unsigned int BehavorAppFileMass3::FileCreate(const char*, unsigned int, unsigned int, unsigned int) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorAppFileMass3::FileDelete(const char*) { return SAR_NOTSUPPORTYETERR; }

unsigned int BehavorAppFileMass3::FileGetInfo(const char*, Struct_FILEATTRIBUTE*) {
  return SAR_NOTSUPPORTYETERR;
}

// Nothing is written to out or *outLen; the caller's buffers stay as they were.
unsigned int BehavorAppFileMass3::FileRead(const char*, unsigned int, unsigned int, unsigned char*,
                                           unsigned int*) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorAppFileMass3::FileWrite(const char*, unsigned int, const unsigned char*,
                                            unsigned int) {
  return SAR_NOTSUPPORTYETERR;
}
