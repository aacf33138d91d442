/*
 * Builds a token's application layer on the family 0 file commands: device set-up and label,
 * device information and authentication, applications kept as DFs listed in a directory EF under
 * the MF, PIN change, and single-block symmetric ciphers through driver IOCTLs, with SM2 and RSA
 * passed to helper classes. Directory slot i always belongs to DF kFirstAppFid + i, so record
 * order and DF numbering must stay in step. Binary transfer acts on the currently selected EF, so
 * callers keep the order SelectMF or SelectDF, SelectEF, then read or write. Whether an
 * application exists depends only on its directory record.
 */
#include "CApduMass0VOK.h"

#include <libDeviceProtocol.h>

#include <algorithm>
#include <cstring>

#include "CApduMgrMass0SM2.h"
#include "CRSAMass0Base.h"
#include "CUKeyMass0Base.h"
#include "CUKeyMass0VOKSlot.h"
#include "DeviceText.h"
#include "SkfGuard.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every record written here starts with these six bytes; kPrefixLen must equal the string's length
// because memcpy copies exactly that many.
const char kRecordPrefix[] = "USBKEY";
constexpr unsigned int kPrefixLen = 6;
constexpr unsigned int kDeviceRecordSize = 32;
constexpr unsigned int kLabelRecordSize = 64;
// The label record holds the prefix plus at most 32 label bytes (6 + 32 = 38 of 64); an
// application name field is 40 bytes, and createRight follows it at byte 40.
constexpr unsigned int kLabelMax = 32;
constexpr unsigned int kAppNameMax = 40;
// The device key, the two PINs and their retry bytes a new key receives.
const char kDeviceKey[] = "1234567812345678";
const char kDefaultUserPin[] = "12345678";
const char kDefaultAdminPin[] = "88888888";

// The name of a used directory record; empty for a free one.
std::string RecordName(const Bytes& dir, unsigned int i) {
  // Record i starts at i * kAppRecordSize; a directory too short to hold the whole record reads as
  // a free slot.
  const size_t at = static_cast<size_t>(i) * CApduMass0VOK::kAppRecordSize;
  if (at + CApduMass0VOK::kAppRecordSize > dir.size()) return {};
  // A first byte of 0x00 (as written by InitDev and DeleteApp) or 0xFF marks the slot free.
  if (dir[at] == 0x00 || dir[at] == 0xFF) return {};
  const char* p = reinterpret_cast<const char*>(dir.data() + at);
  // strnlen caps the name at 40 bytes, so a record with no terminating zero still gives a bounded
  // name.
  return std::string(p, strnlen(p, kAppNameMax));
}

// Clamps the retry count to 1..15 and puts it in both nibbles, limit high and left low: 6 gives
// 0x66, 0 gives 0x11, 20 gives 0xFF.
unsigned char RetryByte(unsigned int retry) {
  const unsigned int n = retry == 0 ? 1 : (retry > 15 ? 15 : retry);
  return static_cast<unsigned char>(n << 4 | n);
}

}  // namespace

// The FCI must be a 0x6F template with tag 0x84 at byte 2, the name length at byte 3 and the name
// after it. The name must equal DFName(fid), so a DF with the right number but another name counts
// as missing.
unsigned int CApduMass0VOK::SelectDF_AssertName(unsigned int fid) {
  Bytes fci;
  unsigned int rc = SelectDF(fid, &fci);
  if (rc != 0) return rc;
  if (fci.size() < 4 || fci[0] != 0x6F || fci[2] != 0x84) return SAR_APPLICATION_NOT_EXISTS;
  const size_t n = fci[3];
  // Guards against a length byte that points past the end of the answer.
  if (4 + n > fci.size()) return SAR_APPLICATION_NOT_EXISTS;
  const std::string name(reinterpret_cast<const char*>(fci.data() + 4), n);
  return name == DFName(fid) ? 0 : SAR_APPLICATION_NOT_EXISTS;
}

// Succeeds when the EF holds at least len bytes; a larger file is accepted.
unsigned int CApduMass0VOK::SelectEF_AssertLen(unsigned int fid, unsigned int len) {
  unsigned int size = 0;
  unsigned int rc = SelectEF(fid, &size);
  if (rc != 0) return rc;
  return size < len ? SAR_INDATALENERR : 0;
}

