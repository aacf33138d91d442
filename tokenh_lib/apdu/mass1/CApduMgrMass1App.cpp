/*
 * Builds and manages the family-1 token layout on top of the basic command set: the MF's
 * token-info and application-index files, the fixed slots of application records held in that
 * index, and per-application DFs with object and file indexes and a key file with two PINs and an
 * administrator key. MF files are reached by selecting 3F00 first, while object indexes use short
 * file IDs and so need the application's DF already selected. InitDev erases and rebuilds the MF.
 * CreateApp finds a free slot, builds the DF and its keys, and writes the record last, deleting
 * the DF if any step fails.
 */
#include "CApduMgrMass1App.h"

#include <cstring>

#include "CApduMgrMass1.h"
#include "CApduMgrMass1PIN.h"
#include "Mass1Apdu.h"
#include "SkfGuard.h"
#include "qk_crypto.h"
#include "skf.h"

using mass1::Bytes;

namespace {

// Width of the name field in a record and in DF control data; a 16-byte name has no terminator,
// which Decode handles with strnlen.
constexpr unsigned int kNameSize = 16;
constexpr unsigned short kAppDfSize = 0x2000;  // not enforced by the card
constexpr unsigned short kKeyFileSize = 0x0100;

// Big-endian store; 0x01020304 puts 01 02 03 04 at b[at..at+3], so the caller must leave four
// bytes of room.
void PutBE32(Bytes& b, size_t at, unsigned int v) {
  b[at] = static_cast<unsigned char>(v >> 24);
  b[at + 1] = static_cast<unsigned char>(v >> 16);
  b[at + 2] = static_cast<unsigned char>(v >> 8);
  b[at + 3] = static_cast<unsigned char>(v);
}

// Inverse of PutBE32; bytes 01 02 03 04 give 0x01020304.
unsigned int GetBE32(const unsigned char* p) {
  return static_cast<unsigned int>(p[0]) << 24 | static_cast<unsigned int>(p[1]) << 16 |
         static_cast<unsigned int>(p[2]) << 8 | p[3];
}

// PIN header of the key file: kind 3A, use access F0, change access, follow-up state, tries.
Bytes PinValue(unsigned char changeAccess, unsigned char state, unsigned int retry) {
  // Limit and remaining tries share the byte as high and low nibble, so retry 5 gives 0x55; this
  // is why CreateApp keeps retries within 1..15.
  const unsigned char tries = static_cast<unsigned char>(retry << 4 | retry);
  return Bytes{0x3A, 0xF0, changeAccess, state, tries};
}

// Derives the key from the PIN with PinKey and writes it as a kind-0x3A key in protected mode, so
// KeyWrite pads it to 32 hex digits; the byte and text copies are wiped whether or not the write
// succeeds. pin must be non-null.
unsigned int WritePin(ApduContext* ctx, unsigned char id, const Bytes& value, const char* pin) {
  const size_t n = std::strlen(pin);
  Bytes key;
  CApduMgrMass1PIN::PinKey(reinterpret_cast<const unsigned char*>(pin), static_cast<unsigned int>(n), key);
  std::string text = mass1::HexText(key);
  mass1::Wipe(key);
  const unsigned int rc = CApduMgrMass1::KeyWrite(ctx, 0x84, 0x3A, id, value.data(),
                                                  static_cast<unsigned int>(value.size()), text.c_str());
  mass1::Wipe(text);
  return rc;
}

}  // namespace

// ---- the application record -----------------------------------------------------------------

Bytes Mass1AppRecord::Encode() const {
  // Starts zeroed, so a short name is zero-padded and bytes 21..31 stay zero; a name longer than
  // 16 bytes is cut.
  Bytes b(kSize, 0);
  std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), kNameSize));
  b[16] = inUse ? 1 : 0;
  b[17] = number;
  b[18] = createAccess;
  b[19] = adminRetry;
  b[20] = userRetry;
  PutBE32(b, 32, createRight);
  PutBE32(b, 36, value2);
  return b;
}

