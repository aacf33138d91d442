// Family 1 stored binary files: a 2-byte big-endian length at offset 0, the content from 2.
#pragma once

#include <vector>

class ApduContext;

class CApduMgrMass1BinaryFile {
 public:
  // Selects fid in the current DF; when missing (SAR_FILE_NOT_EXIST) creates it (type 0x28,
  // size = data + 2, the two access bytes); when present but its stored length is smaller than
  // the data, deletes and creates it again. Then writes the length and the data. Data of at
  // most 0xFFFD bytes.
  static unsigned int SaveFile(ApduContext* ctx, unsigned short fid,
                               const std::vector<unsigned char>& data, unsigned char readAccess,
                               unsigned char writeAccess);
  // Reads the length at offset 0, then that many bytes from offset 2, appended to out.
  static unsigned int LoadFile(ApduContext* ctx, unsigned short fid, std::vector<unsigned char>& out);
};