// Reads the whole EF from offset 0 in normal mode; the EF must lie in the current DF and stays
// selected afterwards.
unsigned int CApduMass0VOK::ReadWholeEF(unsigned int fid, Bytes& out) {
  unsigned int size = 0;
  unsigned int rc = SelectEF(fid, &size);
  if (rc == 0) rc = BinaryRead(size, out, kMass0Normal);
  return rc;
}

// The directory EF sits under the MF, so the MF is selected before it is read.
unsigned int CApduMass0VOK::ReadAppDir(Bytes& dir) {
  unsigned int rc = SelectMF(nullptr);
  if (rc == 0) rc = ReadWholeEF(kAppDirFid, dir);
  return rc;
}

unsigned int CApduMass0VOK::FindApp(const char* name, unsigned int* fid) {
  if (name == nullptr || fid == nullptr) return SAR_INVALIDPARAMERR;
  // "Default" has no directory record: it maps to kDefaultAppFid after selecting the MF, without
  // checking that the DF exists.
  if (std::strcmp(name, "Default") == 0) {
    unsigned int rc = SelectMF(nullptr);
    if (rc == 0) *fid = kDefaultAppFid;
    return rc;
  }
  Bytes dir;
  unsigned int rc = ReadAppDir(dir);
  if (rc != 0) return rc;
  // Scans every slot, and the first record with this name gives the fid.
  for (unsigned int i = 0; i < kAppRecords; ++i) {
    if (!RecordName(dir, i).empty() && RecordName(dir, i) == name) {
      *fid = kFirstAppFid + i;
      return 0;
    }
  }
  return SAR_APPLICATION_NOT_EXISTS;
}

unsigned int CApduMass0VOK::ChangePIN(unsigned int fid, unsigned int type, const char* oldPin,
                                      const char* newPin, unsigned int* left) {
  unsigned int rc = SelectDF_AssertName(fid);
  if (rc != 0) return rc;
  rc = PINVerify(oldPin, type);
  // A status of 0x63Cx means the PIN was wrong and x tries are left (0x63C3 gives left = 3). The
  // <= 0xFFFF test stops larger codes whose low 16 bits happen to look like 0x63Cx from matching.
  if ((rc & 0xFFF0) == 0x63C0 && rc <= 0xFFFF) {
    if (left != nullptr) *left = rc & 0x0F;
    return SAR_PIN_INCORRECT;
  }
  if (rc != 0) return rc;
  // PINChange runs only after the old PIN has verified, and it sends the old PIN again inside its
  // own command.
  return PINChange(type, oldPin, newPin);
}

unsigned int CApduMass0VOK::ClearSecureState(unsigned int fid) {
  // VERIFY with P1 FF and no data (P3 00: early keys take no command under 5 bytes) resets
  // the verification state of the reference.
  unsigned int rc = Send({0x00, 0x20, 0xFF, PinSelector(1), 0x00});
  if (rc == 0) rc = Send({0x00, 0x20, 0xFF, PinSelector(0), 0x00});
  // Selecting fid again after both resets leaves that DF current for the caller.
  if (rc == 0) rc = SelectDF(fid, nullptr);
  return rc;
}