Mass1AppRecord Mass1AppRecord::Decode(const unsigned char* data) {
  Mass1AppRecord r;
  r.name.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), kNameSize));
  // Only the value 1 counts as in use; any other byte reads as a free slot.
  r.inUse = data[16] == 1;
  r.number = data[17];
  r.createAccess = data[18];
  r.adminRetry = data[19];
  r.userRetry = data[20];
  r.createRight = GetBE32(data + 32);
  r.value2 = GetBE32(data + 36);
  return r;
}

// ---- CApduMgrMass1App ---------------------------------------------------------------------------

unsigned int CApduMgrMass1App::GetTokenInfo(ApduContext* ctx, Bytes& out) {
  // The token-info EF sits in the MF, so the MF is selected before ReadBinary's own SELECT of the
  // file.
  unsigned int rc = CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);
  if (rc != 0) return rc;
  return CApduMgrMass1::ReadBinary(ctx, kTokenInfoFile, 0x00, 0, kTokenInfoSize, out);
}

unsigned int CApduMgrMass1App::SetTokenInfo(ApduContext* ctx, const Bytes& info) {
  // Only a whole token-info block is accepted, because it is written from offset 0 in one
  // transfer.
  if (info.size() != kTokenInfoSize) return SAR_INVALIDPARAMERR;
  unsigned int rc = CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);
  if (rc != 0) return rc;
  return CApduMgrMass1::UpdateBinary(ctx, kTokenInfoFile, 0x00, 0, info);
}

unsigned int CApduMgrMass1App::GetAppIndex(ApduContext* ctx, Bytes& out) {
  unsigned int rc = CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);
  if (rc != 0) return rc;
  return CApduMgrMass1::ReadBinary(ctx, kAppIndexFile, 0x00, 0, kAppIndexSize, out);
}

unsigned int CApduMgrMass1App::GetAppRecords(ApduContext* ctx, std::vector<Mass1AppRecord>& records) {
  Bytes index;
  unsigned int rc = GetAppIndex(ctx, index);
  if (rc != 0) return rc;
  // Decode reads a full record per slot, so anything other than the complete index is refused
  // rather than read past its end.
  if (index.size() != kAppIndexSize) return SAR_FAIL;
  records.clear();
  // Free slots are decoded too, keeping each record's position equal to the slot number that
  // SetAppRecord and CreateApp use.
  for (unsigned int i = 0; i < kAppCount; ++i)
    records.push_back(Mass1AppRecord::Decode(index.data() + i * Mass1AppRecord::kSize));
  return 0;
}

unsigned int CApduMgrMass1App::SetAppRecord(ApduContext* ctx, unsigned int slot, const Mass1AppRecord& rec) {
  if (slot >= kAppCount) return SAR_INVALIDPARAMERR;
  unsigned int rc = CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);
  if (rc != 0) return rc;
  // The record is written in place, for slot 2 at offset 2 * kSize, leaving the other slots
  // untouched.
  return CApduMgrMass1::UpdateBinary(ctx, kAppIndexFile, 0x00, slot * Mass1AppRecord::kSize, rec.Encode());
}

unsigned int CApduMgrMass1App::FindApp(ApduContext* ctx, const char* name, Mass1AppRecord* rec,
                                       unsigned int* slot) {
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<Mass1AppRecord> records;
  unsigned int rc = GetAppRecords(ctx, records);
  if (rc != 0) return rc;
  for (unsigned int i = 0; i < records.size(); ++i) {
    // Exact, case-sensitive comparison; the first in-use match wins.
    if (records[i].inUse && records[i].name == name) {
      if (rec != nullptr) *rec = records[i];
      if (slot != nullptr) *slot = i;
      return 0;
    }
  }
  return SAR_APPLICATION_NOT_EXISTS;
}

unsigned int CApduMgrMass1App::ReadObjectIndex(ApduContext* ctx, unsigned int kind, Bytes& out) {
  if (kind != 4 && kind != 5) return SAR_INVALIDPARAMERR;
  // Mode 0x80 means short file ID addressing with no SELECT: fid 4 gives P1 0x84, so the EF is
  // read from whatever DF is current.
  return CApduMgrMass1::ReadBinary(ctx, static_cast<unsigned short>(kind), 0x80, 0, kObjectIndexSize, out);
}

