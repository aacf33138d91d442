// The device object: one connected key. It picks its family from its name, owns the
// family's transmitter, APDU sender, device behaviour and factories, keeps the device lock,
// the label, the serial number and the version, and performs the device-level operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ApduContext.h"
#include "CApduTransmitBase.h"
#include "CBaseObject.h"
#include "FactoryUKeyBase.h"
#include "IBehavorTransmit.h"
#include "IBehavorUKey.h"
#include "skf.h"

class Pkcs_UserMutex;

class CUKeyBase : public CBaseObject, public ApduContext {
 public:
  ~CUKeyBase() override;
  CUKeyBase(const CUKeyBase&) = delete;
  CUKeyBase& operator=(const CUKeyBase&) = delete;

  // A new device object of the family the name designates (registered, count 0, not
  // connected), built by the installed family table; null with getResultCode() =
  // SAR_NOTSUPPORTYETERR when no family matches or no table is installed.
  static CUKeyBase* createInstance(const char* name);
  // The family table sees every family's parts, so it lives above this layer
  // (FactoryUKey::createInstance1) and installs itself here.
  using FamilyTable = CUKeyBase* (*)(const char* name);
  static void SetFamilyTable(FamilyTable table);
  // The first connected device object whose name equals name (case ignored), or null.
  static CUKeyBase* getInstance(const char* name);
  // The same with a reference added under the registry lock (the caller owns it).
  static CUKeyBase* getInstanceAddRef(const char* name);
  // The device object with that handle, or null.
  static CUKeyBase* getInstance(void* handle);
  // "Quirno_" + the name in lower case, every '\' and '/' replaced by '$'.
  static std::string MakeLockName(const std::string& devName);

  // The device lock (recursive per thread, shared between processes). lock gives the
  // lock's error when it cannot be had (SAR_FAIL while the device is not connected);
  // unlock by a thread that does not hold it answers 0 and changes nothing.
  uint32_t lock(unsigned long retries) override;
  uint32_t unlock() override;
  // Runs DisConnect.
  void FinalDestruct() override;

