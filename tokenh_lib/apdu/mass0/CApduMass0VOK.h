// Family 0 command set, device-level face (CApduMass0VOK): the file system commands of
// CApduMass0Base plus application selection with name checks, device set-up, applications in
// the directory 0x4D00, device authentication and the F1 F2 block ciphers.
//
// Applications: "Default" lives in DF 0x4F01 without a record; record i (0..3, 44 bytes each,
// empty when its first byte is 00 or FF, else the NUL-terminated name) of 0x4D00 names the
// application in DF 0x4F02 + i. An application DF holds the key file 0x1C with its PINs and the
// object index 0x4E02.
#pragma once

#include <string>
#include <vector>

#include "CApduMass0Base.h"
#include "skf.h"

class CApduMass0VOK : public CApduMass0Base {
 public:
  explicit CApduMass0VOK(CUKeyBase* ukey) : CApduMass0Base(ukey) {}

  static constexpr unsigned int kAppDirFid = 0x4D00;
  static constexpr unsigned int kDeviceRecordFid = 0x4D01;
  static constexpr unsigned int kLabelFid = 0x2D02;
  static constexpr unsigned int kDefaultAppFid = 0x4F01;
  static constexpr unsigned int kFirstAppFid = 0x4F02;
  static constexpr unsigned int kKeyFileFid = 0x1C;
  static constexpr unsigned int kIndexFid = 0x4E02;
  static constexpr unsigned int kAppRecords = 4;
  static constexpr unsigned int kAppRecordSize = 44;
  static constexpr unsigned int kIndexSize = 18 * 64;  // size CreateApp gives the index file

  // Selects DF fid and checks that the name in its FCI is DFName(fid); another name (or no
  // FCI) gives SAR_APPLICATION_NOT_EXISTS.
  virtual unsigned int SelectDF_AssertName(unsigned int fid);
  // Selects EF fid and checks that it holds at least len bytes, else SAR_INDATALENERR.
  virtual unsigned int SelectEF_AssertLen(unsigned int fid, unsigned int len);
  // Selects EF fid and reads it whole (its size from the selection) in mode 0.
  virtual unsigned int ReadWholeEF(unsigned int fid, std::vector<unsigned char>& out);

  // The DF of an application: 0x4F01 for "Default", else from its record in 0x4D00 (none:
  // SAR_APPLICATION_NOT_EXISTS). Selects the MF first.
  virtual unsigned int FindApp(const char* name, unsigned int* fid);
  // The 176-byte application directory (MF selected first).
  virtual unsigned int ReadAppDir(std::vector<unsigned char>& dir);

  // Selects the application DF (SelectDF_AssertName), verifies the old PIN and sends the
  // change. A wrong old PIN (63Cx) stores x in left and gives SAR_PIN_INCORRECT, with no
  // change sent; other failures are returned as they are.
  virtual unsigned int ChangePIN(unsigned int fid, unsigned int type, const char* oldPin,
                                 const char* newPin, unsigned int* left);
  // Resets the verified states of both PINs (00 20 FF 01 00, 00 20 FF 02 00: VERIFY with P1
  // FF and no data), then selects the DF again. Selections keep the security state.
  virtual unsigned int ClearSecureState(unsigned int fid);

  // Device set-up: DeleteMF with the device key, the MF with key file 0x1C (device key
  // record, user PIN "12345678" 6 tries, administrator PIN "88888888" 15 tries), the device
  // record 0x4D01 ("USBKEY..."), the label record 0x2D02 ("USBKEY" then the label) and the
  // empty application directory 0x4D00. arg: the label (may be null or empty).
  unsigned int InitDev(const char* arg) override;

  // Random bytes (len 1..255 per call; the device behaviour splits larger requests).
  unsigned int GenRandom(int len, std::vector<unsigned char>& out) override;
  // The label record 0x2D02: "USBKEY" and up to 32 label bytes, NUL-filled.
  unsigned int WriteLabel(const char* label) override;
  // Label, serial ("44" + property text), versions of the device; RSA 1024/2048 and SM2 on
  // the card, SM1, SSF33 (and SM4 in software) ECB/CBC/MAC, SM3/SHA-1/SHA-256, device authentication
  // SGD_SM4_ECB, total and free space from 80 CA 00 00 04.
  unsigned int GetDeviceInfo(Struct_DEVINFO* info) override;
  // 80 CA 00 00 04: total and free space (2 bytes each, big-endian).
  virtual unsigned int GetSpace(unsigned int* total, unsigned int* freeSpace);
  // 00 82 00 00 10 and the 16-byte cryptogram.
  unsigned int DevAuth(const unsigned char* data, unsigned int len) override;
  // 80 D4 01 00 Lc 04 01 8B 12 0F 22 05 and the new 16-byte key.
  unsigned int ChangeDevAuthKey(const unsigned char* key, unsigned int len) override;
  // Takes the first free record of 0x4D00 (none: SAR_NO_ROOM; the name already present or
  // "Default": SAR_APPLICATION_EXISTS), creates DF 0x4F02+i with its key file 0x1C (the two
  // PINs with their retry counts, at most 15) and an index 0x4E02 of 0xFF bytes, then writes
  // the record (name, NUL, 0, createRight as 4 bytes little-endian at byte 40).
  unsigned int CreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                         const char* userPin, unsigned int userRetry,
                         unsigned int createRight) override;
  // "Default" when DF 0x4F01 exists, then the names of the used records; multi-string under
  // the size-query rule (null names: the size; too small: SAR_BUFFER_TOO_SMALL).
  unsigned int EnumApp(char* names, unsigned int* len) override;
  // Deletes the application's DF and empties its record (44 zero bytes). "Default" cannot be
  // deleted (SAR_REQUEST_REFUSED).
  unsigned int DeleteApp(const char* name) override;

  // One 16-byte block under a 16-byte key, through three F1 F2 SCSI commands on the device
  // node (for a slot device the node GetPath names): load the key, send the block, read the
  // result. out receives 16 bytes only when all three succeed.
  unsigned int Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
  unsigned int Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
  unsigned int Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
  unsigned int Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
  // The node the cipher commands go to (empty: none).
  virtual std::string CipherNode() const;
  // One SCSI command of 16 bytes (cdb) with data to (toDevice) or from the device.
  virtual int CipherIOCTL(const std::string& node, const unsigned char cdb[16], bool toDevice,
                          unsigned char* data, unsigned int len);

  // SM2 with an external key and temporary pairs (CApduMgrMass0SM2).
  unsigned int SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in, int len,
                           Struct_ECCCIPHERBLOB* out) override;
  unsigned int SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* prv, Struct_ECCCIPHERBLOB* in,
                           unsigned char* out) override;
  unsigned int SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* in, int len,
                        Struct_ECCSIGNATUREBLOB* sig) override;
  unsigned int SM2_Verify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in, int len,
                          Struct_ECCSIGNATUREBLOB* sig) override;
  // A temporary SM2 pair (alg SGD_SM2_1, 0 taken as it), made on the host.
  unsigned int ECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                           Struct_ECCPRIVATEKEYBLOB* prv) override;
  // A temporary pair of 1024 or 2048 bits (CRSAMass0Base).
  unsigned int RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                              Struct_RSAPRIVATEKEYBLOB* prv) override;

 private:
  unsigned int Cipher(unsigned char loadByte5, unsigned char sendByte4, unsigned char sendByte5,
                      unsigned char readByte4, const unsigned char* key, const unsigned char* in,
                      unsigned char* out);
};
