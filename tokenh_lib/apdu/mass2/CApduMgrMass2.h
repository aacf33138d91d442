// The family-2 command set: one APDU per operation, sent through the device's sender
// (CUKeyBase::GetApduTransmit, a CApduTransmitMass2), and the reply turned into the
// middleware's records and blobs.
//
// Conventions shared by every command:
//  - CLA 80 (84 for the secure-messaging commands VerifyPin, ChangePin, UnblockPin and
//    ChangeDevAuthKey1); Lc always extended (00 hi lo); Le extended, 2 bytes after data or
//    00 hi lo when the command has no data. Integers on the wire are big-endian.
//  - Results: 0, an SKF code, an unmapped card status word (<= 0xFFFF), or a negative code
//    from the transport. The status words 6A89, 6A93 and 6B00 arrive unchanged from the
//    sender and get their meaning here, per command.
//  - Null required pointers give SAR_INVALIDPARAMERR and empty names the code named at the
//    command, before anything is sent. A command that would not fit one APDU (65535 bytes)
//    gives SAR_INDATALENERR, also before anything is sent.
//  - A reply shorter than what it must carry (or stating more than it carries) gives
//    SAR_FAIL and leaves the outputs untouched; trailing bytes after a fixed-size record are
//    ignored.
//  - Outputs "appended" go to the end of a caller's vector. Name lists take a caller's
//    buffer and size: null buffer asks for the size, a short one gets SAR_BUFFER_TOO_SMALL
//    and the size needed.
//  - An ECC cipher handed back as a byte vector is the image of a Struct_ECCCIPHERBLOB:
//    X (64), Y (64), HASH (32), CipherLen (host order), then CipherLen bytes; at least
//    sizeof(Struct_ECCCIPHERBLOB) bytes.
//  - Coordinates and big numbers go into the 64-byte (ECC) blob fields right-aligned. The
//    modulus of a pair the key generated (GenRSAKeyPair) goes into the 256-byte field from its
//    start, zeros after it; RSA blobs coming from the caller may hold the modulus right-aligned
//    or from the start (the bit length says how many bytes are the number).
#pragma once
#include <cstdint>
#include <vector>

#include "skf.h"

class CUKeyMass2;

#pragma pack(push, 1)

// The key's device record (reply of GetDevInfo), integers converted to host order.
struct Struct_cosDEVINFO {
  BYTE Unused0[2];
  VERSION Version;
  CHAR Manufacturer[64];
  CHAR Issuer[64];
  CHAR Label[32];
  CHAR SerialNumber[32];
  VERSION HWVersion;
  VERSION FirmwareVersion;
  // Offsets 200 to 223, big-endian on the wire and converted on receipt.
  ULONG AlgSymCap, AlgAsymCap, AlgHashCap, DevAuthAlgId, TotalSpace, FreeSpace;
  USHORT MaxBufferSize;  // the largest command data the key takes
  USHORT Word226;
  USHORT Word228;
  BYTE Bytes230[2];
  USHORT Word232;
  BYTE Reserved[54];
};

// Application creation record (data of CreateApplication); integers in host order, sent
// big-endian. Texts NUL-padded.
struct Struct_cosAPPLICATIONINFO {
  CHAR AppName[32];
  CHAR AdminPin[16];
  ULONG AdminPinRetryCount;
  CHAR UserPin[16];
  ULONG UserPinRetryCount;
  ULONG CreateFileRights;
  BYTE Byte76;
  BYTE Byte77;
  USHORT Word78;
};

// Application status (reply of OpenApplication), integers converted to host order.
struct Struct_cosAPPLICATIONINFO_status {
  ULONG CreateFileRights;
  BYTE Byte4;
  BYTE Byte5;
  USHORT Word6;
  USHORT ApplicationID;  // the 16-bit application identifier every later command names
};