unsigned int CApduMgrMass1App::WriteObjectIndex(ApduContext* ctx, unsigned int kind, unsigned int offset,
                                                const Bytes& data) {
  if (kind != 4 && kind != 5) return SAR_INVALIDPARAMERR;
  // Checked here so a write can never run past the end of the index file.
  if (offset + data.size() > kObjectIndexSize) return SAR_INVALIDPARAMERR;
  return CApduMgrMass1::UpdateBinary(ctx, static_cast<unsigned short>(kind), 0x80, offset, data);
}

// Only these five rights are accepted; any other combination of flags fails. The access bytes
// match the security states 0x22 and 0x33 of the user and administrator PINs.
bool CApduMgrMass1App::CreateAccessOf(unsigned int createRight, unsigned char* access) {
  unsigned char a;
  switch (createRight) {
    case SECURE_ANYONE_ACCOUNT: a = 0xF0; break;
    case SECURE_USER_ACCOUNT: a = 0x22; break;
    case SECURE_ADM_ACCOUNT: a = 0x33; break;
    case SECURE_USER_ACCOUNT | SECURE_ADM_ACCOUNT: a = 0x32; break;
    case SECURE_NEVER_ACCOUNT: a = 0xEF; break;
    default: return false;
  }
  if (access != nullptr) *access = a;
  return true;
}

unsigned int CApduMgrMass1App::GoBoot(ApduContext* ctx) {
  // The result is ignored so that a card without an MF still goes on to the delete.
  CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);  // a missing MF does not stop it
  unsigned int rc = mass1::SendText(ctx, "80EE0000023F00");
  if (rc != 0) return rc;
  // The second command, with eight fixed bytes as hex text, is only sent once the DF delete has
  // succeeded.
  return mass1::SendText(ctx, "0000000108" + mass1::HexText(reinterpret_cast<const unsigned char*>("GtfvwdCG"), 8));
}

// ---- CApduMgrMass1Device -------------------------------------------------------------------------

const char* CApduMgrMass1Device::DefaultAuthKey() { return "1234567812345678"; }

unsigned int CApduMgrMass1Device::InitDev(ApduContext* ctx, const char* label) {
  if (label == nullptr) return SAR_INVALIDPARAMERR;
  const size_t labelLen = std::strlen(label);
  // The label fills at most the 32 leading bytes of token info; the rest of that field is spaces.
  if (labelLen > 32) return SAR_INVALIDPARAMERR;
  // The serial number survives when it can be read.
  Bytes old;
  Bytes info(CApduMgrMass1App::kTokenInfoSize, 0);
  std::memset(info.data(), ' ', 32);
  std::memcpy(info.data(), label, labelLen);
  // The serial number, bytes 80..95, is kept only when the old info reads whole and its first
  // serial byte is non-zero.
  if (CApduMgrMass1App::GetTokenInfo(ctx, old) == 0 && old.size() == info.size() && old[80] != 0) {
    std::copy(old.begin() + 80, old.begin() + 96, info.begin() + 80);
  } else {
    unsigned char r[7];
    if (!alg::RandomBytes(r, sizeof r)) return SAR_FAIL;
    // A three-character prefix plus 14 hex digits makes 17 characters, cut to 16 to fill the
    // field.
    const std::string serial = ("QK1" + mass1::HexText(r, sizeof r)).substr(0, 16);
    std::copy(serial.begin(), serial.end(), info.begin() + 80);
  }
  // The erase needs the device authentication that a reset would clear: the reset comes last.
  unsigned int rc = CApduMgrMass1::FileDeleteMF(ctx);
  if (rc != 0) return rc;
  // Matches FileCreate's rule of 13 control bytes for 3F00.
  const unsigned char mf[13] = {0x38, 0xFF, 0xFF, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0, 0};
  rc = CApduMgrMass1::FileCreate(ctx, 0x38, CApduMgrMass1::kMF, mf, sizeof mf);
  // Until the MF has its key file, its files are created without access checks: the key file
  // comes last.
  if (rc == 0)
    rc = CApduMgrMass1::CreateFile_EF(ctx, CApduMgrMass1App::kTokenInfoFile,
                                      CApduMgrMass1App::kTokenInfoSize, 0x28, 0xF0, 0xF0);
  if (rc == 0) rc = CApduMgrMass1::UpdateBinary(ctx, CApduMgrMass1App::kTokenInfoFile, 0x00, 0, info);
  // The index is readable by anyone (F0) but written only under security state 0x11.
  if (rc == 0)
    rc = CApduMgrMass1::CreateFile_EF(ctx, CApduMgrMass1App::kAppIndexFile,
                                      CApduMgrMass1App::kAppIndexSize, 0x28, 0xF0, 0x11);
  // The MF is made the current DF again before its key file is created.
  if (rc == 0) rc = CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);
  if (rc == 0) rc = CApduMgrMass1::CreateFile_EF(ctx, CApduMgrMass1App::kKeyFile, kKeyFileSize, 0x3F, 0xEF, 0x11);
  if (rc == 0) {
    // Kind 0x39 at key ID 0, usable by anyone, changed only under state 0x11.
    const unsigned char value[5] = {0x39, 0xF0, 0x11, 0x01, 0xAA};  // 10 tries, follow-up state 1
    // The 16 characters of the default key become 32 hex digits, a 16-byte key.
    const std::string key = mass1::HexText(reinterpret_cast<const unsigned char*>(DefaultAuthKey()), 16);
    rc = CApduMgrMass1::KeyWrite(ctx, 0x84, 0x39, 0, value, sizeof value, key.c_str());
  }
  // The reset is what leaves the new MF selected with no security state set.
  if (rc == 0) rc = CApduMgrMass1::Reset(ctx);
  return rc;
}

