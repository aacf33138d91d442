// A family-3 container: one PKCS#12 file. Nothing of the file is shown before its password
// is given: the application tells the container of every user-PIN verification (IVerifyPIN),
// and a password that decrypts the file brings its key pair (RSA or SM2), the certificate of
// that key (the signature certificate) and its first other certificate (the CA certificate)
// into memory. The one key pair serves both key indexes: a PKCS#12 file holds one key, used
// for signing and for decryption. Clearing the security state (IClearSecureState) and closing
// let go of them; the private-key objects wipe the key as they end. The file is never written.
#pragma once

#include <cstdint>
#include <string>

#include "CObjectContainerBase.h"
#include "IAppNotify.h"
#include "qk_crypto.h"

class CApplicationMass3;

class CObjectContainerMass3 : public CObjectContainerBase, public IVerifyPIN, public IClearSecureState {
 public:
  enum Slot { kPrv, kPub, kCertSign, kCertCa, kSlotCount };

  // With its container behaviour (BehavorConMass3), registered with the application for
  // PIN notification.
  CObjectContainerMass3(CApplicationMass3* app, const std::string& name, const std::string& path);
  ~CObjectContainerMass3() override;

  // Decrypts the file with the password: 0 when it opens (the keys and certificates replace
  // what the container held); else the container keeps what it held and the answer is
  // SAR_PIN_INCORRECT (the password does not open the file), SAR_READFILEERR (the file cannot
  // be read) or SAR_INDATAERR (no PKCS#12 file that can be read). The administrator PIN
  // opens nothing (SAR_NOTSUPPORTYETERR).
  unsigned int VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) override;
  // Lets go of the keys and certificates; 0.
  unsigned int ClearSecureState() override;

  CBaseObjAppBase* getContainerPubKey(unsigned int index) const override;
  CBaseObjAppBase* getContainerPrvKey(unsigned int index) const override;
  // 1: the certificate of the key; 0: none; any other index: the CA certificate.
  CObjectCertificateBase* getContainerCert(unsigned int index) const override;
  // 1 RSA, 2 SM2, 0 before the password or for a file without such a key.
  unsigned int GetContainerType(unsigned int* type) override;

  // Nothing to load: the keys come with the password.
  unsigned int Open() override { return 0; }
  void Close() override;

  // Whether a password has opened the file (and nothing has cleared it since).
  bool IsUnlocked() const { return m_unlocked; }
  const std::string& GetPath() const { return m_path; }
  CApplicationMass3* GetAppMass3() const { return m_pAppMass3; }
  CBaseObjAppBase* GetSlot(Slot slot) const;

 private:
  void SetSlot(Slot slot, CBaseObjAppBase* object);
  void Install(alg::Pkcs12Contents& contents);

  CApplicationMass3* m_pAppMass3;
  std::string m_path;
  // Handles, not pointers: an object released elsewhere (the application's close) is then
  // simply not found.
  uint32_t m_slots[kSlotCount] = {};
  unsigned int m_type = 0;
  bool m_unlocked = false;
};
