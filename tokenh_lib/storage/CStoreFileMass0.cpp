/*
 * Wraps family-0 file work on the key. Each call rejects a null handle, then builds a fresh
 * CApduMass0Base on the given key handle and sends one command through it. SelectEF and ReadWhole
 * chain selection, size parsing and a read. WriteNew chains delete, create, select and write to
 * lay down a new file. Every step acts in whatever DF is current.
 */
#include "CStoreFileMass0.h"

#include "CApduMass0Base.h"
#include "skf.h"

// Every operation is the family's command set run on the device; the store adds only what
// storage needs around it (no error for deleting a missing file, whole-file helpers).

unsigned int CStoreFileMass0::Select(CUKeyBase* ukey, unsigned short fid, std::vector<unsigned char>* resp) {
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  return CApduMass0Base(ukey).SelectDF(fid, resp);
}

bool CStoreFileMass0::SizeFromFci(const std::vector<unsigned char>& fci, unsigned int* size) {
  return CApduMass0Base::SizeFromFci(fci, size);
}

unsigned int CStoreFileMass0::SelectEF(CUKeyBase* ukey, unsigned short fid, unsigned int* size) {
  std::vector<unsigned char> fci;
  const unsigned int r = Select(ukey, fid, &fci);
  if (r != 0) return r;
  unsigned int n = 0;
  // An FCI that gives no size is not an error: the size is reported as 0, and ReadWhole then reads
  // 0 bytes.
  if (!SizeFromFci(fci, &n)) n = 0;
  if (size != nullptr) *size = n;
  return SAR_OK;
}

unsigned int CStoreFileMass0::Read(CUKeyBase* ukey, unsigned int offset, unsigned int n,
                                   std::vector<unsigned char>& out) {
  out.clear();
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  return CApduMass0Base(ukey).BinaryRead(offset, n, out, kMass0Normal);
}

unsigned int CStoreFileMass0::Write(CUKeyBase* ukey, unsigned int offset, const std::vector<unsigned char>& data) {
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  // The length goes on to BinaryWrite as an unsigned int, but payloads longer than 0xFFFF bytes
  // are turned away here first.
  if (data.size() > 0xFFFF) return SAR_INDATALENERR;
  return CApduMass0Base(ukey).BinaryWrite(offset, data.data(), static_cast<unsigned int>(data.size()),
                                          kMass0Normal);
}

unsigned int CStoreFileMass0::CreateEF(CUKeyBase* ukey, unsigned char kind, unsigned short fid, unsigned char b,
                                       unsigned char c, unsigned short size) {
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  return CApduMass0Base(ukey).CreateEF(kind, fid, b, c, size);
}

unsigned int CStoreFileMass0::DeleteEF(CUKeyBase* ukey, unsigned short fid) {
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  const unsigned int r = CApduMass0Base(ukey).DeleteEF(fid);
  // Only a missing file is mapped to success; any other failure is passed up unchanged.
  return r == SAR_FILE_NOT_EXIST ? SAR_OK : r;
}
unsigned int CStoreFileMass0::WriteNew(CUKeyBase* ukey, unsigned short fid, const std::vector<unsigned char>& data,
                                       unsigned char b, unsigned char c) {
  // An empty payload is refused, since CreateEF would otherwise get size 0. The 0xFFFF cap keeps
  // the cast of the size to unsigned short exact.
  if (data.empty() || data.size() > 0xFFFF) return SAR_INDATALENERR;
  // A file left there by a save that never committed: no index entry names it.
  unsigned int r = DeleteEF(ukey, fid);
  if (r == 0) r = CreateEF(ukey, kKindBinary, fid, b, c, static_cast<unsigned short>(data.size()));
  if (r != 0) return r;
  // The file is selected explicitly before writing, because Write acts on the selected EF.
  r = Select(ukey, fid);
  if (r != 0) return r;
  return Write(ukey, 0, data);
}

unsigned int CStoreFileMass0::ReadWhole(CUKeyBase* ukey, unsigned short fid, std::vector<unsigned char>& out) {
  unsigned int size = 0;
  const unsigned int r = SelectEF(ukey, fid, &size);
  if (r != 0) return r;
  return Read(ukey, 0, size, out);
}
