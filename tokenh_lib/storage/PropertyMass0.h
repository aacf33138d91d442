// Where a family-0 stored object lives on the key: its slot in the application's object
// index (0x4E02, 18-byte entries) and its entry there.
//
// A save never overwrites a file the index points at: the attribute and value files are
// written under fresh file identifiers (pending), and rewriting the object's 18-byte entry
// commits them; the files of the previous version are deleted afterwards. A key pulled out at
// any point leaves the old object or the new one.
#pragma once

#include <array>
#include <cstdint>

#include "PropertyMass1.h"

class CApplicationMass0Base;
class CPkcsBase;
class CUKeyBase;

class PropertyMass0 : public PropertyBase {
 public:
  static constexpr unsigned char kNoSlot = 255;
  static constexpr unsigned int kEntrySize = 18;
  using Entry = std::array<unsigned char, kEntrySize>;

  // Entry kinds (byte 0).
  static constexpr unsigned char kContainer = 0;
  static constexpr unsigned char kCertificate = 1;
  static constexpr unsigned char kRsaPub = 2;
  static constexpr unsigned char kRsaPrv = 3;
  static constexpr unsigned char kEccPub = 18;
  static constexpr unsigned char kEccPrv = 19;

  PropertyMass0(CApplicationMass0Base* app, unsigned char kind);

  CApplicationMass0Base* GetApp() const { return m_pApp; }
  CUKeyBase* GetUKey() const;
  unsigned char GetKind() const { return m_entry[0]; }

  unsigned char GetSlot() const { return m_slot; }
  void SetSlot(unsigned char slot) { m_slot = slot; }

  // The entry as the index holds it (after a commit or a load).
  const Entry& GetEntry() const { return m_entry; }
  void SetEntry(const Entry& entry) { m_entry = entry; }

  unsigned short GetAttrFileID() const { return Get16(m_entry, 6); }
  unsigned short GetValueFileID() const { return Get16(m_entry, 8); }
  unsigned short GetAttrLen() const { return Get16(m_entry, 10); }
  uint32_t GetKeyBytes() const;

  // Files written by a save not committed yet (0: none), with the attribute record length.
  unsigned short GetPendingAttr() const { return m_pendingAttr; }
  unsigned short GetPendingAttrLen() const { return m_pendingAttrLen; }
  void SetPendingAttr(unsigned short fid, unsigned short len) {
    m_pendingAttr = fid;
    m_pendingAttrLen = len;
  }
  unsigned short GetPendingValue() const { return m_pendingValue; }
  void SetPendingValue(unsigned short fid) { m_pendingValue = fid; }
  // The key length in bytes for the entry's bytes 14..17 (RSA keys).
  void SetPendingKeyBytes(uint32_t n) { m_pendingKeyBytes = n; }
  uint32_t GetPendingKeyBytes() const { return m_pendingKeyBytes; }

  // The entry the next commit writes: the committed one with the pending files in.
  Entry NextEntry() const;

  static unsigned short Get16(const Entry& e, unsigned int at) {
    return static_cast<unsigned short>(e[at] | (e[at + 1] << 8));
  }
  static void Put16(Entry& e, unsigned int at, unsigned int v) {
    e[at] = static_cast<unsigned char>(v);
    e[at + 1] = static_cast<unsigned char>(v >> 8);
  }

 private:
  CApplicationMass0Base* m_pApp;
  unsigned char m_slot = kNoSlot;
  Entry m_entry{};
  unsigned short m_pendingAttr = 0;
  unsigned short m_pendingAttrLen = 0;
  unsigned short m_pendingValue = 0;
  uint32_t m_pendingKeyBytes = 0;
};

// The property of a family-0 stored object (null for any other object).
PropertyMass0* PropertyOfMass0(const CPkcsBase* object);
