// A family-2 container: the key keeps the keys and certificates; the object keeps the
// container identifier the key gave on opening, the container information, and one object
// per key and certificate found or made (each slot holds one reference to its object).
#pragma once

#include <cstdint>
#include <vector>

#include "CApduMgrMass2.h"
#include "CObjectContainerBase.h"

class CApplicationMass2;
class CObjectKeyPubECCBase;
class CObjectKeyPubRSABase;

class CObjectContainerMass2 : public CObjectContainerBase {
 public:
  // Slots, in order.
  enum Slot {
    kEccPrvExch,
    kEccPrvSign,
    kRsaPrvExch,
    kRsaPrvSign,
    kRsaPubExch,
    kRsaPubSign,
    kEccPubExch,
    kEccPubSign,
    kCertExch,
    kCertSign,
    kCertOther,
    kSlotCount
  };

  // With its container behaviour (BehavorConMass2).
  explicit CObjectContainerMass2(CApplicationMass2* app);
  ~CObjectContainerMass2() override;

  CBaseObjAppBase* getContainerPubKey(unsigned int index) const override;
  CBaseObjAppBase* getContainerPrvKey(unsigned int index) const override;
  CObjectCertificateBase* getContainerCert(unsigned int index) const override;
  // Asks the key (GetContainerInfo): the first byte of the container information.
  unsigned int GetContainerType(unsigned int* type) override;

  // Container information, certificates, then the key objects (see the .cpp). Everything is
  // read from the key before any slot changes: afterwards the slots hold exactly what the key
  // holds; a failure leaves them as they were.
  unsigned int Open() override;
  void Close() override;
  // For a container opened again: asks the key for its identifier anew (another process may
  // have deleted and made it again) and loads it again (Open), so that what changed on the
  // key since the last open shows.
  unsigned int Reload();
  // The key's node is still there; SAR_FAIL once it has been pulled out.
  unsigned int CheckKeyPresent() const override;

  CApplicationMass2* GetAppMass2() const { return m_pAppMass2; }
  unsigned short GetContainerId() const { return m_containerId; }
  void SetContainerId(unsigned short id) { m_containerId = id; }
  const Struct_cosCONTAINERINFO& GetInfo() const { return m_info; }

  // Puts object (which brings one reference) into a slot, releasing what the slot held.
  void SetSlot(Slot slot, CBaseObjAppBase* object);
  CBaseObjAppBase* GetSlot(Slot slot) const;

  // Loads one key pair from the key: the private-key object, then the public-key object from
  // the key's export of the public key.
  unsigned int LoadPair(bool sign, bool rsa);
  // The public-key object of a pair the key does not hold, from the subject public key of its
  // certificate (RSA, or SM2/EC with a 256-bit uncompressed point). A certificate without a
  // usable key gives no object and no error: the certificate itself still loads.
  void LoadPublicKeyFromCert(bool sign, const std::vector<unsigned char>& cert);

 private:
  // The public key of one pair as the key exports it, checked and converted.
  struct PairKey {
    bool rsa = false;
    Struct_RSAPUBLICKEYBLOB rsaBlob{};
    Struct_ECCPUBLICKEYBLOB eccBlob{};
  };
  unsigned int ReadPair(bool sign, bool rsa, PairKey* key);
  // The pair's private- and public-key objects into their slots.
  void PutPair(bool sign, const PairKey& key);

  CApplicationMass2* m_pAppMass2;
  // Handles, not pointers: an object released elsewhere (the application's close) is then
  // simply not found.
  uint32_t m_slots[kSlotCount] = {};
  unsigned short m_containerId = 0;
  Struct_cosCONTAINERINFO m_info{};
};

// Wire forms of public keys as the family-2 key sends them: bits (4, big-endian), then the
// RSA modulus (bits / 8) and exponent (4), or the ECC X and Y (bits / 8 each). False on a
// reply that does not hold a whole key.
bool ParseRsaPubWire(const std::vector<unsigned char>& wire, Struct_RSAPUBLICKEYBLOB* pub);
bool ParseEccPubWire(const std::vector<unsigned char>& wire, Struct_ECCPUBLICKEYBLOB* pub);
