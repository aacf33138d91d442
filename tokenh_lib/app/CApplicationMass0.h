// Family 0 application: named by a record of the application directory 0x4D00 under the MF
// (4 records of 44 bytes; record i lives in DF 0x4F02 + i), or "Default" in DF 0x4F01 without
// a record. Its stored objects are listed in the object index 0x4E02 of its DF (18-byte
// entries, PropertyMass0), each with an attribute file and possibly a value file from 0x5000.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CAppNotifyList.h"
#include "CApplicationBase.h"

class CBaseObjAppBase;
class CUKeyMass0VOKBase;

class CApplicationMass0Base : public CApplicationBase {
 public:
  static constexpr unsigned int kRecordSize = 44;
  static constexpr unsigned int kRecordCount = 4;
  static constexpr unsigned short kDefaultDF = 0x4F01;
  static constexpr unsigned short kFirstDF = 0x4F02;
  // Entries of an index this application creates (one the key holds keeps its own size).
  static constexpr unsigned int kIndexSlots = 32;

  ~CApplicationMass0Base() override;

  uint32_t GetObjectType() const override { return 8; }

  // Selects the MF; "Default" is DF 0x4F01, any other name is looked up in the directory
  // (exact comparison; none: SAR_APPLICATION_NOT_EXISTS).
  unsigned int LoadAppInfo() override;
  // Creates the objects of the index: private keys wait for the user PIN; every other
  // object is loaded, and one that cannot be is left out.
  unsigned int LoadObj() override;

  CUKeyMass0VOKBase* GetUKeyMass0() const;
  unsigned short GetDFID() const { return m_dfid; }
  // The DF name the card gives this application's DF.
  std::string DFName() const;
  // Selects the application's DF (from the MF when the card cannot reach it directly) and
  // checks that the card names it as this application's DF.
  unsigned int SelectDF();

  // The index as the key holds it (empty when the DF has none yet).
  unsigned int ReadIndex(std::vector<unsigned char>& out);
  // Writes one 18-byte entry in one command; creates the index when the DF has none.
  unsigned int WriteEntry(unsigned char slot, const unsigned char* entry);

  // 0 when a live stored object of this application has that slot, else SAR_FAIL.
  unsigned int CheckIndex(unsigned char slot) const;
  // The count lowest slots free in the index read from the key and not handed to a save
  // that has not committed yet; they are reserved until UnreserveSlot. When too few are free,
  // the entries of keys and certificates that no container record on the key names (and no
  // live object holds) are taken too. Too few: SAR_NO_ROOM.
  unsigned int GetEmptyIndex(std::vector<unsigned char>& out, unsigned int count);
  void UnreserveSlot(unsigned char slot);
  // The slots the container records of the index name (each record read from the key).
  unsigned int NamedSlots(const std::vector<unsigned char>& index, std::vector<unsigned char>& named);
  // 0 when the identifier is used by a live object, else SAR_FAIL.
  unsigned int CheckFileID(unsigned short fid) const;
  // The count lowest identifiers from 0x5000 that no entry of the key's index, no data file
  // and no uncommitted save uses; reserved until UnreserveFileID.
  unsigned int GetEmptyFileID(std::vector<unsigned short>& out, unsigned int count);
  void UnreserveFileID(unsigned short fid);
  // Identifiers the data files use (BehavorAppFileMass0 tells them).
  virtual void FileIDsInUse(std::vector<unsigned short>& out);

  // The stored objects made for this application (kept by handle; ended ones are skipped).
  void AddObject(CBaseObjAppBase* object);
  std::vector<CBaseObjAppBase*> GetObjects() const;
  CBaseObjAppBase* FindBySlot(unsigned char slot) const;

  // Containers name their keys and certificates through the slots of their records; slots
  // whose object is gone are forgotten (in memory). "Default" may also hold keys and
  // certificates written by other programs, which no container record names: each is given
  // to the container its CKA_LABEL names (compared without regard to case), in memory only -
  // certificates in the first free of the signature, exchange and CA places, keys in the
  // place their usage attributes tell (signing only: signature; decryption or unwrapping
  // only: exchange; else the first free of signature and exchange). An object whose place is
  // taken stays where it is. The next save of the container records the places.
  unsigned int ContainerAdjust();
  unsigned int ContainerEnum(char* names, unsigned int* len);

  // 0 initially and after ClearSecureState, 1 after an administrator verification, 2 after
  // a user verification.
  unsigned int GetDeviceRight() const { return m_deviceRight; }
  void SetDeviceRight(unsigned int right) { m_deviceRight = right; }
  // Loads every private-key object (after a user verification); the first failure ends it.
  // "Default" then adjusts its containers and drops the private keys none names.
  unsigned int LoadPrivateKeys();

  CAppNotifyList& VerifyList() { return m_verifyList; }
  CAppNotifyList& ClearList() { return m_clearList; }
  bool IsSlot() const { return m_slot; }

 protected:
  CApplicationMass0Base(CUKeyMass0VOKBase* ukey, bool slot);

 private:
  bool IsDefault() const;
  // Releases the keys and certificates no container names (private keys only when asked).
  void DropUnnamed(bool privateKeys);

  CUKeyMass0VOKBase* m_pUKeyMass0;
  bool m_slot;
  unsigned short m_dfid = 0;
  unsigned int m_deviceRight = 0;
  std::vector<uint32_t> m_objects;
  std::vector<unsigned char> m_reservedSlots;
  std::vector<unsigned short> m_reservedFiles;
  CAppNotifyList m_verifyList;
  CAppNotifyList m_clearList;
};

// The application of the USB key (slot false) and of the PCIe card (slot true), with its
// three behaviours (BehavorAppPINMass0, BehavorAppFileMass0, BehavorAppMass0).
class CApplicationMass0VOK : public CApplicationMass0Base {
 public:
  CApplicationMass0VOK(CUKeyMass0VOKBase* ukey, bool slot);
  ~CApplicationMass0VOK() override;
  void FileIDsInUse(std::vector<unsigned short>& out) override;
};
