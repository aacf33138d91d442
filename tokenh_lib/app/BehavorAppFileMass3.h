// Family 3 keeps no data files.
#pragma once

#include "IBehavorAppFile.h"

// A forward declaration is enough, since the class holds only a pointer to it.
class CApplicationMass3;

// Every operation, enumeration included: SAR_NOTSUPPORTYETERR.
class BehavorAppFileMass3 : public IBehavorAppFile {
 public:
  // The pointer is only stored. No file operation reads it, and GetApp is its only reader.
  explicit BehavorAppFileMass3(CApplicationMass3* app) : m_pApp(app) {}

  unsigned int FileEnum(char* names, unsigned int* len) override;
  unsigned int FileCreate(const char* name, unsigned int size, unsigned int readRights,
                          unsigned int writeRights) override;
  unsigned int FileDelete(const char* name) override;
  unsigned int FileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr) override;
  unsigned int FileRead(const char* name, unsigned int offset, unsigned int len,
                        unsigned char* out, unsigned int* outLen) override;
  unsigned int FileWrite(const char* name, unsigned int offset, const unsigned char* data,
                         unsigned int len) override;

  // Returns the pointer given at construction unchanged, null included.
  CApplicationMass3* GetApp() const { return m_pApp; }

 private:
  // Not owned: the implicit destructor leaves the application alone.
  CApplicationMass3* m_pApp;
};