// Container status (reply of GetContainerInfo), copied as it comes.
struct Struct_cosCONTAINERINFO {
  BYTE ContainerType;  // 0 empty, 1 RSA, 2 ECC
  BYTE HasSignKeyPair;
  BYTE HasExchKeyPair;
  BYTE HasSignCert;
  BYTE HasExchCert;
  BYTE HasCACert;
  BYTE SignKeyBits[2];  // big-endian
  BYTE ExchKeyBits[2];  // big-endian
  BYTE Reserved;
};

#pragma pack(pop)

static_assert(sizeof(Struct_cosDEVINFO) == 288, "device record is 288 bytes");
static_assert(sizeof(Struct_cosAPPLICATIONINFO) == 80, "application creation record is 80 bytes");
static_assert(sizeof(Struct_cosAPPLICATIONINFO_status) == 10, "application status is 10 bytes");
static_assert(sizeof(Struct_cosCONTAINERINFO) == 11, "container status is 11 bytes");

class CApduMgrMass2 {
 public:
  explicit CApduMgrMass2(CUKeyMass2* ukey) : m_pUKey(ukey) {}
  CApduMgrMass2(const CApduMgrMass2&) = delete;
  CApduMgrMass2& operator=(const CApduMgrMass2&) = delete;

  CUKeyMass2* GetUKey() const { return m_pUKey; }

  // The device's sender: one complete command; the second appends the reply data.
  unsigned int Transmit_Apdu(const std::vector<unsigned char>& cmd);
  unsigned int Transmit_Apdu(const std::vector<unsigned char>& cmd, std::vector<unsigned char>& resp);

  // ---- Secure messaging helpers (no APDU of their own)
  // First 16 bytes of SHA-1 over the text (up to its terminator).
  static unsigned int SecureKey(const char* text, std::vector<unsigned char>& key);
  // SM4-ECB under the 16-byte key over: n (2 bytes, low byte first), the data, 80, zeros to a
  // multiple of 16; appended to out.
  static unsigned int SecureMessage(const std::vector<unsigned char>& key, const unsigned char* data,
                                    unsigned int n, std::vector<unsigned char>& out);
  // Asks the key for an 8-byte challenge and appends the 4-byte MAC of the command under key.
  unsigned int SecureMac(const std::vector<unsigned char>& key, const std::vector<unsigned char>& command,
                         std::vector<unsigned char>& out);

  // ---- Device
  unsigned int InitDev(const char* text);
  unsigned int SetLabel(const unsigned char* label, unsigned int len);
  unsigned int GetDevInfo(Struct_cosDEVINFO* info);
  // Exactly len (1..65535) random bytes, appended.
  unsigned int GenRandom(unsigned int len, std::vector<unsigned char>& out);
  unsigned int DevAuth(unsigned int id, const unsigned char* data, unsigned int len);
  // Device authentication with the key itself; only id 0 (else SAR_NOTSUPPORTYETERR).
  unsigned int DevAuth1(unsigned int id, const unsigned char* key, unsigned int len);
  unsigned int ChangeDevAuthKey(unsigned int id, const unsigned char* data, unsigned int len);
  // Protected key change under the key kept by the device object (set by DevAuth1); only id 0.
  unsigned int ChangeDevAuthKey1(unsigned int id, const unsigned char* key, unsigned int len);

  // ---- PINs (type 0 administrator, 1 user; any other type is refused). The retry outputs
  // may be null. A wrong PIN gives SAR_PIN_INCORRECT (SAR_PIN_LOCKED when no try is left)
  // with the tries left stored.
  unsigned int GetPinInfo(unsigned short app, unsigned int type, unsigned char* limit,
                          unsigned char* left, unsigned char* isDefault);
  unsigned int VerifyPin(unsigned short app, unsigned int type, const char* pin, unsigned int* left);
  // The new PIN must have 6 to 16 characters (else SAR_PIN_LEN_RANGE, nothing sent).
  unsigned int ChangePin(unsigned short app, unsigned int type, const char* oldPin, const char* newPin,
                         unsigned int* left);
  // The new user PIN must fit its 16-byte field (1 to 16 characters, else SAR_PIN_LEN_RANGE).
  unsigned int UnblockPin(unsigned short app, const char* adminPin, const char* newPin, unsigned int* left);
  unsigned int ClearSecureState(unsigned short app);

