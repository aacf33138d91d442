// Family 0 data files: each an EF of the application's DF whose access bytes are the file's
// read and write rights, so the card itself guards the content. The names live in a file
// directory EF 0x4E03 of the DF: 32 records of 48 bytes (name 32 bytes NUL-padded, first
// byte 00 or FF = free; EF identifier 2 bytes, size, read rights and write rights 4 bytes
// each, little-endian; 2 spare bytes). A new file's EF is made before its record is written,
// and a deleted file's record goes before its EF, so a record always names a whole EF. A
// write longer than one command goes to a fresh EF holding the file's new content, committed
// by rewriting the record, so the file is the old one or the new one whenever the key goes.
#pragma once

#include <vector>

#include "IBehavorAppFile.h"

class CApplicationMass0Base;

class BehavorAppFileMass0 : public IBehavorAppFile {
 public:
  static constexpr unsigned short kDirFile = 0x4E03;
  static constexpr unsigned int kRecordSize = 48;
  static constexpr unsigned int kRecords = 32;

  explicit BehavorAppFileMass0(CApplicationMass0Base* app) : m_pApp(app) {}

  unsigned int FileEnum(char* names, unsigned int* len) override;
  // An empty name or one longer than 32 characters: SAR_REACH_MAX_CONTAINER_COUNT; a name in
  // use: SAR_FILE_ALREADY_EXIST; rights the card cannot express: SAR_INVALIDPARAMERR.
  unsigned int FileCreate(const char* name, unsigned int size, unsigned int readRights,
                          unsigned int writeRights) override;
  unsigned int FileDelete(const char* name) override;
  unsigned int FileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr) override;
  // An offset beyond the file: SAR_REQUEST_REFUSED.
  unsigned int FileRead(const char* name, unsigned int offset, unsigned int len, unsigned char* out,
                        unsigned int* outLen) override;
  // Beyond the file: SAR_REQUEST_REFUSED. Up to one write piece in place; more into a fresh
  // EF committed by the record (in place, in pieces, only for a file the caller may write but
  // not read, or whose rights the card cannot express).
  unsigned int FileWrite(const char* name, unsigned int offset, const unsigned char* data,
                         unsigned int len) override;

  // The EF identifiers the data files use (added to out).
  void FileIDsInUse(std::vector<unsigned short>& out);
  // The card's access byte for SKF rights (anyone 0x0F, user 0x11, user or administrator
  // 0x12, administrator 0x22, never 0xFF); false for other rights.
  static bool AccessOf(unsigned int rights, unsigned char* access);

 private:
  struct Record {
    unsigned int index = 0;
    unsigned short fid = 0;
    unsigned int size = 0, read = 0, write = 0;
    std::vector<unsigned char> raw;  // the 48 bytes
  };
  // The directory (empty when the DF has none yet), the DF selected.
  unsigned int ReadDir(std::vector<unsigned char>& dir);
  // The record of that name; SAR_FILE_NOT_EXIST when none.
  unsigned int Find(const char* name, Record* rec);
  unsigned int WriteRecord(unsigned int index, const std::vector<unsigned char>& record);
  // The file's content written at offset into the EF it has.
  unsigned int WriteInPlace(const Record& rec, unsigned int offset, const unsigned char* data, unsigned int len);

  CApplicationMass0Base* m_pApp;
};