unsigned int CApduMass0VOK::InitDev(const char* arg) {
  // The label is cut to 32 bytes here, whereas WriteLabel rejects longer labels.
  const std::string label = arg != nullptr ? std::string(arg, strnlen(arg, kLabelMax)) : "";
  const unsigned char* key = reinterpret_cast<const unsigned char*>(kDeviceKey);
  // The 16-byte device key is sent to erase the MF, and each later step runs only while every step
  // before it succeeded. A failure returns that step's code and leaves the key partly built.
  unsigned int rc = DeleteMF(key, 16);
  if (rc == 0) rc = CreateMF();
  // The key file is created before the PIN records because PINAdd installs records into it;
  // ActiveEF ends its creation state only after the device key and both PINs are in.
  if (rc == 0) rc = CreateEF(5, kKeyFileFid, 0x12, 0x12, 4096);
  // The device key record uses the same layout that ChangeDevAuthKey later rewrites with P1 01.
  if (rc == 0) rc = PINAdd(4, 0x8B, 0x12, 0x22, 5, key, 16);
  // The user PIN gets 0x66 (6 tries) and the administrator PIN gets 0xFF (15 tries).
  if (rc == 0) rc = PINAdd(1, 0x66, kDefaultUserPin);
  if (rc == 0) rc = PINAdd(0, 0xFF, kDefaultAdminPin);
  if (rc == 0) rc = ActiveEF(kKeyFileFid);
  if (rc == 0) rc = CreateEF(0, kDeviceRecordFid, 0x0F, 0x0F, kDeviceRecordSize);
  if (rc == 0) rc = ActiveMF(0x3F00);
  // Once the MF is active it is selected again, and the device record is selected so the write
  // goes to it.
  if (rc == 0) rc = SelectMF(nullptr);
  if (rc == 0) rc = SelectEF(kDeviceRecordFid, nullptr);
  if (rc == 0) {
    Bytes record(kDeviceRecordSize, 0);
    std::memcpy(record.data(), kRecordPrefix, kPrefixLen);
    rc = BinaryWrite(record, kMass0Normal);
  }
  // Here, for the directory and in CreateApp, the write follows CreateEF with no SELECT, so it
  // goes to whichever EF the card has selected after creation.
  if (rc == 0) rc = CreateEF(0, kLabelFid, 0x0F, 0x0F, kLabelRecordSize);
  if (rc == 0) {
    Bytes record(kLabelRecordSize, 0);
    std::memcpy(record.data(), kRecordPrefix, kPrefixLen);
    std::memcpy(record.data() + kPrefixLen, label.data(), label.size());
    rc = BinaryWrite(record, kMass0Normal);
  }
  // An all-zero directory marks every slot free.
  if (rc == 0) rc = CreateEF(0, kAppDirFid, 0x0F, 0x22, kAppRecords * kAppRecordSize);
  if (rc == 0) rc = BinaryWrite(Bytes(kAppRecords * kAppRecordSize, 0), kMass0Normal);
  return rc;
}

unsigned int CApduMass0VOK::GenRandom(int len, Bytes& out) { return CApduMass0Base::GenRandom(len, out); }

// The whole 64-byte record is rewritten, so the bytes left from a longer earlier label become
// zero.
unsigned int CApduMass0VOK::WriteLabel(const char* label) {
  if (label == nullptr) return SAR_INVALIDPARAMERR;
  const size_t n = std::strlen(label);
  if (n > kLabelMax) return SAR_INDATALENERR;
  unsigned int rc = SelectMF(nullptr);
  if (rc == 0) rc = SelectEF(kLabelFid, nullptr);
  if (rc != 0) return rc;
  Bytes record(kLabelRecordSize, 0);
  std::memcpy(record.data(), kRecordPrefix, kPrefixLen);
  std::memcpy(record.data() + kPrefixLen, label, n);
  return BinaryWrite(record, kMass0Normal);
}

unsigned int CApduMass0VOK::GetSpace(unsigned int* total, unsigned int* freeSpace) {
  Bytes r;
  unsigned int rc = Send({0x80, 0xCA, 0x00, 0x00, 0x04}, &r);
  if (rc != 0) return rc;
  if (r.size() < 4) return SAR_FAIL;
  // The answer carries two big-endian 16-bit values: 01 00 00 80 gives total 256 and free 128.
  if (total != nullptr) *total = static_cast<unsigned int>(r[0]) << 8 | r[1];
  if (freeSpace != nullptr) *freeSpace = static_cast<unsigned int>(r[2]) << 8 | r[3];
  return 0;
}

