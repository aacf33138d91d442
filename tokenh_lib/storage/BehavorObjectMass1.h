// Family-1 storage behaviours: each object keeps its attribute record (piece 0) and its value
// (piece 1) as stored files of its slot, and its type code in the index of its kind.
//
// Saving never overwrites what the index points at: SaveAttr and SaveValue write the pieces
// into the object's pending slot (a free slot reserved on first use), and SaveIndexFile
// commits it: one index write puts the type code into the pending slot and frees the old
// slot; the old slot's files are then deleted. A key pulled out at any point leaves the old
// object or the new one, and a free slot's files are never read.
#pragma once

#include <memory>
#include <vector>

#include "IObjectStorage.h"

class CPkcsBase;
class CPkcsStorage;
class CApplicationMass1;

namespace mass1_storage {

// The access bytes (read, write) of an object's piece: data files use their rights; other
// objects are read by anyone and written by anyone, or only by the user when private.
void AccessOf(const CPkcsBase* object, unsigned char sub, unsigned char* read, unsigned char* write);
// Reserves a free slot as the object's pending slot when it has none.
unsigned int EnsurePendingSlot(CPkcsBase* object);
// Deletes the pending slot's files and lets the slot go (a save that did not commit).
void DropPendingSlot(CPkcsBase* object);
// After a committed index write: the pending slot becomes the slot, the old slot's files
// are deleted.
void FinishCommit(CPkcsBase* object);
// Saves the object whole (BehavorObjectSave) and commits it; a save that fails before its
// commit drops its pending slot, so the object stays as the index has it.
unsigned int Save(CPkcsBase* object);
// Deletes both files of a committed slot that the index no longer holds.
void RemoveSlotFiles(CPkcsBase* object, unsigned char slot);

}  // namespace mass1_storage

class BehavorObjectLoadAttrMass1 : public IObjectLoadAttr {
 public:
  explicit BehavorObjectLoadAttrMass1(CPkcsBase* object) : m_pObject(object) {}
  unsigned int LoadAttr() override;

 private:
  CPkcsBase* m_pObject;
};

class BehavorObjectSaveAttrMass1 : public IObjectSaveAttr {
 public:
  explicit BehavorObjectSaveAttrMass1(CPkcsBase* object) : m_pObject(object) {}
  unsigned int SaveAttr() override;

 private:
  CPkcsBase* m_pObject;
};

// Deletes the attribute file of the committed slot.
class BehavorObjectDeleteAttrMass1 : public IObjectDeleteAttr {
 public:
  explicit BehavorObjectDeleteAttrMass1(CPkcsBase* object) : m_pObject(object) {}
  unsigned int DeleteAttr() override;

 private:
  CPkcsBase* m_pObject;
};

// CKA_VALUE as piece 1.
class BehavorObjectSaveValueMass1 : public IObjectSaveValue {
 public:
  explicit BehavorObjectSaveValueMass1(CPkcsBase* object) : m_pObject(object) {}
  unsigned int SaveValue() override;

 protected:
  // The stored form of the value.
  virtual unsigned int Stored(std::vector<unsigned char>& out) const;
  CPkcsBase* m_pObject;
};

// An ECC public key: bit length (4, big-endian), X and Y (each bit length / 8).
class BehavorObjectSaveValueMass1ECCPub : public BehavorObjectSaveValueMass1 {
 public:
  using BehavorObjectSaveValueMass1::BehavorObjectSaveValueMass1;

 protected:
  unsigned int Stored(std::vector<unsigned char>& out) const override;
};

// An RSA public key: bit length (4, big-endian), modulus (bit length / 8), exponent (4).
class BehavorObjectSaveValueMass1RSAPub : public BehavorObjectSaveValueMass1 {
 public:
  using BehavorObjectSaveValueMass1::BehavorObjectSaveValueMass1;

 protected:
  unsigned int Stored(std::vector<unsigned char>& out) const override;
};

// Piece 1 into CKA_VALUE.
class BehavorObjectLoadValueMass1 : public IObjectLoadValue {
 public:
  explicit BehavorObjectLoadValueMass1(CPkcsBase* object) : m_pObject(object) {}
  unsigned int LoadValue() override;

 protected:
  // Takes the stored form into the object.
  virtual unsigned int Take(const std::vector<unsigned char>& stored);
  CPkcsBase* m_pObject;
};

class BehavorObjectLoadValueMass1ECCPub : public BehavorObjectLoadValueMass1 {
 public:
  using BehavorObjectLoadValueMass1::BehavorObjectLoadValueMass1;

 protected:
  unsigned int Take(const std::vector<unsigned char>& stored) override;
};

class BehavorObjectLoadValueMass1RSAPub : public BehavorObjectLoadValueMass1 {
 public:
  using BehavorObjectLoadValueMass1::BehavorObjectLoadValueMass1;

 protected:
  unsigned int Take(const std::vector<unsigned char>& stored) override;
};

// Deletes the value file (for a private key: its key pair file) of the committed slot.
class BehavorObjectDeleteValueMass1 : public IObjectDeleteValue {
 public:
  explicit BehavorObjectDeleteValueMass1(CPkcsBase* object) : m_pObject(object) {}
  unsigned int DeleteValue() override;

 private:
  CPkcsBase* m_pObject;
};

// Commits the pending slot: type code into it and the old slot freed, in one index write.
class BehavorObjectSaveIndexFileMass1 : public IObjectSaveIndexFile {
 public:
  explicit BehavorObjectSaveIndexFileMass1(CPkcsBase* object) : m_pObject(object) {}
  unsigned int SaveIndexFile() override;

 private:
  CPkcsBase* m_pObject;
};

// Writes 0 into the committed slot's index byte.
class BehavorObjectDeleteIndexFileMass1 : public IObjectDeleteIndexFile {
 public:
  explicit BehavorObjectDeleteIndexFileMass1(CPkcsBase* object) : m_pObject(object) {}
  unsigned int DeleteIndexFile() override;

 private:
  CPkcsBase* m_pObject;
};

// Loading a data file when its application opens: its attributes only. The content is read
// when the file is read, so that a file only the user may read still shows before login.
class BehavorObjectLoadMass1File : public IObjectLoad {
 public:
  explicit BehavorObjectLoadMass1File(CPkcsBase* object) : m_pObject(object) {}
  unsigned int Load() override;

 private:
  CPkcsBase* m_pObject;
};

// The family-1 storage sets.
namespace mass1_storage {
enum class Value {
  kNone,     // no value piece (containers)
  kPlain,    // CKA_VALUE (certificates, data files)
  kEccPub,   // ECC public key
  kRsaPub,   // RSA public key
  kKeyPair,  // a key pair file on the card (private keys): deleted with the object, never read
};
std::unique_ptr<CPkcsStorage> MakeStorage(CPkcsBase* object, Value value, bool file);
}  // namespace mass1_storage

namespace mass1_storage {
// Saves several objects of one kind together: each is written into its pending slot, then
// one index write commits every one of them and frees the old slots of the saved objects and
// the slots of the dropped ones; their files are deleted afterwards. A failure before the
// index write drops the pending slots: the key keeps what it had.
unsigned int SaveTogether(CApplicationMass1* app, const std::vector<CPkcsBase*>& save,
                          const std::vector<CPkcsBase*>& drop);
}  // namespace mass1_storage
