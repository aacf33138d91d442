// The application object: one SKF application on a key. It keeps the application's identity
// on the device (in the family classes), its PIN security state and its lock, and hands the
// family-specific work to its PIN, file and application behaviours.
//
// Lifecycle: created by the device's application factory (count 0, not named), named and
// opened by CMgrDevice::OpenApp, open while it has references; the last Release runs Close,
// which deletes the application lock and releases the containers and the other stored
// objects of the application.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CBaseObject.h"
#include "IBehavorApp.h"
#include "IBehavorAppFile.h"
#include "IBehavorAppPIN.h"
#include "IUKeyApplication.h"
#include "skf.h"

class CUKeyBase;
class Pkcs_UserMutex;

class CApplicationBase : public CBaseObject, public IUKeyApplication {
 public:
  ~CApplicationBase() override;
  CApplicationBase(const CApplicationBase&) = delete;
  CApplicationBase& operator=(const CApplicationBase&) = delete;

  // Locks the device (same retries), then the application's own lock; the error of either
  // is returned with nothing held. Before Open (and after Close) there is no application
  // lock: only the device is locked.
  uint32_t lock(unsigned long retries) override;
  // Releases the application's lock, then the device's; 0.
  uint32_t unlock() override;
  // Runs Close.
  void FinalDestruct() override;

  // The device object the application lives on; null once that device has ended (an
  // application opened more than once outlives its device's release of it).
  CUKeyBase* GetUKey() const override;
  // The handle of the application's device (also after the device has ended).
  void* GetUKeyHandle() const { return HandleFromSafeHandle(m_devHandle); }
  // Creates the objects stored in the application. Base: 0.
  virtual unsigned int LoadObj();
  // Finds the application on the device. Base: 0.
  virtual unsigned int LoadAppInfo();
  virtual const char* GetAppName() const;
  virtual void SetAppName(const char* name);
  // Runs after a successful Open (CMgrDevice::OpenApp, under the device lock). Base: 0.
  virtual unsigned int OnOpen();
  // Whether a user PIN given to VerifyPIN must be 6 to 16 bytes long. Base: true; a family
  // whose PINs are file passwords takes any length up to 127 bytes.
  virtual bool PinLengthRule() const { return true; }

  // LoadAppInfo, LoadObj (the first failure is returned), then the application lock. Only
  // an application that has been opened is found by name.
  unsigned int Open();
  bool IsOpen() const { return m_bOpen.load(); }
  // Deletes the application lock, releases once every container of the application, then
  // once every other stored object of the application still alive.
  void Close();

  // The device name without '\', '#', '?', '{', '}', '.', '&', then the application name,
  // upper-cased, every '\' and '/' replaced by '$'.
  static std::string MakeLockName(const std::string& devName, const std::string& appName);

  // The application object with that handle, or null.
  static CApplicationBase* FindAppByhApp(const void* hApp);
  // The first application of the device with handle hDev whose name equals name (case
  // ignored), or null.
  static CApplicationBase* FindAppByAppName(const void* hDev, const char* name);
  // The same with a reference added under the registry lock (the caller owns it).
  static CApplicationBase* FindAppByAppNameAddRef(const void* hDev, const char* name);

  // Security state: 0 after creation and after ClearSecureState, 1 after a user-PIN
  // verification.
  unsigned char GetSecStateVar() const { return m_secState.load(); }
  void SetSecStateVar(unsigned char state) { m_secState.store(state); }

  // PIN behaviour. PerformVerifyPIN sets the security state to 1 when a user-PIN
  // verification succeeds; PerformClearSecureState sets it to 0 on success.
  unsigned int PerformChangePIN(unsigned int type, const char* oldPin, const char* newPin,
                                unsigned int* retry);
  unsigned int PerformUnBlockPIN(const char* adminPin, const char* newUserPin,
                                 unsigned int* retry);
  unsigned int PerformGetPINInfo(unsigned int type, unsigned int* maxRetry,
                                 unsigned int* remainRetry, char* defaultPin);
  unsigned int PerformVerifyPIN(unsigned int type, const char* pin, unsigned int* retry);
  unsigned int PerformClearSecureState();

  // File behaviour.
  unsigned int PerformFileEnum(char* names, unsigned int* len);
  unsigned int PerformFileCreate(const char* name, unsigned int size, unsigned int readRights,
                                 unsigned int writeRights);
  unsigned int PerformFileDelete(const char* name);
  unsigned int PerformFileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr);
  unsigned int PerformFileRead(const char* name, unsigned int offset, unsigned int len,
                               unsigned char* out, unsigned int* outLen);
  unsigned int PerformFileWrite(const char* name, unsigned int offset, const unsigned char* data,
                                unsigned int len);

  // Application behaviour.
  unsigned int PerformGetDeviceRight();
  unsigned int PerformContainerCreate(const char* name);
  unsigned int PerformContainerDelete(const char* name);
  unsigned int PerformContainerEnum(char* names, unsigned int* len);
  unsigned int PerformContainerOpen(const char* name, void** phContainer, char created);
  unsigned int PerformContainerClose(void* hContainer);

  IBehavorAppPIN* GetPINBehavor() const { return m_pBehavorPIN.get(); }
  IBehavorAppFile* GetFileBehavor() const { return m_pBehavorFile.get(); }
  IBehavorApp* GetAppBehavor() const { return m_pBehavorApp.get(); }
  // The lock name Open made (empty before Open).
  std::string GetLockName() const;

 protected:
  explicit CApplicationBase(CUKeyBase* ukey);
  // Installed once by the family's factory right after construction.
  void SetBehavors(std::unique_ptr<IBehavorAppPIN> pin, std::unique_ptr<IBehavorAppFile> file,
                   std::unique_ptr<IBehavorApp> app);

 private:
  IBehavorAppPIN& PIN() const;
  IBehavorAppFile& File() const;
  IBehavorApp& App() const;

  std::atomic<Pkcs_UserMutex*> m_pLock{nullptr};
  std::unique_ptr<IBehavorAppPIN> m_pBehavorPIN;
  std::unique_ptr<IBehavorAppFile> m_pBehavorFile;
  std::unique_ptr<IBehavorApp> m_pBehavorApp;
  std::atomic<unsigned char> m_secState{0};
  std::atomic<bool> m_bOpen{false};
  CUKeyBase* m_pUKey;
  uint32_t m_devHandle;
  std::string m_appName;
  std::string m_lockName;
};