  // ---- Applications
  unsigned int CreateApplication(const Struct_cosAPPLICATIONINFO* record);
  unsigned int EnumApplication(char* names, unsigned int* size);
  unsigned int DeleteApplication(const char* name);
  unsigned int OpenApplication(const char* name, Struct_cosAPPLICATIONINFO_status* status);
  unsigned int CloseApplication(unsigned short app);

  // ---- Files (names of 1 to 32 characters)
  unsigned int CreateFile(unsigned short app, const Struct_FILEATTRIBUTE* attr);
  unsigned int DeleteFile(unsigned short app, const char* name);
  unsigned int EnumFile(unsigned short app, char* names, unsigned int* size);
  unsigned int GetFileInfo(unsigned short app, const char* name, Struct_FILEATTRIBUTE* attr);
  // offset 0..65535, size 1..65535; at most size bytes appended (a longer reply is SAR_FAIL).
  unsigned int ReadFile(unsigned short app, unsigned int offset, unsigned int size, const char* name,
                        std::vector<unsigned char>& out);
  unsigned int WriteFile(unsigned short app, unsigned int offset, const char* name, const unsigned char* data,
                         unsigned int len);

  // ---- Containers
  // A name of 1 to 34 characters (else SAR_NAMELENERR, nothing sent).
  unsigned int CreateContainer(unsigned short app, const char* name, unsigned short* con);
  unsigned int OpenContainer(unsigned short app, const char* name, unsigned short* con);
  unsigned int CloseContainer(unsigned short app, unsigned short con);
  unsigned int EnumContainer(unsigned short app, char* names, unsigned int* size);
  unsigned int DeleteContainer(unsigned short app, const char* name);
  unsigned int GetContainerInfo(unsigned short app, const char* name, Struct_cosCONTAINERINFO* info);
  // kind: 0 exchange, 1 signature, anything else (as unsigned above 2, -1 included) the CA slot.
  unsigned int ImportCertificate(unsigned short app, unsigned short con, int kind, const unsigned char* cert,
                                 unsigned int len);
  unsigned int ExportCertificate(unsigned short app, unsigned short con, int kind,
                                 std::vector<unsigned char>& out);

  // ---- RSA
  unsigned int GenRSAKeyPair(unsigned short app, unsigned short con, unsigned int bits,
                             Struct_RSAPUBLICKEYBLOB* pub);
  unsigned int ImportRSAKeyPair(unsigned short app, unsigned short con, unsigned int alg,
                                const unsigned char* wrapped, unsigned int wrappedLen, unsigned int value,
                                const unsigned char* encrypted, unsigned int encryptedLen);
  unsigned int RSASignData(unsigned short app, unsigned short con, unsigned char p1, unsigned char p2,
                           const unsigned char* data, unsigned int len, std::vector<unsigned char>& out);
  unsigned int RSAExportSessionKey(unsigned short app, unsigned short con, unsigned int alg,
                                   const Struct_RSAPUBLICKEYBLOB* pub, unsigned short* keyId,
                                   std::vector<unsigned char>& out);
  unsigned int RSAExportSessionKeyEx(unsigned short app, unsigned short con, unsigned short keyId,
                                     const Struct_RSAPUBLICKEYBLOB* pub, std::vector<unsigned char>& out);
  unsigned int RSAVerify(unsigned char p1, unsigned char p2, const Struct_RSAPUBLICKEYBLOB* pub,
                         const unsigned char* data, unsigned int len, const unsigned char* sig,
                         unsigned int sigLen);
  unsigned int ExtRSAPubKeyOperation(const Struct_RSAPUBLICKEYBLOB* pub, const unsigned char* data,
                                     unsigned int len, std::vector<unsigned char>& out);

