// Family 2 data files: they live on the key, named within the application.
#pragma once

#include "IBehavorAppFile.h"

class CApplicationMass2;

class BehavorAppFileMass2 : public IBehavorAppFile {
 public:
  // Write piece size used when the device information gives none.
  static constexpr unsigned int kDefaultChunk = 1024;

  explicit BehavorAppFileMass2(CApplicationMass2* app) : m_pApp(app) {}

  unsigned int FileEnum(char* names, unsigned int* len) override;
  // An empty name or one longer than 32 characters: SAR_REACH_MAX_CONTAINER_COUNT.
  unsigned int FileCreate(const char* name, unsigned int size, unsigned int readRights,
                          unsigned int writeRights) override;
  unsigned int FileDelete(const char* name) override;
  unsigned int FileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr) override;
  unsigned int FileRead(const char* name, unsigned int offset, unsigned int len,
                        unsigned char* out, unsigned int* outLen) override;
  // In consecutive pieces of at most the device's chunk size (the low 16 bits of
  // MaxECCBufferSize; kDefaultChunk when that is 0); the first failure ends the write.
  unsigned int FileWrite(const char* name, unsigned int offset, const unsigned char* data,
                         unsigned int len) override;

  // The piece size FileWrite uses.
  unsigned int ChunkSize() const;

 private:
  CApplicationMass2* m_pApp;
};
