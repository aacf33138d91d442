// The family-0 PCIe card, reached through a slot number in its name ("...SLOT<n>" or
// "...SPCIE<n>").
#pragma once

#include <string>
#include <vector>

#include "CUKeyMass0Base.h"

class CUKeyMass0VOKSlot : public CUKeyMass0VOKBase {
 public:
  // pathKey: "SPCIE" or "SLOT", the word that precedes the slot number in the name.
  explicit CUKeyMass0VOKSlot(const char* pathKey) : m_pathKey(pathKey) {}

  virtual const char* GetPathKeyStr() const { return m_pathKey.c_str(); }
  // The decimal number after the path key in the name (case ignored); 0 without one.
  virtual int GetSlotID() const;

  // The APDU 80 B2 00 00 02 02 00: status 9000 keeps the response as the property record,
  // another status word is mapped by CHelpUtil::CMDToSAR.
  unsigned int GetProperty() override;
  // Hardware 1.0, firmware 2.0.
  unsigned int MakeVersion() override;
  // The text at byte 8 of the property record when it starts printable, else
  // "no initial serial number".
  std::string GetSerailNumber() const override;

 private:
  std::string m_pathKey;
};
