/*
 * Family 2 file operations go to the application's command channel, each tagged with the
 * application's id. Create fills a zeroed file attribute from the name, size and rights. Read
 * fetches at most 65535 bytes in one command and copies them out through the caller's length.
 * Write splits the data into pieces of at most ChunkSize bytes and sends them in order at rising
 * offsets.
 */
#include "BehavorAppFileMass2.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "CApplicationMass2.h"
#include "CUKeyMass2.h"
#include "SkfGuard.h"

namespace {
constexpr size_t kMaxFileName = 32;
constexpr unsigned int kMaxReadSize = 0xFFFF;  // the largest read one command takes
}  // namespace

unsigned int BehavorAppFileMass2::FileEnum(char* names, unsigned int* len) {
  return m_pApp->Apdu().EnumFile(m_pApp->GetAppId(), names, len);
}

unsigned int BehavorAppFileMass2::FileCreate(const char* name, unsigned int size,
                                             unsigned int readRights, unsigned int writeRights) {
  // strnlen stops at 33, so any name of 33 or more characters measures 33 and is refused without
  // scanning its whole length.
  const size_t n = name != nullptr ? strnlen(name, kMaxFileName + 1) : 0;
  if (n == 0 || n > kMaxFileName) return SAR_REACH_MAX_CONTAINER_COUNT;
  Struct_FILEATTRIBUTE attr;
  // Zeroing first leaves at 0 every byte after the copied name and every field not set below.
  std::memset(&attr, 0, sizeof attr);
  std::memcpy(attr.FileName, name, n);
  attr.FileSize = size;
  attr.ReadRights = readRights;
  attr.WriteRights = writeRights;
  return m_pApp->Apdu().CreateFile(m_pApp->GetAppId(), &attr);
}

unsigned int BehavorAppFileMass2::FileDelete(const char* name) {
  return m_pApp->Apdu().DeleteFile(m_pApp->GetAppId(), name);
}

unsigned int BehavorAppFileMass2::FileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr) {
  return m_pApp->Apdu().GetFileInfo(m_pApp->GetAppId(), name, attr);
}

unsigned int BehavorAppFileMass2::FileRead(const char* name, unsigned int offset, unsigned int len,
                                           unsigned char* out, unsigned int* outLen) {
  if (outLen == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> bytes;
  if (len != 0) {
    // A file holds at most 65535 bytes: a longer request reads what there is.
    const unsigned int size = len > kMaxReadSize ? kMaxReadSize : len;
    const unsigned int r = m_pApp->Apdu().ReadFile(m_pApp->GetAppId(), offset, size, name, bytes);
    if (r != 0) return r;
  }
  // *outLen goes in as the capacity of out. With len 0 no command is sent and an empty result is
  // copied out.
  ULONG n = *outLen;
  const unsigned int r = qk::SkfCopyOut(bytes.data(), bytes.size(), out, &n);
  *outLen = n;
  return r;
}

unsigned int BehavorAppFileMass2::ChunkSize() const {
  // Only the low 16 bits count: 0x10400 gives 1024, while 0x10000 gives 0 and so falls back to
  // kDefaultChunk.
  const unsigned int chunk = m_pApp->GetUKeyMass2()->GetDevInfo().MaxECCBufferSize & 0xFFFF;
  return chunk != 0 ? chunk : kDefaultChunk;
}

unsigned int BehavorAppFileMass2::FileWrite(const char* name, unsigned int offset,
                                            const unsigned char* data, unsigned int len) {
  if (data == nullptr && len != 0) return SAR_INVALIDPARAMERR;
  // No file reaches past 65535 bytes: refused before anything is written (the offsets of
  // the pieces must not wrap either).
  if (static_cast<uint64_t>(offset) + len > kMaxReadSize + 1ull) return SAR_INDATALENERR;
  const unsigned int chunk = ChunkSize();
  unsigned int done = 0;
  while (done < len) {
    // With len 2500 and chunk 1024, the pieces are 1024, 1024 and 452 bytes at offset, offset+1024
    // and offset+2048. With len 0 nothing is sent and the result is 0.
    const unsigned int piece = (len - done) < chunk ? (len - done) : chunk;
    const unsigned int r =
        m_pApp->Apdu().WriteFile(m_pApp->GetAppId(), offset + done, name, data + done, piece);
    if (r != 0) return r;
    done += piece;
  }
  return 0;
}