unsigned int CApduMgrMass1Device::CreateApp(ApduContext* ctx, const char* name, const char* adminPin,
                                            unsigned int adminRetry, const char* userPin,
                                            unsigned int userRetry, unsigned int createRight) {
  if (name == nullptr || adminPin == nullptr || userPin == nullptr) return SAR_INVALIDPARAMERR;
  const size_t nameLen = std::strlen(name);
  if (nameLen == 0 || nameLen > kNameSize) return SAR_APPLICATION_NAME_INVALID;
  const size_t adminLen = std::strlen(adminPin), userLen = std::strlen(userPin);
  if (adminLen == 0 || adminLen > 16 || userLen == 0 || userLen > 16) return SAR_PIN_LEN_RANGE;
  // Limits follow the nibble layout of the tries byte.
  if (adminRetry == 0 || adminRetry > 15 || userRetry == 0 || userRetry > 15) return SAR_INVALIDPARAMERR;
  unsigned char access = 0;
  if (!CApduMgrMass1App::CreateAccessOf(createRight, &access)) return SAR_INVALIDPARAMERR;

  std::vector<Mass1AppRecord> records;
  unsigned int rc = CApduMgrMass1App::GetAppRecords(ctx, records);
  if (rc != 0) return rc;
  // One pass both rejects a duplicate name and remembers the first free slot.
  int slot = -1;
  for (unsigned int i = 0; i < records.size(); ++i) {
    if (records[i].inUse && records[i].name == name) return SAR_APPLICATION_EXISTS;
    if (!records[i].inUse && slot < 0) slot = static_cast<int>(i);
  }
  if (slot < 0) return SAR_NO_ROOM;

  Mass1AppRecord rec;
  rec.name.assign(name, nameLen);
  rec.inUse = true;
  // Application numbers run from 1, one above the slot.
  rec.number = static_cast<unsigned char>(slot + 1);
  rec.createAccess = access;
  rec.adminRetry = static_cast<unsigned char>(adminRetry);
  rec.userRetry = static_cast<unsigned char>(userRetry);
  rec.createRight = createRight;
  const unsigned short df = rec.DfId();

  // DF control data: type, size, create and delete access, 00 00, the name.
  Bytes control{0x38, mass1::Hi(kAppDfSize), mass1::Lo(kAppDfSize), access, access, 0, 0};
  control.resize(7 + kNameSize, 0);
  std::memcpy(control.data() + 7, name, nameLen);
  rc = CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);
  if (rc == 0) rc = CApduMgrMass1::FileCreate(ctx, 0x38, df, control.data(), static_cast<unsigned int>(control.size()));
  if (rc != 0) return rc;

  // Inside the new DF (the current DF), the key file last: before it, creation is free.
  rc = CApduMgrMass1::CreateFile_EF(ctx, CApduMgrMass1App::kObjectIndexFile,
                                    CApduMgrMass1App::kObjectIndexSize, 0x28, 0xF0, access);
  // The DF is selected again before each EF so every file lands inside it.
  if (rc == 0) rc = CApduMgrMass1::SelectFile(ctx, df);
  if (rc == 0)
    rc = CApduMgrMass1::CreateFile_EF(ctx, CApduMgrMass1App::kFileIndexFile,
                                      CApduMgrMass1App::kObjectIndexSize, 0x28, 0xF0, access);
  if (rc == 0) rc = CApduMgrMass1::SelectFile(ctx, df);
  // The key file is unreadable (EF) and changed only under the administrator state 0x33.
  if (rc == 0) rc = CApduMgrMass1::CreateFile_EF(ctx, CApduMgrMass1App::kKeyFile, kKeyFileSize, 0x3F, 0xEF, 0x33);
  // Administrator PIN at ID 0 leads to state 3; user PIN at ID 1, changed under 0x22, leads to
  // state 2.
  if (rc == 0) rc = WritePin(ctx, 0, PinValue(0x33, 0x03, adminRetry), adminPin);
  if (rc == 0) rc = WritePin(ctx, 1, PinValue(0x22, 0x02, userRetry), userPin);
  if (rc == 0) {
    // The administrator key follows the administrator PIN (see CApduMgrMass1PIN::PinChange).
    const unsigned char value[5] = {0x38, 0xF0, 0x33, 0x03, 0xFF};
    Bytes key;
    CApduMgrMass1PIN::PinKey(reinterpret_cast<const unsigned char*>(adminPin),
                             static_cast<unsigned int>(adminLen), key);
    std::string text = mass1::HexText(key);
    mass1::Wipe(key);
    rc = CApduMgrMass1::KeyWrite(ctx, 0x84, 0x38, 1, value, sizeof value, text.c_str());
    mass1::Wipe(text);
  }
  // The record is written only after the DF and all keys exist, so a failure leaves the index
  // unchanged.
  if (rc == 0) rc = CApduMgrMass1App::SetAppRecord(ctx, static_cast<unsigned int>(slot), rec);
  if (rc != 0) {
    // Nothing half-made stays behind.
    if (CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF) == 0) CApduMgrMass1::FileDeleteApp(ctx, df);
    return rc;
  }
  // Success ends with the MF current, so the return value is that SELECT's result.
  return CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);
}

