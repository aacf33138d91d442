// The file work of family-1 storage, built on the family-1 command set: stored files (a
// 2-byte big-endian length, then the data) in the current application DF, and the object
// index files of kinds 4 and 5 (210 bytes, reached by short file ID).
#pragma once

#include <cstdint>
#include <vector>

class ApduContext;

class CStoreFileMass1 {
 public:
  static constexpr unsigned int kIndexSize = 210;
  // Access bytes of the card: anyone, the user PIN, the administrator PIN, nobody.
  static constexpr unsigned char kAccessAnyone = 0xF0;
  static constexpr unsigned char kAccessUser = 0x22;
  static constexpr unsigned char kAccessAdmin = 0x33;
  static constexpr unsigned char kAccessNobody = 0xEF;
  // The card's file types: binary file and key pair file.
  static constexpr unsigned char kTypeBinary = 0x28;
  static constexpr unsigned char kTypeKeyPair = 0x2A;

  // Writes data as a new stored file fid of the current DF: a file left there (by a save that
  // never committed) is deleted first, then the file is created with exactly the room
  // needed and the given access bytes and written whole.
  static unsigned int WriteNew(ApduContext* ctx, unsigned short fid, const std::vector<unsigned char>& data,
                               unsigned char readAccess, unsigned char writeAccess);
  // Reads the stored file fid of the current DF (its length field, then that many bytes).
  static unsigned int Read(ApduContext* ctx, unsigned short fid, std::vector<unsigned char>& out);
  // Deletes the file fid of the current DF; a file that is not there is no error.
  static unsigned int Remove(ApduContext* ctx, unsigned short fid);
  // Creates a key pair file fid (deleting one left there first).
  static unsigned int CreateKeyPairFile(ApduContext* ctx, unsigned short fid, unsigned short size,
                                        unsigned char readAccess, unsigned char writeAccess);

  // The index of a kind (4 or 5) of the current DF, whole.
  static unsigned int ReadIndex(ApduContext* ctx, unsigned char kind, std::vector<unsigned char>& out);
  // Writes bytes at offset of the index of a kind in one command (at most 224 bytes).
  static unsigned int WriteIndex(ApduContext* ctx, unsigned char kind, unsigned int offset,
                                 const std::vector<unsigned char>& bytes);
};
