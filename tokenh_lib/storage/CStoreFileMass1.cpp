/*
 * Stores family-1 files through the family-1 command managers, always in the application DF
 * current in ctx. Remove treats a file that cannot be selected as already gone. WriteNew and
 * CreateKeyPairFile call Remove first, so a stale file never blocks creation. Stored files carry a
 * 2-byte big-endian length ahead of the data. The object index of a kind is read whole and written
 * in bounded pieces.
 */
#include "CStoreFileMass1.h"

#include <algorithm>

#include "CApduMgrMass1.h"
#include "CApduMgrMass1App.h"
#include "CApduMgrMass1BinaryFile.h"
#include "skf.h"

unsigned int CStoreFileMass1::Remove(ApduContext* ctx, unsigned short fid) {
  const unsigned int r = CApduMgrMass1::SelectFile(ctx, fid);
  // SelectFile doubles as an existence check: SAR_FILE_NOT_EXIST means there is nothing to delete.
  if (r == SAR_FILE_NOT_EXIST) return SAR_OK;
  if (r != SAR_OK) return r;
  return CApduMgrMass1::FileDelete(ctx, fid);
}

unsigned int CStoreFileMass1::WriteNew(ApduContext* ctx, unsigned short fid,
                                       const std::vector<unsigned char>& data, unsigned char readAccess,
                                       unsigned char writeAccess) {
  // 0xFFFD leaves room for the 2-byte length prefix, so the stored file never exceeds 0xFFFF bytes
  // and its size fits the unsigned short.
  if (data.size() > 0xFFFD) return SAR_INDATALENERR;
  unsigned int r = Remove(ctx, fid);
  if (r != SAR_OK) return r;
  std::vector<unsigned char> stored;
  stored.reserve(data.size() + 2);
  stored.push_back(static_cast<unsigned char>(data.size() >> 8));
  stored.push_back(static_cast<unsigned char>(data.size()));
  stored.insert(stored.end(), data.begin(), data.end());
  r = CApduMgrMass1::CreateFile_EF(ctx, fid, static_cast<unsigned short>(stored.size()), kTypeBinary,
                                   readAccess, writeAccess);
  if (r != SAR_OK) return r;
  // The new file is the current EF: written by offset, in pieces.
  for (size_t done = 0; done < stored.size();) {
    // Each UpdateBinary call carries at most kPiece bytes. For example, with a piece size of 224,
    // 500 stored bytes go out as 224, 224 and 52 bytes at offsets 0, 224 and 448.
    const size_t piece = std::min<size_t>(CApduMgrMass1::kPiece, stored.size() - done);
    r = CApduMgrMass1::UpdateBinary(ctx, static_cast<unsigned int>(done), stored.data() + done,
                                    static_cast<unsigned int>(piece));
    if (r != SAR_OK) return r;
    done += piece;
  }
  return SAR_OK;
}

unsigned int CStoreFileMass1::Read(ApduContext* ctx, unsigned short fid, std::vector<unsigned char>& out) {
  out.clear();
  return CApduMgrMass1BinaryFile::LoadFile(ctx, fid, out);
}

unsigned int CStoreFileMass1::CreateKeyPairFile(ApduContext* ctx, unsigned short fid, unsigned short size,
                                                unsigned char readAccess, unsigned char writeAccess) {
  const unsigned int r = Remove(ctx, fid);
  if (r != SAR_OK) return r;
  return CApduMgrMass1::CreateFile_EF(ctx, fid, size, kTypeKeyPair, readAccess, writeAccess);
}

unsigned int CStoreFileMass1::ReadIndex(ApduContext* ctx, unsigned char kind, std::vector<unsigned char>& out) {
  out.clear();
  const unsigned int r = CApduMgrMass1App::ReadObjectIndex(ctx, kind, out);
  if (r != SAR_OK) return r;
  // A successful read of any length other than kIndexSize (210) is reported as SAR_FAIL, so
  // callers can index the buffer without checking it again.
  return out.size() == kIndexSize ? SAR_OK : SAR_FAIL;
}

unsigned int CStoreFileMass1::WriteIndex(ApduContext* ctx, unsigned char kind, unsigned int offset,
                                         const std::vector<unsigned char>& bytes) {
  if (bytes.empty() || offset + bytes.size() > kIndexSize || bytes.size() > CApduMgrMass1::kPiece)
    return SAR_INVALIDPARAMERR;
  return CApduMgrMass1App::WriteObjectIndex(ctx, kind, offset, bytes);
}
