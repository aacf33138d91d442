/*
 * Implements the SKF data-file calls for family 0 keys on top of a directory EF in the
 * application's DF. Each call reads the directory through ReadDir, which selects the DF. Find and
 * FileEnum decode its 48-byte records, while FileCreate, FileDelete and FileWrite change one with
 * WriteRecord. Content EF identifiers are reserved with GetEmptyFileID and released with
 * UnreserveFileID once the operation ends. Calls reselect the DF before touching a content EF.
 */
#include "BehavorAppFileMass0.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CApduMass0Base.h"
#include "CApplicationMass0.h"
#include "CStoreFileMass0.h"
#include "SkfGuard.h"
#include "skf.h"

namespace {

constexpr size_t kNameLen = 32;

// Little-endian, as the record's size and rights fields are stored.
uint32_t Get32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Only the first byte of the name field is checked.
bool FreeRecord(const unsigned char* rec) { return rec[0] == 0x00 || rec[0] == 0xFF; }
std::string NameOf(const unsigned char* rec) {
  const char* p = reinterpret_cast<const char*>(rec);
  // Stops at the first NUL or after 32 bytes, so a full-width name needs no terminator.
  return std::string(p, strnlen(p, kNameLen));
}

}  // namespace

// Only these five exact values map. Any other combination returns false and leaves access
// untouched.
bool BehavorAppFileMass0::AccessOf(unsigned int rights, unsigned char* access) {
  switch (rights) {
    case SECURE_ANYONE_ACCOUNT:
      *access = CStoreFileMass0::kAccessAnyone;
      return true;
    case SECURE_USER_ACCOUNT:
      *access = CStoreFileMass0::kAccessUser;
      return true;
    case SECURE_USER_ACCOUNT | SECURE_ADM_ACCOUNT:
      *access = CStoreFileMass0::kAccessAdmin;
      return true;
    case SECURE_ADM_ACCOUNT:
      *access = 0x22;
      return true;
    case SECURE_NEVER_ACCOUNT:
      *access = CStoreFileMass0::kAccessNobody;
      return true;
    default:
      return false;
  }
}

unsigned int BehavorAppFileMass0::ReadDir(std::vector<unsigned char>& dir) {
  dir.clear();
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  r = CStoreFileMass0::ReadWhole(m_pApp->GetUKey(), kDirFile, dir);
  // A DF without a directory EF reads as an empty directory; other failures pass through.
  if (r == SAR_FILE_NOT_EXIST) {
    dir.clear();
    return SAR_OK;
  }
  return r;
}

unsigned int BehavorAppFileMass0::Find(const char* name, Record* rec) {
  std::vector<unsigned char> dir;
  const unsigned int r = ReadDir(dir);
  if (r != 0) return r;
  // Only whole records are scanned, and the first used record with an exactly equal name wins.
  for (unsigned int i = 0; (i + 1) * kRecordSize <= dir.size(); ++i) {
    const unsigned char* p = dir.data() + i * kRecordSize;
    if (FreeRecord(p) || NameOf(p) != name) continue;
    rec->index = i;
    rec->fid = static_cast<unsigned short>(p[32] | (p[33] << 8));
    rec->size = Get32(p + 34);
    rec->read = Get32(p + 38);
    rec->write = Get32(p + 42);
    // raw keeps all 48 bytes so FileWrite can rewrite the record with only the identifier changed.
    rec->raw.assign(p, p + kRecordSize);
    return SAR_OK;
  }
  return SAR_FILE_NOT_EXIST;
}

unsigned int BehavorAppFileMass0::WriteRecord(unsigned int index, const std::vector<unsigned char>& record) {
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  CUKeyBase* ukey = m_pApp->GetUKey();
  unsigned int size = 0;
  r = CStoreFileMass0::SelectEF(ukey, kDirFile, &size);
  // The first record write to a DF creates the directory: 32 zeroed, hence free, records, open to
  // anyone.
  if (r == SAR_FILE_NOT_EXIST) {
    const std::vector<unsigned char> blank(kRecords * kRecordSize, 0x00);
    r = CStoreFileMass0::WriteNew(ukey, kDirFile, blank, CStoreFileMass0::kAccessAnyone,
                                  CStoreFileMass0::kAccessAnyone);
    size = static_cast<unsigned int>(blank.size());
  }
  if (r != 0) return r;
  // The index is checked against the EF's actual size; e.g. index 31 needs 32 × 48 = 1536 bytes.
  if ((index + 1) * kRecordSize > size) return SAR_NO_ROOM;
  // One record in one command: it is written whole or not at all.
  return CStoreFileMass0::Write(ukey, index * kRecordSize, record);
}

void BehavorAppFileMass0::FileIDsInUse(std::vector<unsigned short>& out) {
  std::vector<unsigned char> dir;
  // Nothing is added when the directory cannot be read.
  if (ReadDir(dir) != 0) return;
  for (size_t at = 0; at + kRecordSize <= dir.size(); at += kRecordSize)
    if (!FreeRecord(dir.data() + at)) out.push_back(static_cast<unsigned short>(dir[at + 32] | (dir[at + 33] << 8)));
}

