/*
 * Builds and sends the application and file commands of this command set: create, enumerate, open,
 * close and delete applications, and create, delete, list, inspect, read and write files.
 * Fixed-width text fields go through PutField, and names are checked with CheckName before use.
 * Applications are addressed by the 16-bit id that OpenApplication returns. That id goes in the
 * body for application and read/write commands and in P1/P2 for the other file commands. Status
 * words with a command-specific meaning are turned into SKF results by Remap after sending.
 */
#include "CApduMgrMass2.h"

#include <cstring>

#include "CApduMgrMass2Internal.h"
#include "SkfGuard.h"

using namespace qk::mass2;

// ---------------------------------------------------------------------------------------------
// Applications

namespace {
// A text into a NUL-padded field of n bytes (cut at n).
void PutField(Body& b, const char* text, size_t n) {
  // Scratch for one field; it may hold a PIN, so it is zeroed through a volatile pointer before
  // returning.
  char field[32] = {};
  // strnlen stops at n, so a text of n or more characters fills the field with no terminator.
  size_t len = text ? strnlen(text, n) : 0;
  if (len) std::memcpy(field, text, len);
  b.Raw(field, n);
  volatile char* v = field;
  for (size_t i = 0; i < sizeof field; ++i) v[i] = 0;
}
}  // namespace

unsigned int CApduMgrMass2::CreateApplication(const Struct_cosAPPLICATIONINFO* record) {
  if (!record || record->AppName[0] == 0) return SAR_INVALIDPARAMERR;
  Body b;
  PutField(b, record->AppName, sizeof record->AppName);
  PutField(b, record->AdminPin, sizeof record->AdminPin);
  b.U32(record->AdminPinRetryCount);
  PutField(b, record->UserPin, sizeof record->UserPin);
  b.U32(record->UserPinRetryCount).U32(record->CreateFileRights);
  b.U8(record->Byte76).U8(record->Byte77).U16(record->Word78);
  Bytes cmd;
  // Both the frame and, after sending, the body are cleared.
  WipeOnExit wipeCmd(cmd);  // carries the initial PINs
  unsigned int r = Make(cmd, kCla, 0x20, 0x00, 0x00, b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  b.Wipe();
  // 0x6A89 from the device means the application already exists.
  return Remap(r, {{0x6A89, SAR_APPLICATION_EXISTS}});
}

unsigned int CApduMgrMass2::NameListOut(const std::vector<unsigned char>& cmd, char* names, unsigned int* size) {
  Bytes list;
  unsigned int r = Transmit_Apdu(cmd, list);
  if (r) return r;
  // A name list ends with an empty name: an empty reply is the empty list, and a reply that
  // stops short of its terminators gets them.
  if (list.empty() || (list.size() == 1 && list[0] == 0)) {
    list.assign(1, 0);
  } else {
    // Examples: a reply of A 00 B becomes A 00 B 00 00, and A 00 becomes A 00 00.
    if (list.back() != 0) list.push_back(0);
    if (list[list.size() - 2] != 0) list.push_back(0);
  }
  // The normalised list, with its terminators, is handed to SkfCopyOut together with the caller's
  // buffer and size.
  return qk::SkfCopyOut(list.data(), list.size(), names, size);
}

unsigned int CApduMgrMass2::EnumApplication(char* names, unsigned int* size) {
  if (!size) return SAR_INVALIDPARAMERR;
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x22, 0x00, 0x00, Body(), 0);
  return r ? r : NameListOut(cmd, names, size);
}