unsigned int CApduMass0VOK::GetDeviceInfo(Struct_DEVINFO* info) {
  if (info == nullptr) return SAR_INVALIDPARAMERR;
  Struct_DEVINFO d;
  std::memset(&d, 0, sizeof d);
  // The label from the label record (after its "USBKEY" prefix).
  // A key without a label record (not initialised yet) reports an empty label.
  Bytes record;
  // Failing to read the label or the space does not fail the call; those fields are left zero.
  if (SelectMF(nullptr) != 0 || ReadWholeEF(kLabelFid, record) != 0) record.clear();
  if (record.size() > kPrefixLen) {
    const char* p = reinterpret_cast<const char*>(record.data() + kPrefixLen);
    size_t n = strnlen(p, std::min<size_t>(record.size() - kPrefixLen, kLabelMax));
    while (n > 0 && p[n - 1] == ' ') --n;
    std::memcpy(d.Label, p, n);
  }
  unsigned int total = 0, freeSpace = 0;
  if (GetSpace(&total, &freeSpace) != 0) total = freeSpace = 0;

  device_text::SetMakerFields(&d);
  if (CUKeyBase* ukey = GetUKey()) {
    const std::string serial = ukey->GetSerailNumber();
    std::memcpy(d.SerialNumber, serial.data(), std::min<size_t>(serial.size(), sizeof d.SerialNumber));
    // The four version bytes are read in order as hardware major, hardware minor, firmware major
    // and firmware minor.
    const unsigned char* v = ukey->GetVersion();
    d.HWVersion.major = v[0];
    d.HWVersion.minor = v[1];
    d.FirmwareVersion.major = v[2];
    d.FirmwareVersion.minor = v[3];
  }
  // One block at a time on the card (SM1, SSF33) or on the host (SM4); the session keys chain
  // the blocks and compute MACs themselves.
  d.AlgSymCap = SGD_SM1_ECB | SGD_SM1_CBC | SGD_SM1_MAC | SGD_SSF33_ECB | SGD_SSF33_CBC |
                SGD_SSF33_MAC | SGD_SM4_ECB | SGD_SM4_CBC | SGD_SM4_MAC;
  d.AlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_3;
  d.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
  d.DevAuthAlgId = SGD_SM4_ECB;
  d.TotalSpace = total;
  d.FreeSpace = freeSpace;
  d.MaxECCBufferSize = 128;
  // This is the same as the 200-byte piece size of a normal-mode write.
  d.MaxBufferSize = 200;
  *info = d;
  return 0;
}

unsigned int CApduMass0VOK::DevAuth(const unsigned char* data, unsigned int len) {
  if (data == nullptr || len != 16) return SAR_INVALIDPARAMERR;
  // The device key belongs to the MF; a key without one (blank) still authenticates.
  SelectMF(nullptr);
  // Lc 0x10 carries exactly the 16 bytes checked above.
  Bytes cmd{0x00, 0x82, 0x00, 0x00, 0x10};
  cmd.insert(cmd.end(), data, data + 16);
  return Send(cmd);
}

unsigned int CApduMass0VOK::ChangeDevAuthKey(const unsigned char* key, unsigned int len) {
  if (key == nullptr || len != 16) return SAR_INVALIDPARAMERR;
  // Lc 0x17 = 23: seven record bytes plus the 16 key bytes. The command is zeroed after sending
  // because it holds the key.
  Bytes cmd{0x80, 0xD4, 0x01, 0x00, 0x17, 0x04, 0x01, 0x8B, 0x12, 0x0F, 0x22, 0x05};
  cmd.insert(cmd.end(), key, key + 16);
  unsigned int rc = Send(cmd);
  std::fill(cmd.begin(), cmd.end(), 0);
  return rc;
}

unsigned int CApduMass0VOK::CreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                                      const char* userPin, unsigned int userRetry,
                                      unsigned int createRight) {
  if (name == nullptr || adminPin == nullptr || userPin == nullptr) return SAR_INVALIDPARAMERR;
  const size_t nameLen = std::strlen(name);
  // The length must stay below 40 so the name always fits its 40-byte field with a zero after it.
  if (nameLen == 0 || nameLen >= kAppNameMax) return SAR_APPLICATION_NAME_INVALID;
  if (std::strcmp(name, "Default") == 0) return SAR_APPLICATION_EXISTS;
  Bytes dir;
  unsigned int rc = ReadAppDir(dir);
  if (rc != 0) return rc;
  int slot = -1;
  // A single pass both rejects a duplicate in any slot and picks the lowest free slot.
  for (unsigned int i = 0; i < kAppRecords; ++i) {
    const std::string used = RecordName(dir, i);
    if (!used.empty() && used == name) return SAR_APPLICATION_EXISTS;
    if (used.empty() && slot < 0) slot = static_cast<int>(i);
  }
  if (slot < 0) return SAR_NO_ROOM;
  const unsigned int fid = kFirstAppFid + static_cast<unsigned int>(slot);

  // A DF left behind by an interrupted creation is removed first (result not examined).
  DeleteDF(fid);
  rc = CreateDF(fid);
  if (rc == 0) rc = SelectDF(fid, nullptr);
  // The key file follows the same layout and order as in InitDev, but the PIN retry bytes come
  // from the caller through RetryByte.
  if (rc == 0) rc = CreateEF(5, kKeyFileFid, 0x12, 0x12, 4096);
  if (rc == 0) rc = PINAdd(1, RetryByte(userRetry), userPin);
  if (rc == 0) rc = PINAdd(0, RetryByte(adminRetry), adminPin);
  if (rc == 0) rc = ActiveEF(kKeyFileFid);
  if (rc == 0) rc = CreateEF(0, kIndexFid, 0x0F, 0x0F, kIndexSize);
  // The index EF starts filled with 0xFF.
  if (rc == 0) rc = BinaryWrite(Bytes(kIndexSize, 0xFF), kMass0Normal);
  if (rc == 0) rc = ActiveDF(fid);
  // The record last: an application exists once its record is written.
  if (rc == 0) rc = SelectMF(nullptr);
  if (rc == 0) rc = SelectEF(kAppDirFid, nullptr);
  if (rc == 0) {
    Bytes record(kAppRecordSize, 0);
    std::memcpy(record.data(), name, nameLen);
    // createRight is stored little-endian in bytes 40..43: 0x00000010 becomes 10 00 00 00.
    for (int k = 0; k < 4; ++k) record[40 + k] = static_cast<unsigned char>(createRight >> (8 * k));
    rc = BinaryWriteBlock(static_cast<unsigned int>(slot) * kAppRecordSize, record.data(),
                          kAppRecordSize, kMass0Normal);
  }
  // On any failure the DF is deleted again from the MF, so a failed creation leaves no application
  // behind.
  if (rc != 0) {
    SelectMF(nullptr);
    DeleteDF(fid);
  }
  return rc;
}