unsigned int BehavorAppFileMass0::FileEnum(char* names, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> dir;
  const unsigned int r = ReadDir(dir);
  if (r != 0) return r;
  std::vector<char> list;
  for (size_t at = 0; at + kRecordSize <= dir.size(); at += kRecordSize) {
    if (FreeRecord(dir.data() + at)) continue;
    const std::string name = NameOf(dir.data() + at);
    // Each name keeps its NUL. The push below adds the closing NUL, so no files gives a single
    // NUL.
    list.insert(list.end(), name.c_str(), name.c_str() + name.size() + 1);
  }
  list.push_back('\0');
  return qk::SkfCopyOut(list.data(), list.size(), names, len);
}

unsigned int BehavorAppFileMass0::FileCreate(const char* name, unsigned int size, unsigned int readRights,
                                             unsigned int writeRights) {
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  const size_t n = strnlen(name, kNameLen + 1);
  // strnlen stops at 33, which is enough to catch any name over 32.
  if (n == 0 || n > kNameLen) return SAR_REACH_MAX_CONTAINER_COUNT;
  // The size is passed on as 16 bits, hence the 0xFFFF limit.
  if (size == 0 || size > 0xFFFF) return SAR_INDATALENERR;
  unsigned char b = 0, c = 0;
  if (!AccessOf(readRights, &b) || !AccessOf(writeRights, &c)) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> dir;
  unsigned int r = ReadDir(dir);
  if (r != 0) return r;
  unsigned int free = kRecords;
  // An empty directory offers all 32 slots with p left null, so slot 0 is chosen.
  const unsigned int records = dir.empty() ? kRecords : static_cast<unsigned int>(dir.size() / kRecordSize);
  for (unsigned int i = 0; i < records; ++i) {
    const unsigned char* p = dir.empty() ? nullptr : dir.data() + i * kRecordSize;
    if (p == nullptr || FreeRecord(p)) {
      // kRecords means none found yet. The first free index is kept while the scan goes on
      // checking for duplicate names.
      if (free == kRecords) free = i;
      continue;
    }
    if (NameOf(p) == name) return SAR_FILE_ALREADY_EXIST;
  }
  if (free == kRecords) return SAR_NO_ROOM;
  std::vector<unsigned short> ids;
  r = m_pApp->GetEmptyFileID(ids, 1);
  if (r != 0) return r;
  const unsigned short fid = ids[0];
  r = m_pApp->SelectDF();
  CUKeyBase* ukey = m_pApp->GetUKey();
  // Any EF at the identifier is removed before the new one is made. A nonzero status from the
  // delete ends the creation.
  if (r == 0) r = CStoreFileMass0::DeleteEF(ukey, fid);
  if (r == 0) r = CStoreFileMass0::CreateEF(ukey, CStoreFileMass0::kKindBinary, fid, b, c, static_cast<unsigned short>(size));
  if (r == 0) {
    std::vector<unsigned char> rec(kRecordSize, 0);
    std::memcpy(rec.data(), name, n);
    rec[32] = static_cast<unsigned char>(fid);
    rec[33] = static_cast<unsigned char>(fid >> 8);
    Put32(rec.data() + 34, size);
    // The record stores the rights as given, not the access bytes.
    Put32(rec.data() + 38, readRights);
    Put32(rec.data() + 42, writeRights);
    r = WriteRecord(free, rec);
    // If the record cannot be written, the new EF is removed so no EF is left without a record.
    if (r != 0 && m_pApp->SelectDF() == 0) CStoreFileMass0::DeleteEF(ukey, fid);
  }
  // The reservation is released whatever the outcome.
  m_pApp->UnreserveFileID(fid);
  return r;
}

unsigned int BehavorAppFileMass0::FileDelete(const char* name) {
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  Record rec;
  unsigned int r = Find(name, &rec);
  if (r != 0) return r;
  // The record is cleared first, so the file leaves the directory even if the EF delete fails.
  r = WriteRecord(rec.index, std::vector<unsigned char>(kRecordSize, 0x00));
  if (r != 0) return r;
  // Best effort: an EF no record names is never read, and a new file's EF replaces it.
  if (m_pApp->SelectDF() == 0) CStoreFileMass0::DeleteEF(m_pApp->GetUKey(), rec.fid);
  return SAR_OK;
}

unsigned int BehavorAppFileMass0::FileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr) {
  if (name == nullptr || attr == nullptr) return SAR_INVALIDPARAMERR;
  Record rec;
  const unsigned int r = Find(name, &rec);
  if (r != 0) return r;
  std::memset(attr, 0, sizeof *attr);
  // NUL-padded; a name of 32 characters fills the field.
  std::memcpy(attr->FileName, name, std::min(std::strlen(name), sizeof attr->FileName));
  attr->FileSize = rec.size;
  attr->ReadRights = rec.read;
  attr->WriteRights = rec.write;
  return SAR_OK;
}

