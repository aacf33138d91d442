// Family 0 file system commands: selection, binary transfer, file creation and deletion, PIN
// records. Master file 3F00 named "DEVAPI_MF"; application DFs named "DEVAPI_DF%X" (the file
// identifier in upper-case hexadecimal). PIN selector byte: 1 user, 2 administrator; the
// middleware's PIN type 1 is the user, 0 the administrator.
#pragma once

#include <string>
#include <vector>

#include "CApduDeviceFace.h"
#include "skf.h"

// Access modes of binary transfer.
enum Mass0Access : unsigned int {
  kMass0Normal = 0,       // 00 B0 / 00 D6, pieces of 220 (read) / 200 (write)
  kMass0NoPrivilege = 1,  // 80 B9 / 80 DB, as normal
  kMass0Encrypt = 2,      // 80 C0 / 80 F0, pieces of 208
};

class CApduMass0Base : public CApduDeviceFace {
 public:
  explicit CApduMass0Base(CUKeyBase* ukey) : CApduDeviceFace(ukey) {}

  // The DF name of an application DF: "DEVAPI_DF%X".
  static std::string DFName(unsigned int fid);

  // 00 A4 00 00 02 3F 00. The answer must be an FCI (byte 0 0x6F, byte 2 0x84, byte 11 'M'),
  // else SAR_NOTINITIALIZEERR; the name (byte 3 bytes from byte 4) is appended to name when
  // given.
  virtual unsigned int SelectMF(std::string* name);
  // 00 A4 00 00 02 fid; the answer is appended to fci when given.
  virtual unsigned int SelectDF(unsigned int fid, std::vector<unsigned char>* fci);
  // 00 A4 00 00 02 fid; the file size from the answer into size when given.
  virtual unsigned int SelectEF(unsigned int fid, unsigned int* size);

  // One piece of binary transfer on the selected EF: P1 P2 = offset, then the length as 2
  // bytes (high, low), then for a write the data. Reads append n bytes to out (a short
  // answer gives SAR_READFILEERR). An unknown mode gives SAR_NOTSUPPORTYETERR; an offset or
  // length above 0xFFFF gives SAR_INDATALENERR. Nothing is sent in either case.
  virtual unsigned int BinaryReadBlock(unsigned int offset, unsigned int n,
                                       std::vector<unsigned char>& out, unsigned int mode);
  virtual unsigned int BinaryWriteBlock(unsigned int offset, const unsigned char* data,
                                        unsigned int n, unsigned int mode);
  unsigned int BinaryReadBlock_NORMAL(unsigned int offset, unsigned int n, std::vector<unsigned char>& out);
  unsigned int BinaryReadBlock_NOPREVILEGE(unsigned int offset, unsigned int n, std::vector<unsigned char>& out);
  unsigned int BinaryReadBlock_ENCRYPT(unsigned int offset, unsigned int n, std::vector<unsigned char>& out);
  unsigned int BinaryWriteBlock_NORMAL(unsigned int offset, const unsigned char* data, unsigned int n);
  unsigned int BinaryWriteBlock_NOPREVILEGE(unsigned int offset, const unsigned char* data, unsigned int n);
  unsigned int BinaryWriteBlock_ENCRYPT(unsigned int offset, const unsigned char* data, unsigned int n);

  // Piece size of a mode (0 for an unknown mode).
  static unsigned int ReadPiece(unsigned int mode);
  static unsigned int WritePiece(unsigned int mode);
  // total bytes of the selected EF from offset appended to out, in pieces of the mode's size;
  // the first failing piece ends the transfer with its result and out is left as it was. A
  // range past 0xFFFF gives SAR_INDATALENERR and nothing is sent.
  unsigned int BinaryRead(unsigned int offset, unsigned int total, std::vector<unsigned char>& out,
                          unsigned int mode);
  // n bytes of data written at offset in pieces of the mode's size (same rules).
  unsigned int BinaryWrite(unsigned int offset, const unsigned char* data, unsigned int n,
                           unsigned int mode);
  // The same from offset 0.
  unsigned int BinaryRead(unsigned int total, std::vector<unsigned char>& out, unsigned int mode) {
    return BinaryRead(0, total, out, mode);
  }
  unsigned int BinaryWrite(const std::vector<unsigned char>& data, unsigned int mode);

  // The size an EF's SELECT answer tells: tag 80 or 81 (2 bytes big-endian) in a 62 or 6F
  // template, or a bare 2-byte answer. false when it tells none.
  static bool SizeFromFci(const std::vector<unsigned char>& fci, unsigned int* size);

  // 80 E0 00 00: MF "DEVAPI_MF" with access 0F 0F 0F.
  virtual unsigned int CreateMF();
  // 80 E0 01 00: DF fid named DFName(fid), access 0F 0F 0F.
  virtual unsigned int CreateDF(unsigned int fid);
  // 80 E0 02 00: EF fid of kind (0 binary, 5 key file, 10 RSA public key, ...), access bytes
  // b (read) and c (write), size bytes.
  virtual unsigned int CreateEF(unsigned char kind, unsigned int fid, unsigned char b,
                                unsigned char c, unsigned int size);
  // 80 E0 00/01/02 01 02 fid: ends the creation state of a file.
  virtual unsigned int ActiveMF(unsigned int fid);
  virtual unsigned int ActiveDF(unsigned int fid);
  virtual unsigned int ActiveEF(unsigned int fid);
  // 80 E4 01/02 00 02 fid.
  virtual unsigned int DeleteDF(unsigned int fid);
  virtual unsigned int DeleteEF(unsigned int fid);
  // 84 01 00 00 08 key[0..7] (result not examined), then 84 01 00 01 08 key[2..9]. n must be
  // at least 10, else SAR_INVALIDPARAMERR and nothing is sent.
  virtual unsigned int DeleteMF(const unsigned char* key, unsigned int n);

  // 00 84 00 00 n: n (1..255) random bytes appended to out.
  unsigned int GenRandom(int len, std::vector<unsigned char>& out) override;

  // PIN selector of a middleware PIN type: 1 for type 1 (user), 2 otherwise (administrator).
  static unsigned char PinSelector(unsigned int type);
  // 00 20 00 sel Lc PIN. A wrong PIN answers 0x63Cx, returned unmapped.
  virtual unsigned int PINVerify(const char* pin, unsigned int type);
  // 80 5E 01 sel Lc old FF new.
  virtual unsigned int PINChange(unsigned int type, const char* oldPin, const char* newPin);
  // 00 AC 00 sel 01: low four bits of the answer into left, high four bits into limit.
  virtual unsigned int PINRetryCount(unsigned int type, unsigned int* left, unsigned int* limit);
  // 80 D4 00 00 Lc sel 01 0B (11|12) 0F 22 count PIN: installs a PIN record; count is the
  // retry byte (0x66 for 6 tries, 0xFF for 15: limit in the high, left in the low nibble).
  virtual unsigned int PINAdd(unsigned int type, unsigned char count, const char* pin);
  // 80 D4 00 00 Lc a 01 b c 0F d e data: a key record of any kind.
  virtual unsigned int PINAdd(unsigned char a, unsigned char b, unsigned char c, unsigned char d,
                              unsigned char e, const unsigned char* data, unsigned int n);
  // 80 D4 01 00 Lc sel 01 0B (11|12) 0F (12|22) 66 PIN: replaces a PIN (unblock).
  virtual unsigned int PINWrite(unsigned int type, const char* pin);

 protected:
  // Sends cmd; the answer without its status word is appended to resp when given.
  unsigned int Send(const std::vector<unsigned char>& cmd, std::vector<unsigned char>* resp = nullptr);
};