unsigned int CApduMass0VOK::EnumApp(char* names, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  Bytes dir;
  unsigned int rc = ReadAppDir(dir);
  if (rc != 0) return rc;
  std::vector<std::string> found;
  // "Default" is listed only when its DF can be selected; the directory was read before that.
  if (SelectDF(kDefaultAppFid, nullptr) == 0) found.emplace_back("Default");
  for (unsigned int i = 0; i < kAppRecords; ++i) {
    std::string used = RecordName(dir, i);
    if (!used.empty()) found.push_back(std::move(used));
  }
  const std::vector<char> list = qk::BuildNameList(found);
  // *len goes in as the buffer size and comes back as the size SkfCopyOut reports, whether or not
  // the copy succeeded.
  ULONG size = *len;
  rc = qk::SkfCopyOut(list.data(), list.size(), names, &size);
  *len = size;
  return rc;
}

unsigned int CApduMass0VOK::DeleteApp(const char* name) {
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  if (std::strcmp(name, "Default") == 0) return SAR_REQUEST_REFUSED;
  unsigned int fid = 0;
  unsigned int rc = FindApp(name, &fid);
  if (rc != 0) return rc;
  // FindApp gave kFirstAppFid + slot, so subtracting recovers the directory slot.
  const unsigned int slot = fid - kFirstAppFid;
  // The record first: a half-deleted application is gone, its DF is reused by the next one.
  rc = SelectMF(nullptr);
  if (rc == 0) rc = SelectEF(kAppDirFid, nullptr);
  if (rc == 0) {
    const Bytes empty(kAppRecordSize, 0);
    rc = BinaryWriteBlock(slot * kAppRecordSize, empty.data(), kAppRecordSize, kMass0Normal);
  }
  if (rc == 0) rc = DeleteDF(fid);
  return rc;
}

std::string CApduMass0VOK::CipherNode() const {
  CUKeyBase* ukey = GetUKey();
  if (ukey == nullptr) return {};
  // Slot devices are reached through the path from CPCIEGetPath; any other key uses its device
  // name. An empty result makes Cipher fail.
  if (dynamic_cast<CUKeyMass0VOKSlot*>(ukey) != nullptr) {
    char buffer[1024] = {0};
    const char* path = CPCIEGetPath::GetPath(buffer, sizeof buffer);
    return path != nullptr ? std::string(path) : std::string();
  }
  return ukey->getDevName();
}

int CApduMass0VOK::CipherIOCTL(const std::string& node, const unsigned char cdb[16], bool toDevice,
                               unsigned char* data, unsigned int len) {
  return CDrvIOCTRL::IOCTL(node.c_str(), cdb, 16, toDevice ? 1 : 0, data, len);
}