unsigned int CApduMgrMass1Device::EnumApp(ApduContext* ctx, char* names, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<Mass1AppRecord> records;
  unsigned int rc = CApduMgrMass1App::GetAppRecords(ctx, records);
  if (rc != 0) return rc;
  std::vector<std::string> list;
  for (const Mass1AppRecord& r : records)
    if (r.inUse && !r.name.empty()) list.push_back(r.name);
  const std::vector<char> text = qk::BuildNameList(list);
  // The length goes through ULONG for SkfCopyOut and back into *len.
  ULONG size = *len;
  rc = qk::SkfCopyOut(text.data(), text.size(), names, &size);
  *len = size;
  return rc;
}

unsigned int CApduMgrMass1Device::DeleteApp(ApduContext* ctx, const char* name) {
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  Mass1AppRecord rec;
  unsigned int slot = 0;
  unsigned int rc = CApduMgrMass1App::FindApp(ctx, name, &rec, &slot);
  if (rc != 0) return rc;
  rc = CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);
  if (rc == 0) rc = CApduMgrMass1::FileDeleteApp(ctx, rec.DfId());
  // A DF that is already gone still has its record cleared.
  if (rc != 0 && rc != SAR_FILE_NOT_EXIST) return rc;
  // A default-constructed record is written over the slot to free it.
  return CApduMgrMass1App::SetAppRecord(ctx, slot, Mass1AppRecord());
}
