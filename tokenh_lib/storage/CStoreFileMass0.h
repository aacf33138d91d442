// The file work of family-0 storage: selection, binary transfer (normal mode), EF creation
// and deletion, run through the family's command set (CApduMass0Base) on the device. Every operation works in the DF that is selected when it runs;
// callers select the application's DF first.
#pragma once

#include <cstdint>
#include <vector>

class CUKeyBase;

class CStoreFileMass0 {
 public:
  static constexpr unsigned short kMF = 0x3F00;
  static constexpr unsigned short kAppDir = 0x4D00;
  static constexpr unsigned short kIndexFile = 0x4E02;
  static constexpr unsigned short kFileDir = 0x4E03;
  static constexpr unsigned short kFirstObjectFile = 0x5000;
  // Access bytes: anyone, the user PIN, the administrator PIN, nobody.
  static constexpr unsigned char kAccessAnyone = 0x0F;
  static constexpr unsigned char kAccessUser = 0x11;
  static constexpr unsigned char kAccessAdmin = 0x12;
  static constexpr unsigned char kAccessNobody = 0xFF;
  // EF kind of a binary file.
  static constexpr unsigned char kKindBinary = 0;

  // 00 A4 00 00 02 fid; the response (FCI) into *resp when given.
  static unsigned int Select(CUKeyBase* ukey, unsigned short fid, std::vector<unsigned char>* resp = nullptr);
  // Selects an EF and gives its size (0 when the response tells none).
  static unsigned int SelectEF(CUKeyBase* ukey, unsigned short fid, unsigned int* size);
  // The size an FCI/FCP tells: tag 80 or 81 (2 bytes big-endian) in a 62 or 6F template, or
  // a bare 2-byte answer. false when it tells none.
  static bool SizeFromFci(const std::vector<unsigned char>& fci, unsigned int* size);
  // Reads n bytes from offset of the selected EF.
  static unsigned int Read(CUKeyBase* ukey, unsigned int offset, unsigned int n, std::vector<unsigned char>& out);
  // Writes data at offset of the selected EF.
  static unsigned int Write(CUKeyBase* ukey, unsigned int offset, const std::vector<unsigned char>& data);
  // 80 E0 02 00 07 fid kind b c size.
  static unsigned int CreateEF(CUKeyBase* ukey, unsigned char kind, unsigned short fid, unsigned char b,
                               unsigned char c, unsigned short size);
  // 80 E4 02 00 02 fid; a file that is not there is no error.
  static unsigned int DeleteEF(CUKeyBase* ukey, unsigned short fid);

  // A new file fid holding data: one left there (by a save that never committed) is deleted
  // first; then created with exactly the room needed and the access bytes, and written.
  static unsigned int WriteNew(CUKeyBase* ukey, unsigned short fid, const std::vector<unsigned char>& data,
                               unsigned char b, unsigned char c);
  // The whole EF fid (its size from the selection).
  static unsigned int ReadWhole(CUKeyBase* ukey, unsigned short fid, std::vector<unsigned char>& out);
};