unsigned int BehavorAppFileMass0::FileRead(const char* name, unsigned int offset, unsigned int len, unsigned char* out,
                                           unsigned int* outLen) {
  if (name == nullptr || outLen == nullptr) return SAR_INVALIDPARAMERR;
  Record rec;
  unsigned int r = Find(name, &rec);
  if (r != 0) return r;
  // An offset equal to the size reads nothing. For example, size 100, offset 90 and len 50 reads
  // 10 bytes.
  if (offset > rec.size) return SAR_REQUEST_REFUSED;
  const unsigned int n = std::min(len, rec.size - offset);
  // When SkfSizeOnly answers the call, its status is returned before the card is touched.
  if (qk::SkfSizeOnly(n, out, outLen, &r)) return r;
  r = m_pApp->SelectDF();
  if (r == 0) r = CStoreFileMass0::Select(m_pApp->GetUKey(), rec.fid);
  std::vector<unsigned char> data;
  if (r == 0) r = CStoreFileMass0::Read(m_pApp->GetUKey(), offset, n, data);
  if (r != 0) return r;
  return qk::SkfCopyOut(data.data(), data.size(), out, outLen);
}

unsigned int BehavorAppFileMass0::WriteInPlace(const Record& rec, unsigned int offset, const unsigned char* data,
                                               unsigned int len) {
  unsigned int r = m_pApp->SelectDF();
  if (r == 0) r = CStoreFileMass0::Select(m_pApp->GetUKey(), rec.fid);
  if (r != 0) return r;
  return CStoreFileMass0::Write(m_pApp->GetUKey(), offset, std::vector<unsigned char>(data, data + len));
}

unsigned int BehavorAppFileMass0::FileWrite(const char* name, unsigned int offset, const unsigned char* data,
                                            unsigned int len) {
  if (name == nullptr || data == nullptr) return SAR_INVALIDPARAMERR;
  Record rec;
  unsigned int r = Find(name, &rec);
  if (r != 0) return r;
  // The offset is checked first so size - offset cannot wrap. For example, size 100, offset 90 and
  // len 20 is refused.
  if (offset > rec.size || len > rec.size - offset) return SAR_REQUEST_REFUSED;
  if (len == 0) return SAR_OK;
  // One command is written whole or not at all.
  if (len <= CApduMass0Base::WritePiece(kMass0Normal)) return WriteInPlace(rec, offset, data, len);
  unsigned char b = 0, c = 0;
  // Rights AccessOf cannot map give no access bytes for a fresh EF, so the write stays in place.
  if (!AccessOf(rec.read, &b) || !AccessOf(rec.write, &c)) return WriteInPlace(rec, offset, data, len);

  // The new content: the old one with the data laid over it.
  CUKeyBase* ukey = m_pApp->GetUKey();
  std::vector<unsigned char> content;
  // Only a write covering the whole file skips reading the old content.
  if (offset != 0 || len != rec.size) {
    r = m_pApp->SelectDF();
    if (r == 0) r = CStoreFileMass0::Select(ukey, rec.fid);
    if (r == 0) r = CStoreFileMass0::Read(ukey, 0, rec.size, content);
    // A file the caller may write but not read can only be written where it is.
    if (r == SAR_USER_NOT_LOGGED_IN) return WriteInPlace(rec, offset, data, len);
    if (r != 0) return r;
  } else {
    content.resize(rec.size);
  }
  // For example, offset 10 and len 300 replaces content[10..309].
  std::copy(data, data + len, content.begin() + offset);

  std::vector<unsigned short> ids;
  r = m_pApp->GetEmptyFileID(ids, 1);
  if (r != 0) return r;
  const unsigned short fid = ids[0];
  r = m_pApp->SelectDF();
  // An EF left at the new identifier by a write cut off before its commit is named by nothing.
  if (r == 0) r = CStoreFileMass0::DeleteEF(ukey, fid);
  // The fresh EF gets the old size and the access bytes from the record's rights.
  if (r == 0) r = CStoreFileMass0::CreateEF(ukey, CStoreFileMass0::kKindBinary, fid, b, c,
                                            static_cast<unsigned short>(rec.size));
  if (r == 0) r = CStoreFileMass0::Select(ukey, fid);
  if (r == 0) r = CStoreFileMass0::Write(ukey, 0, content);
  // The in-memory copy is zeroed whether or not the write worked.
  std::fill(content.begin(), content.end(), 0);
  if (r == 0) {
    // Only the identifier bytes change. Rewriting this record is the commit that switches the file
    // to the new EF.
    std::vector<unsigned char> record = rec.raw;
    record[32] = static_cast<unsigned char>(fid);
    record[33] = static_cast<unsigned char>(fid >> 8);
    r = WriteRecord(rec.index, record);
  }
  // Best effort either way: the EF no record names is never read, and the next one made at
  // its identifier replaces it.
  if (m_pApp->SelectDF() == 0) CStoreFileMass0::DeleteEF(ukey, r == 0 ? rec.fid : fid);
  m_pApp->UnreserveFileID(fid);
  return r;
}
