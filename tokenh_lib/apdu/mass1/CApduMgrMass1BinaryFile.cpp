/*
 * Stores a byte string in an EF of the current DF behind a 2-byte big-endian length, and reads it
 * back. SaveFile makes sure the file exists and is big enough, then writes the length and the
 * content in pieces of at most kPiece bytes. LoadFile reads the length first and then exactly that
 * many bytes.
 */
#include "CApduMgrMass1BinaryFile.h"

#include <algorithm>

#include "CApduMgrMass1.h"
#include "Mass1Apdu.h"
#include "skf.h"

using mass1::Bytes;

unsigned int CApduMgrMass1BinaryFile::SaveFile(ApduContext* ctx, unsigned short fid, const Bytes& data,
                                               unsigned char readAccess, unsigned char writeAccess) {
  // The file size is the data plus 2 and must fit an unsigned short: 0xFFFD + 2 = 0xFFFF.
  if (data.size() > 0xFFFD) return SAR_INVALIDPARAMERR;
  const unsigned short size = static_cast<unsigned short>(data.size() + 2);
  unsigned int rc = CApduMgrMass1::SelectFile(ctx, fid);
  if (rc == SAR_FILE_NOT_EXIST) {
    rc = CApduMgrMass1::CreateFile_EF(ctx, fid, size, 0x28, readAccess, writeAccess);
  } else if (rc == 0) {
    Bytes stored;
    rc = CApduMgrMass1::ReadBinary(ctx, 0, 2, stored);
    if (rc == 0 && stored.size() != 2) rc = SAR_FAIL;
    // When the stored length is below the new data's length, the file is deleted and created again
    // with the new size.
    if (rc == 0 && (static_cast<size_t>(stored[0]) << 8 | stored[1]) < data.size()) {
      rc = CApduMgrMass1::FileDelete(ctx, fid);
      if (rc == 0) rc = CApduMgrMass1::CreateFile_EF(ctx, fid, size, 0x28, readAccess, writeAccess);
    }
  }
  if (rc != 0) return rc;
  // The new file is the current EF: length and content without another SELECT.
  Bytes content{mass1::Hi(static_cast<unsigned int>(data.size())),
                mass1::Lo(static_cast<unsigned int>(data.size()))};
  content.insert(content.end(), data.begin(), data.end());
  // For example, 300 bytes of data give 302 bytes to write, sent piece by piece from offset 0. The
  // first piece that fails ends the write with its code.
  for (size_t done = 0; done < content.size();) {
    const size_t piece = std::min<size_t>(CApduMgrMass1::kPiece, content.size() - done);
    rc = CApduMgrMass1::UpdateBinary(ctx, static_cast<unsigned int>(done), content.data() + done,
                                     static_cast<unsigned int>(piece));
    if (rc != 0) return rc;
    done += piece;
  }
  return 0;
}

unsigned int CApduMgrMass1BinaryFile::LoadFile(ApduContext* ctx, unsigned short fid, Bytes& out) {
  Bytes len;
  unsigned int rc = CApduMgrMass1::ReadBinary(ctx, fid, 0, 0, 2, len);
  if (rc != 0) return rc;
  if (len.size() != 2) return SAR_FAIL;
  const unsigned int n = static_cast<unsigned int>(len[0]) << 8 | len[1];
  // A stored length of 0 returns success with out unchanged.
  if (n == 0) return 0;
  return CApduMgrMass1::ReadBinary(ctx, fid, 0x00, 2, n, out);
}