  virtual CApduTransmitBase* GetApduTransmit();
  virtual FactoryKeySymmBase* GetFactoryKeySymm();
  virtual FactoryHashBase* GetFactoryHash();
  virtual FactoryUKeyBase* GetFactoryUKey();
  // ApduContext: PerformTransmit(cmd, *cmdLen, resp, respLen); a null cmdLen gives
  // SAR_INVALIDPARAMERR.
  unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                        unsigned int* respLen) override;

  // Family hooks, run by Connect in this order (ConnectDevice, checkdev, GetProperty,
  // MakeVersion, LoadDeviceInfo) and by DisConnect (DisConnectDevice). Base: 0.
  virtual unsigned int checkdev();
  virtual unsigned int GetProperty();
  virtual unsigned int ConnectDevice();
  virtual unsigned int DisConnectDevice();
  virtual unsigned int LoadDeviceInfo(std::vector<unsigned char>& label);
  virtual std::string GetSerailNumber() const;
  virtual unsigned int MakeVersion();

  // Takes the device lock, runs the connect hooks and keeps the lock object on success.
  // 0 or the failing step's code; on failure no lock is left behind.
  unsigned int Connect();
  // Releases the device's applications, runs DisConnectDevice and deletes the lock.
  void DisConnect();
  // Releases once every application object of this device.
  void ReleaseAll();
  bool IsConnected() const { return m_bConnected.load(); }

  // Sends raw bytes through the transmitter into a 65536-byte buffer. respLen null:
  // SAR_INVALIDPARAMERR. resp null: only the length is stored. *respLen smaller than the
  // response: SAR_BUFFER_TOO_SMALL with the length needed stored. Else the response is
  // copied and its length stored.
  unsigned int PerformTransmit(const unsigned char* cmd, unsigned int cmdLen, unsigned char* resp,
                               unsigned int* respLen);
  // Through the APDU sender (status processing included).
  unsigned int Transmit_Apdu(const std::vector<unsigned char>& apdu);
  unsigned int Transmit_Apdu(const std::vector<unsigned char>& apdu,
                             std::vector<unsigned char>& response);

  // Forwarders to the device behaviour.
  unsigned int PerformGenRandom(int len, std::vector<unsigned char>& out);
  unsigned int PerformWriteLabel(const char* label);
  unsigned int PerformGetDeviceInfo(Struct_DEVINFO* info);
  unsigned int PerformDevAuth(const unsigned char* data, unsigned int len);
  unsigned int PerformChangeDevAuthKey(const unsigned char* key, unsigned int len);
  unsigned int PerformCreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                                const char* userPin, unsigned int userRetry,
                                unsigned int createRight);
  unsigned int PerformEnumApp(char* names, unsigned int* len);
  unsigned int PerformDeleteApp(const char* name);
  unsigned int PerformEnc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out);
  unsigned int PerformDec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out);
  unsigned int PerformEnc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out);
  unsigned int PerformDec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out);
  unsigned int PerformProProcessing1(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* id,
                                     unsigned int idLen, std::vector<unsigned char>& out);
  unsigned int PerformInitDev(const char* arg);
  unsigned int PerformSM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in,
                                  int len, Struct_ECCCIPHERBLOB* out);
  unsigned int PerformSM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* prv, Struct_ECCCIPHERBLOB* in,
                                  unsigned char* out);
  unsigned int PerformSM2_Sign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* in,
                               int len, Struct_ECCSIGNATUREBLOB* sig);
  unsigned int PerformSM2_Verify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in,
                                 int len, Struct_ECCSIGNATUREBLOB* sig);
  unsigned int PerformECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                                  Struct_ECCPRIVATEKEYBLOB* prv);
  unsigned int PerformRSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                                     Struct_RSAPRIVATEKEYBLOB* prv);
  // One 16-byte SM4 block in ECB mode under a 16-byte key, computed here (no device traffic).
  unsigned int PerformSM4_ECB(bool encrypt, const unsigned char* key, const unsigned char* in,
                              unsigned char* out);

  // Appends the label to out.
  void GetLabel(std::vector<unsigned char>& out) const;
  const char* getDevName() const { return m_devName.c_str(); }
  // Hardware major, minor, firmware major, minor.
  const unsigned char* GetVersion() const { return m_version; }
  void SetVersion(unsigned char hwMajor, unsigned char hwMinor, unsigned char fwMajor,
                  unsigned char fwMinor);

  IBehavorTransmit* GetTransmit() const { return m_pTransmit.get(); }
  IBehavorUKey* GetBehavor() const { return m_pBehavor.get(); }

  // The parts of a device, installed once by the family factory right after construction.
  struct Parts {
    std::unique_ptr<IBehavorTransmit> transmit;
    std::unique_ptr<IBehavorUKey> behavor;
    std::unique_ptr<FactoryKeySymmBase> keySymm;
    std::unique_ptr<FactoryHashBase> hash;
    std::unique_ptr<FactoryUKeyBase> ukeyFactory;
    std::unique_ptr<CApduTransmitBase> apduTransmit;
  };
  void Install(Parts parts);
  void SetDevName(const std::string& name) { m_devName = name; }

 protected:
  CUKeyBase();

 private:
  IBehavorUKey& Behavor() const;

  std::unique_ptr<IBehavorTransmit> m_pTransmit;
  std::unique_ptr<IBehavorUKey> m_pBehavor;
  std::unique_ptr<FactoryKeySymmBase> m_pFactoryKeySymm;
  std::unique_ptr<FactoryHashBase> m_pFactoryHash;
  std::unique_ptr<FactoryUKeyBase> m_pFactoryUKey;
  std::unique_ptr<CApduTransmitBase> m_pApduTransmit;
  unsigned char m_version[4] = {0, 0, 0, 0};
  std::vector<unsigned char> m_label;
  // Set by a successful Connect, before the handle is handed out; deleted by DisConnect.
  std::atomic<Pkcs_UserMutex*> m_pLock{nullptr};
  std::atomic<bool> m_bConnected{false};
  std::string m_devName;
};
