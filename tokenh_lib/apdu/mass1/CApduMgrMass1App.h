// Family 1 token information, application index, applications and device set-up.
//
// Card layout (family 1):
//   MF 3F00 (create and delete access 11: device authentication)
//     0000  key file: device authentication key (kind 0x39, ID 0)
//     0001  token information, 128 bytes: label 0..31 (blank-filled), serial 80..95
//     0002  application index, 240 bytes: 6 records of 40 (Mass1AppRecord), write access 11
//     n<<12 the DF of application number n (1..6; 0x1000 .. 0x6000), named by the application
//       0000  key file: administrator PIN (kind 0x3A, ID 0), user PIN (kind 0x3A, ID 1),
//             administrator key (kind 0x38, ID 1, the administrator PIN as key)
//       0004  index of keys, certificates and containers (210 bytes, short file ID 4)
//       0005  index of data files (210 bytes, short file ID 5)
//       object files of slot s, piece sub: ((kind == 5 ? 0x201 : 0x101) + 3 * s + sub) | n << 12
// The index files are read and written by short file ID: P1 = 0x80 | kind.
// An application's DF is created with create and delete access from its create right:
// SECURE_ANYONE 0xFF -> F0, SECURE_USER 0x10 -> 22, SECURE_ADM 0x01 -> 33, user or
// administrator 0x11 -> 32, SECURE_NEVER 0 -> EF; the index files take the same access for
// writing and F0 for reading.
#pragma once

#include <string>
#include <vector>

class ApduContext;

// One 40-byte record of the application index.
struct Mass1AppRecord {
  static constexpr unsigned int kSize = 40;
  std::string name;              // bytes 0..15, NUL-padded (not terminated when 16 long)
  bool inUse = false;            // byte 16 (1 = used)
  unsigned char number = 0;      // byte 17: application number 1..6 (its DF is number << 12)
  unsigned char createAccess = 0;  // byte 18: the DF's create access byte
  unsigned char adminRetry = 0;  // byte 19
  unsigned char userRetry = 0;   // byte 20
  // bytes 21..31 zero
  unsigned int createRight = 0;  // bytes 32..35, big-endian: the SKF create right
  unsigned int value2 = 0;       // bytes 36..39, big-endian: kept, 0 when created

  unsigned short DfId() const { return static_cast<unsigned short>(number << 12); }
  std::vector<unsigned char> Encode() const;
  // From 40 bytes at data.
  static Mass1AppRecord Decode(const unsigned char* data);
};

class CApduMgrMass1App {
 public:
  static constexpr unsigned short kKeyFile = 0x0000;
  static constexpr unsigned short kTokenInfoFile = 0x0001;
  static constexpr unsigned short kAppIndexFile = 0x0002;
  static constexpr unsigned int kTokenInfoSize = 128;
  static constexpr unsigned int kAppCount = 6;
  static constexpr unsigned int kAppIndexSize = kAppCount * Mass1AppRecord::kSize;
  static constexpr unsigned short kObjectIndexFile = 0x0004;  // kind 4
  static constexpr unsigned short kFileIndexFile = 0x0005;    // kind 5
  static constexpr unsigned int kObjectIndexSize = 210;

  // The 128-byte token information (selects 3F00 and 0001), appended to out.
  static unsigned int GetTokenInfo(ApduContext* ctx, std::vector<unsigned char>& out);
  // Writes the 128-byte token information (info must be 128 bytes).
  static unsigned int SetTokenInfo(ApduContext* ctx, const std::vector<unsigned char>& info);
  // The 240-byte application index (6 records of 40), appended to out.
  static unsigned int GetAppIndex(ApduContext* ctx, std::vector<unsigned char>& out);
  // The 6 records decoded.
  static unsigned int GetAppRecords(ApduContext* ctx, std::vector<Mass1AppRecord>& records);
  // Writes record slot (0..5) of the index (needs device authentication).
  static unsigned int SetAppRecord(ApduContext* ctx, unsigned int slot, const Mass1AppRecord& rec);
  // The record in use named name (exact comparison); SAR_APPLICATION_NOT_EXISTS when none.
  static unsigned int FindApp(ApduContext* ctx, const char* name, Mass1AppRecord* rec,
                              unsigned int* slot);
  // Reads index file kind (4 or 5) of the current DF by short file ID, appended to out.
  static unsigned int ReadObjectIndex(ApduContext* ctx, unsigned int kind, std::vector<unsigned char>& out);
  // Writes bytes of index file kind (4 or 5) of the current DF at offset, by short file ID.
  static unsigned int WriteObjectIndex(ApduContext* ctx, unsigned int kind, unsigned int offset,
                                       const std::vector<unsigned char>& data);
  // The DF create access byte of an SKF create right; false for an unknown right.
  static bool CreateAccessOf(unsigned int createRight, unsigned char* access);

  // Back to the boot loader: SELECT 3F00, 80 EE 00 00 02 3F 00, then 00 00 00 01 08
  // "GtfvwdCG". Erases the card: never on a normal path. Returns the first failure of the
  // delete or the boot command (a failed SELECT does not stop it).
  static unsigned int GoBoot(ApduContext* ctx);
};

class CApduMgrMass1Device {
 public:
  // The default device authentication key of a new card.
  static const char* DefaultAuthKey();  // "1234567812345678"

  // Initialises the card (device authentication first; the MF's delete access is 11): reset,
  // erase the MF, create the MF, its key file with the default device authentication key,
  // the token information (label = the given text, at most 32 bytes; the serial number is
  // kept when the old one could be read, else a new one) and an empty application index.
  static unsigned int InitDev(ApduContext* ctx, const char* label);
  // Creates an application (device authentication first): a free record of the index, its DF
  // (number << 12) named by the application, the two index files, the key file with both PINs
  // (retries 1..15) and the administrator key, then the record. A failure after the DF was
  // made deletes it again. Name 1..16 bytes (else SAR_APPLICATION_NAME_INVALID), PINs 1..16
  // bytes (else SAR_PIN_LEN_RANGE); an existing name gives SAR_APPLICATION_EXISTS, a full
  // index SAR_NO_ROOM; an unknown create right or retry count SAR_INVALIDPARAMERR. The MF is
  // selected afterwards.
  static unsigned int CreateApp(ApduContext* ctx, const char* name, const char* adminPin,
                                unsigned int adminRetry, const char* userPin,
                                unsigned int userRetry, unsigned int createRight);
  // The name list (zero-terminated names, one more zero) of the applications in use; names
  // null asks for the size; a short buffer gives SAR_BUFFER_TOO_SMALL with the size needed.
  static unsigned int EnumApp(ApduContext* ctx, char* names, unsigned int* len);
  // Deletes the application's DF (device authentication first) and frees its record; a DF
  // already missing still frees the record. SAR_APPLICATION_NOT_EXISTS when no such name.
  static unsigned int DeleteApp(ApduContext* ctx, const char* name);
};