  // ---- ECC
  // Ends by clearing the application's security state (ClearSecureState) after a success.
  unsigned int GenECCKeyPair(unsigned short app, unsigned short con, unsigned int bits,
                             Struct_ECCPUBLICKEYBLOB* pub);
  unsigned int ImportECCKeyPair(unsigned short app, unsigned short con, const Struct_ENVELOPEDKEYBLOB* blob);
  // p1 1: the signer ID (id, idLen) is sent before the data; otherwise the data is the hash.
  unsigned int ECCSignData(unsigned short app, unsigned short con, unsigned char p1, const unsigned char* id,
                           unsigned int idLen, const unsigned char* data, unsigned int len,
                           Struct_ECCSIGNATUREBLOB* sig);
  unsigned int ECCVerify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* data, unsigned int len,
                         const Struct_ECCSIGNATUREBLOB* sig);
  unsigned int ECCExportSessionKey(unsigned short app, unsigned short con, const Struct_ECCPUBLICKEYBLOB* pub,
                                   unsigned int alg, unsigned short* keyId, std::vector<unsigned char>& cipher);
  unsigned int ECCExportSessionKeyEx(unsigned short app, unsigned short con, const Struct_ECCPUBLICKEYBLOB* pub,
                                     unsigned short keyId, std::vector<unsigned char>& cipher);
  unsigned int ExtECCEncrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* data, unsigned int len,
                             std::vector<unsigned char>& cipher);
  // cipher holds cipher->CipherLen bytes after its fixed part.
  unsigned int ExtECCDecrypt(const Struct_ECCPRIVATEKEYBLOB* prv, const Struct_ECCCIPHERBLOB* cipher,
                             std::vector<unsigned char>& out);
  unsigned int ECCDecrypt(unsigned short app, unsigned short con, const Struct_ECCCIPHERBLOB* cipher,
                          std::vector<unsigned char>& out);
  unsigned int ExtECCSign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* data, unsigned int len,
                          Struct_ECCSIGNATUREBLOB* sig);
  // Sponsor, step 1: the temporary public key and the agreement handle.
  unsigned int GenerateAgreementDataWithECC(unsigned short app, unsigned short con, unsigned int alg,
                                            const unsigned char* id, unsigned int idLen,
                                            Struct_ECCPUBLICKEYBLOB* tempPub, unsigned int* handle);
  // Responder: the own temporary public key and the new session key's ID.
  unsigned int GenerateAgreementDataAndKeyWithECC(unsigned short app, unsigned short con, unsigned int alg,
                                                  const Struct_ECCPUBLICKEYBLOB* sponsorPub,
                                                  const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
                                                  const unsigned char* id, unsigned int idLen,
                                                  const unsigned char* sponsorId, unsigned int sponsorIdLen,
                                                  Struct_ECCPUBLICKEYBLOB* tempPub, unsigned short* keyId);
  // Sponsor, step 2: the new session key's ID (4 bytes on the wire).
  unsigned int GenerateAgreementKeyWithECC(unsigned short app, unsigned short con, unsigned int handle,
                                           const Struct_ECCPUBLICKEYBLOB* responderPub,
                                           const Struct_ECCPUBLICKEYBLOB* responderTempPub,
                                           const unsigned char* responderId, unsigned int responderIdLen,
                                           unsigned int* keyId);
  // signFlag non-zero: the signature key; zero: the exchange key. The key's wire form, appended.
  unsigned int ExportPublicKey(unsigned short app, unsigned short con, unsigned int signFlag,
                               std::vector<unsigned char>& out);

  // ---- Session keys
  unsigned int ImportSessionKeyRSA(unsigned short app, unsigned short con, unsigned int alg,
                                   const unsigned char* wrapped, unsigned int len, unsigned short* keyId);
  unsigned int ImportSessionKeyECC(unsigned short app, unsigned short con, unsigned int alg,
                                   const Struct_ECCCIPHERBLOB* cipher, unsigned short* keyId);
  unsigned int ImportSessionKey(unsigned int alg, const unsigned char* key, unsigned int len,
                                unsigned short* keyId);
  unsigned int EncryptInit(unsigned short app, unsigned short con, unsigned short keyId, unsigned int alg,
                           const Struct_BLOCKCIPHERPARAM* param);
  unsigned int DecryptInit(unsigned short app, unsigned short con, unsigned short keyId, unsigned int alg,
                           const Struct_BLOCKCIPHERPARAM* param);
  unsigned int MacInit(unsigned short app, unsigned short con, unsigned short keyId, unsigned int alg,
                       const Struct_BLOCKCIPHERPARAM* param);
  // data may be null when len is 0.
  unsigned int Encrypt(unsigned short app, unsigned short con, unsigned short keyId, const unsigned char* data,
                       unsigned int len, std::vector<unsigned char>& out);
  unsigned int EncryptUpdate(unsigned short app, unsigned short con, unsigned short keyId,
                             const unsigned char* data, unsigned int len, std::vector<unsigned char>& out);
  unsigned int EncryptFinal(unsigned short app, unsigned short con, unsigned short keyId,
                            const unsigned char* data, unsigned int len, std::vector<unsigned char>& out);
  unsigned int Decrypt(unsigned short app, unsigned short con, unsigned short keyId, const unsigned char* data,
                       unsigned int len, std::vector<unsigned char>& out);
  unsigned int DecryptUpdate(unsigned short app, unsigned short con, unsigned short keyId,
                             const unsigned char* data, unsigned int len, std::vector<unsigned char>& out);
  unsigned int DecryptFinal(unsigned short app, unsigned short con, unsigned short keyId,
                            const unsigned char* data, unsigned int len, std::vector<unsigned char>& out);
  unsigned int Mac(unsigned short app, unsigned short con, unsigned short keyId, const unsigned char* data,
                   unsigned int len, std::vector<unsigned char>& out);
  unsigned int MacUpdate(unsigned short app, unsigned short con, unsigned short keyId, const unsigned char* data,
                         unsigned int len);
  unsigned int MacFinal(unsigned short app, unsigned short con, unsigned short keyId, const unsigned char* data,
                        unsigned int len, std::vector<unsigned char>& out);
  unsigned int DestroySessionKey(unsigned short app, unsigned short con, unsigned short keyId);
  unsigned int DestroySessionKey(unsigned short keyId);

  // ---- Digests on the key (alg: 1 SM3, 2 SHA-1, 4 SHA-256). With a public key the digest
  // starts with Z over the key and the ID.
  unsigned int DigestInit(unsigned int alg, const unsigned char* id, unsigned int idLen,
                          const Struct_ECCPUBLICKEYBLOB* pub);
  unsigned int Digest(const unsigned char* data, unsigned int len, std::vector<unsigned char>& out);
  unsigned int DigestUpdate(const unsigned char* data, unsigned int len);
  unsigned int DigestFinal(const unsigned char* data, unsigned int len, std::vector<unsigned char>& out);

 private:
  unsigned int GetChallenge(std::vector<unsigned char>& challenge);
  unsigned int SendProtected(unsigned char ins, unsigned char p2, unsigned short app, const char* keyText,
                             const char* newPin, unsigned int* left, unsigned int pinTypeForInfo,
                             bool lockedWhenZero);
  unsigned int CipherInit(unsigned char ins, unsigned short app, unsigned short con, unsigned short keyId,
                          unsigned int alg, const Struct_BLOCKCIPHERPARAM* param);
  unsigned int CipherData(unsigned char ins, bool withLe, unsigned short app, unsigned short con,
                          unsigned short keyId, const unsigned char* data, unsigned int len,
                          std::vector<unsigned char>* out);
  unsigned int NameListOut(const std::vector<unsigned char>& cmd, char* names, unsigned int* size);

  CUKeyMass2* m_pUKey;
};
