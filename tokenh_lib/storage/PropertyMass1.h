// Where a family-1 stored object lives on the key: its slot in the object index of its kind
// (4: containers, keys and certificates; 5: data files) of its application.
//
// A stored object moves: a changed object is written whole into a free slot first (pending
// slot) and takes that slot over when the index commits it, so that a key pulled out in the
// middle leaves either the old or the new object on the key.
#pragma once

#include <cstdint>

class CApplicationMass1;
class CPkcsBase;
class CUKeyBase;

class PropertyBase {
 public:
  virtual ~PropertyBase() = default;
};

class PropertyMass1 : public PropertyBase {
 public:
  static constexpr unsigned char kNoSlot = 255;
  static constexpr unsigned char kKindObject = 4;
  static constexpr unsigned char kKindFile = 5;

  PropertyMass1(CApplicationMass1* app, unsigned char kind) : m_pApp(app), m_kind(kind) {}

  CApplicationMass1* GetApp() const { return m_pApp; }
  CUKeyBase* GetUKey() const;
  unsigned char GetKind() const { return m_kind; }

  // The slot the index gives the object (kNoSlot: not stored yet).
  unsigned char GetSlot() const { return m_slot; }
  void SetSlot(unsigned char slot) { m_slot = slot; }
  // The slot being written by a save that has not been committed (kNoSlot: none).
  unsigned char GetPendingSlot() const { return m_pending; }
  void SetPendingSlot(unsigned char slot) { m_pending = slot; }

  // The file of piece sub (0 attributes, 1 value) of the committed slot, or of another slot.
  unsigned short GetObjectFileID(unsigned char sub) const;
  unsigned short GetObjectFileID(unsigned char slot, unsigned char sub) const;

 private:
  CApplicationMass1* m_pApp;
  unsigned char m_kind;
  unsigned char m_slot = kNoSlot;
  unsigned char m_pending = kNoSlot;
};

// The property of a family-1 stored object (null for any other object).
PropertyMass1* PropertyOfMass1(const CPkcsBase* object);
