// Family 1 application: found by name in the key's application records (6 records of 40
// bytes: name at 0..15, in-use flag at 16, application number at 17). The application lives
// in the dedicated file whose identifier is its number shifted left by 12; its stored objects
// are kept in two object indexes (kind 4: containers, keys and certificates; kind 5: data
// files) and one attribute file and one value file per object.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "CApplicationBase.h"

class ApduContext;
class CUKeyMass1;
class CBaseObjAppBase;
class CPkcsBase;

class CApplicationMass1 : public CApplicationBase {
 public:
  static constexpr unsigned int kRecordSize = 40;
  static constexpr unsigned int kRecordCount = 6;

  // With its three behaviours (BehavorAppPINMass1, BehavorAppFileMass1, BehavorAppMass1).
  explicit CApplicationMass1(CUKeyMass1* ukey);
  ~CApplicationMass1() override;

  uint32_t GetObjectType() const override { return 8; }

  // The first record in use whose name equals the application's name; none gives
  // SAR_APPLICATION_NOT_EXISTS.
  unsigned int LoadAppInfo() override;
  // Creates the objects of both indexes: containers, keys and certificates (kind 4) and data
  // files (kind 5). A slot whose object cannot be read is left out (its files stay as they
  // are); a failing index read fails the open.
  unsigned int LoadObj() override;
  // Selects the application's DF.
  unsigned int OnOpen() override;

  CUKeyMass1* GetUKeyMass1() const;
  // The device as the command set's context (null once the device has ended).
  ApduContext* Ctx() const;
  const std::vector<unsigned char>& GetAppRecord() const { return m_record; }
  unsigned char GetAppNumber() const { return m_number; }
  unsigned short GetDFID() const { return static_cast<unsigned short>(m_number << 12); }
  // Selects the application's DF; when the key answers SAR_FILE_NOT_EXIST, selects the MF
  // and tries once more.
  unsigned int SelectDF();

  // The index of a kind, whole (210 bytes).
  unsigned int GetIndexArray(std::vector<unsigned char>& out, unsigned char kind);
  // The first count free slots of the kind in ascending order, leaving out slots a save has
  // reserved and not committed yet; fewer than count (or an empty index) gives SAR_NO_ROOM.
  unsigned int GetEmptyObjIndex(std::vector<unsigned char>& out, unsigned int count, unsigned char kind);
  unsigned short GetObjectFileID(unsigned char slot, unsigned char sub, unsigned char kind) const {
    return ObjectFileID(m_number, slot, sub, kind);
  }
  // ((kind == 5 ? 0x201 : 0x101) + 3 * slot + sub) | (number << 12).
  static unsigned short ObjectFileID(unsigned char number, unsigned char slot, unsigned char sub,
                                     unsigned char kind);

  // Index changes made in one command: each (slot, type byte) of the kind. The bytes between
  // the lowest and the highest slot are written as the index holds them now, so the write
  // is one UPDATE BINARY of at most 210 bytes: it happens whole or not at all.
  unsigned int CommitIndex(unsigned char kind, const std::vector<std::pair<unsigned char, unsigned char>>& changes);

  // Slots handed out to saves that have not committed yet.
  void ReserveSlot(unsigned char kind, unsigned char slot);
  void UnreserveSlot(unsigned char kind, unsigned char slot);

  // The stored objects made for this application (kept by handle; ended ones are skipped).
  void AddObject(CBaseObjAppBase* object);
  std::vector<CBaseObjAppBase*> GetObjects() const;
  // The live stored object of the kind in that committed slot, or null.
  CBaseObjAppBase* FindBySlot(unsigned char kind, unsigned char slot) const;

 private:
  unsigned int LoadKind(unsigned char kind);

  CUKeyMass1* m_pUKeyMass1;
  std::vector<unsigned char> m_record;
  unsigned char m_number = 0;
  std::vector<uint32_t> m_objects;
  std::vector<std::pair<unsigned char, unsigned char>> m_reserved;
};