unsigned int CApduMgrMass2::DeleteApplication(const char* name) {
  // Null or empty names are rejected; there is no length limit of its own.
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  Body b;
  b.Raw(name, std::strlen(name));
  Bytes cmd;
  r = Make(cmd, kCla, 0x24, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::OpenApplication(const char* name, Struct_cosAPPLICATIONINFO_status* status) {
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  if (!status) return SAR_INVALIDPARAMERR;
  Body b;
  b.Raw(name, std::strlen(name));
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x26, 0x00, 0x00, b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The status fields are decoded big-endian from fixed offsets 0 to 9.
  if (resp.size() < sizeof(Struct_cosAPPLICATIONINFO_status)) return SAR_FAIL;
  const unsigned char* p = resp.data();
  status->CreateFileRights = Be32(p);
  status->Byte4 = p[4];
  status->Byte5 = p[5];
  status->Word6 = static_cast<USHORT>(Be16(p + 6));
  status->ApplicationID = static_cast<USHORT>(Be16(p + 8));
  return SAR_OK;
}

unsigned int CApduMgrMass2::CloseApplication(unsigned short app) {
  Body b;
  b.U16(app);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x28, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {
constexpr size_t kMaxFileName = 32;
unsigned int CheckFileName(const char* name) {
  // An empty name counts as invalid, and more than 32 characters gives SAR_NAMELENERR.
  return CheckName(name, kMaxFileName, SAR_INVALIDPARAMERR, SAR_NAMELENERR);
}
// These split an application id for P1 (high byte) and P2 (low byte).
unsigned char Hi(unsigned short v) { return static_cast<unsigned char>(v >> 8); }
unsigned char Lo(unsigned short v) { return static_cast<unsigned char>(v); }
}  // namespace

unsigned int CApduMgrMass2::CreateFile(unsigned short app, const Struct_FILEATTRIBUTE* attr) {
  if (!attr || attr->FileName[0] == 0) return SAR_INVALIDPARAMERR;
  Body b;
  PutField(b, attr->FileName, sizeof attr->FileName);
  b.U32(attr->FileSize).U32(attr->ReadRights).U32(attr->WriteRights);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x30, Hi(app), Lo(app), b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  // Both 0x6A89 and 0x6A92 mean the file exists.
  return Remap(r, {{0x6A89, SAR_FILE_ALREADY_EXIST}, {0x6A92, SAR_FILE_ALREADY_EXIST}});
}

unsigned int CApduMgrMass2::DeleteFile(unsigned short app, const char* name) {
  unsigned int r = CheckFileName(name);
  if (r) return r;
  Body b;
  b.Raw(name, std::strlen(name));
  Bytes cmd;
  r = Make(cmd, kCla, 0x32, Hi(app), Lo(app), b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  return Remap(r, {{0x6A93, SAR_FILE_NOT_EXIST}});
}

unsigned int CApduMgrMass2::EnumFile(unsigned short app, char* names, unsigned int* size) {
  if (!size) return SAR_INVALIDPARAMERR;
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x34, Hi(app), Lo(app), Body(), 0);
  return r ? r : NameListOut(cmd, names, size);
}

unsigned int CApduMgrMass2::GetFileInfo(unsigned short app, const char* name, Struct_FILEATTRIBUTE* attr) {
  unsigned int r = CheckFileName(name);
  if (r) return r;
  if (!attr) return SAR_INVALIDPARAMERR;
  const size_t n = std::strlen(name);
  Body b;
  b.Raw(name, n);
  Bytes cmd, resp;
  // Le 12 covers the three big-endian words: size, read rights and write rights.
  r = Make(cmd, kCla, 0x36, Hi(app), Lo(app), b, 12);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return Remap(r, {{0x6A93, SAR_FILE_NOT_EXIST}});
  if (resp.size() < 12) return SAR_FAIL;
  std::memset(attr, 0, sizeof *attr);
  // The name is copied without its terminator; the memset above supplies it.
  std::memcpy(attr->FileName, name, n);
  attr->FileSize = Be32(resp.data());
  attr->ReadRights = Be32(resp.data() + 4);
  attr->WriteRights = Be32(resp.data() + 8);
  return SAR_OK;
}

unsigned int CApduMgrMass2::ReadFile(unsigned short app, unsigned int offset, unsigned int size,
                                     const char* name, std::vector<unsigned char>& out) {
  unsigned int r = CheckFileName(name);
  if (r) return r;
  // The offset and size must fit the 16-bit body fields, and a zero size is rejected.
  if (offset > 0xFFFF || size == 0 || size > 0xFFFF) return SAR_INVALIDPARAMERR;
  const size_t n = std::strlen(name);
  Body b;
  // Body layout: app, offset, size, name length, then the name.
  b.U16(app).U16(offset).U16(size).U16(n).Raw(name, n);
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x38, 0x00, 0x00, b, static_cast<int>(size));
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return Remap(r, {{0x6A93, SAR_FILE_NOT_EXIST}});
  // A reply shorter than size is accepted, for example at the end of a file; a longer one fails.
  if (resp.size() > size) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::WriteFile(unsigned short app, unsigned int offset, const char* name,
                                      const unsigned char* data, unsigned int len) {
  unsigned int r = CheckFileName(name);
  if (r) return r;
  if ((!data && len) || offset > 0xFFFF) return SAR_INVALIDPARAMERR;
  // A length that does not fit the 2-byte length field gives SAR_INDATALENERR rather than
  // SAR_INVALIDPARAMERR.
  if (len > 0xFFFF) return SAR_INDATALENERR;
  const size_t n = std::strlen(name);
  Body b;
  b.U16(app).U16(offset).U16(n).Raw(name, n).U16(len).Raw(data, len);
  Bytes cmd;
  r = Make(cmd, kCla, 0x3A, 0x00, 0x00, b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  // 0x6B00 from the device becomes SAR_WRITEFILEERR.
  return Remap(r, {{0x6A93, SAR_FILE_NOT_EXIST}, {0x6B00, SAR_WRITEFILEERR}});
}
