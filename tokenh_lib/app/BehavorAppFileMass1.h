// Family 1 data files: stored objects of kind 5 (CObjectFileMass1), one attribute file and
// one content file each, found among the application's live file objects by name.
#pragma once

#include "IBehavorAppFile.h"

class CApplicationMass1;

class BehavorAppFileMass1 : public IBehavorAppFile {
 public:
  explicit BehavorAppFileMass1(CApplicationMass1* app) : m_pApp(app) {}

  unsigned int FileEnum(char* names, unsigned int* len) override;
  // An existing name gives SAR_FILE_ALREADY_EXIST; no free slot SAR_NO_ROOM. The content is
  // created zero-filled; the card guards it with the file's rights.
  unsigned int FileCreate(const char* name, unsigned int size, unsigned int readRights,
                          unsigned int writeRights) override;
  unsigned int FileDelete(const char* name) override;
  unsigned int FileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr) override;
  unsigned int FileRead(const char* name, unsigned int offset, unsigned int len, unsigned char* out,
                        unsigned int* outLen) override;
  unsigned int FileWrite(const char* name, unsigned int offset, const unsigned char* data,
                         unsigned int len) override;

 private:
  CApplicationMass1* m_pApp;
};
