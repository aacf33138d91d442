// The file behaviour of an application: the SKF data files of the family.
#pragma once

#include "skf.h"

class IBehavorAppFile {
 public:
  virtual ~IBehavorAppFile() = default;
  // Name list of the application's files (names ended by one more zero byte); names null
  // asks for the size, a short buffer gets SAR_BUFFER_TOO_SMALL and the size needed.
  virtual unsigned int FileEnum(char* names, unsigned int* len) = 0;
  virtual unsigned int FileCreate(const char* name, unsigned int size, unsigned int readRights,
                                  unsigned int writeRights) = 0;
  virtual unsigned int FileDelete(const char* name) = 0;
  virtual unsigned int FileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr) = 0;
  // Up to len bytes from offset into out (*outLen in: its size, out: the count); out null
  // asks for the count, a short buffer gets SAR_BUFFER_TOO_SMALL and the count needed.
  virtual unsigned int FileRead(const char* name, unsigned int offset, unsigned int len,
                                unsigned char* out, unsigned int* outLen) = 0;
  virtual unsigned int FileWrite(const char* name, unsigned int offset, const unsigned char* data,
                                 unsigned int len) = 0;
};