unsigned int CApduMass0VOK::Cipher(unsigned char loadByte5, unsigned char sendByte4,
                                   unsigned char sendByte5, unsigned char readByte4,
                                   const unsigned char* key, const unsigned char* in,
                                   unsigned char* out) {
  if (key == nullptr || in == nullptr || out == nullptr) return SAR_INVALIDPARAMERR;
  const std::string node = CipherNode();
  if (node.empty()) return SAR_FAIL;
  // Each step sends a 16-byte CDB starting F1 F2, and the caller's bytes choose the operation:
  // load key, send block, read result.
  unsigned char load[16] = {0xF1, 0xF2};
  load[5] = loadByte5;
  unsigned char send[16] = {0xF1, 0xF2};
  send[4] = sendByte4;
  send[5] = sendByte5;
  unsigned char read[16] = {0xF1, 0xF2};
  read[4] = readByte4;
  unsigned char keyData[32] = {0};
  // The 16 key bytes go in a 32-byte buffer padded with zeros, which is wiped right after the load
  // whether or not it succeeded.
  std::memcpy(keyData, key, 16);
  unsigned char block[16];
  std::memcpy(block, in, 16);
  unsigned char result[16] = {0};
  int r = CipherIOCTL(node, load, true, keyData, sizeof keyData);
  std::memset(keyData, 0, sizeof keyData);
  if (r == 0) r = CipherIOCTL(node, send, true, block, sizeof block);
  if (r == 0) r = CipherIOCTL(node, read, false, result, sizeof result);
  // A driver error is returned as it stands, and out is written only when all three calls succeed.
  if (r != 0) return static_cast<unsigned int>(r);
  std::memcpy(out, result, 16);
  return 0;
}

unsigned int CApduMass0VOK::Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  // Each wrapper handles one 16-byte block and differs from the others only in the CDB bytes it
  // passes.
  return Cipher(0x03, 0x01, 0x05, 0x01, key, in, out);
}
unsigned int CApduMass0VOK::Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  return Cipher(0x03, 0x03, 0x05, 0x03, key, in, out);
}
unsigned int CApduMass0VOK::Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  return Cipher(0x01, 0x01, 0x04, 0x01, key, in, out);
}
unsigned int CApduMass0VOK::Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  return Cipher(0x02, 0x01, 0x04, 0x01, key, in, out);
}

unsigned int CApduMass0VOK::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in,
                                        int len, Struct_ECCCIPHERBLOB* out) {
  // A negative length is rejected before the cast, so it cannot turn into a huge unsigned length.
  if (len < 0) return SAR_INVALIDPARAMERR;
  return CApduMgrMass0SM2::SM2_Encrypt(this, pub, in, static_cast<unsigned int>(len), out);
}

unsigned int CApduMass0VOK::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* prv, Struct_ECCCIPHERBLOB* in,
                                        unsigned char* out) {
  if (in == nullptr || out == nullptr) return SAR_INVALIDPARAMERR;
  Bytes plain;
  unsigned int rc = CApduMgrMass0SM2::SM2_Decrypt(this, prv, in, plain);
  // The decrypted length must equal CipherLen, and the plaintext copy is wiped on every path.
  if (rc == 0 && plain.size() != in->CipherLen) rc = SAR_FAIL;
  if (rc == 0) std::memcpy(out, plain.data(), plain.size());
  std::fill(plain.begin(), plain.end(), 0);
  return rc;
}

unsigned int CApduMass0VOK::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* in,
                                     int len, Struct_ECCSIGNATUREBLOB* sig) {
  if (len < 0) return SAR_INVALIDPARAMERR;
  return CApduMgrMass0SM2::SM2_Sign(this, prv, in, static_cast<unsigned int>(len), sig);
}

unsigned int CApduMass0VOK::SM2_Verify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in,
                                       int len, Struct_ECCSIGNATUREBLOB* sig) {
  if (len < 0) return SAR_INVALIDPARAMERR;
  return CApduMgrMass0SM2::SM2_Verify(this, pub, in, static_cast<unsigned int>(len), sig);
}

unsigned int CApduMass0VOK::ECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                                         Struct_ECCPRIVATEKEYBLOB* prv) {
  // Only 0 and SGD_SM2_1 are accepted as algorithm ids.
  if (alg != 0 && alg != SGD_SM2_1) return SAR_NOTSUPPORTYETERR;
  return CApduMgrMass0SM2::SM2_GenTempKeyPair(pub, prv);
}

unsigned int CApduMass0VOK::RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                                           Struct_RSAPRIVATEKEYBLOB* prv) {
  return CRSAMass0Base::RSA_GenKeyPair(this, bits, pub, prv);
}
