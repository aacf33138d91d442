// Family-0 storage behaviours: each object keeps its attribute record in an attribute file
// and its value (if any) in a value file of its application's DF, both named by its 18-byte
// entry in the object index 0x4E02.
//
// Saving never overwrites a file the index points at: SaveAttr and SaveValue write fresh
// files (identifiers no entry uses), and SaveIndexFile commits them by rewriting the entry in
// one command; the previous version's files are deleted afterwards. A key pulled out at any
// point leaves the old object or the new one; a file no entry names is never read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "IObjectStorage.h"

class CPkcsBase;
class CPkcsStorage;

namespace mass0_storage {

enum class Value {
  kNone,     // no value file (containers)
  kPlain,    // CKA_VALUE (certificates)
  kEccPub,   // ECC public key: the public key blob as bytes
  kRsaPub,   // RSA public key: the card's RSA public-key file
  kKeyPair,  // a key file made on the card (private keys): deleted with the object, never read
};
std::unique_ptr<CPkcsStorage> MakeStorage(CPkcsBase* object, Value value);

// The second access byte of an object's files: 0x11 (the user PIN) for a private object,
// else 0x0F.
unsigned char WriteAccessOf(const CPkcsBase* object);
// Saves the object whole (BehavorObjectSave); a save that fails before its commit deletes
// the files it wrote, so the object stays as the index has it.
unsigned int Save(CPkcsBase* object);
// Deletes the files written by a save that has not committed, and lets their identifiers go.
void DropPending(CPkcsBase* object);
// A fresh file identifier of the object's application, reserved for the object's save.
unsigned int NewFileID(CPkcsBase* object, unsigned short* fid);

// The RSA public-key file of a key of 1024 or 2048 bits with its exponent (non-zero, odd);
// other sizes or exponents: SAR_KEYINFOTYPEERR.
unsigned int RsaPubFile(const unsigned char* modulus, unsigned int bits, uint32_t exponent,
                        std::vector<unsigned char>& out);
// The modulus (bits / 8 bytes), its size and the exponent from such a file.
unsigned int ParseRsaPubFile(const std::vector<unsigned char>& file, std::vector<unsigned char>& modulus,
                             unsigned int* bits, uint32_t* exponent);

}  // namespace mass0_storage

class BehavorObjectLoadAttrMass0 : public IObjectLoadAttr {
 public:
  explicit BehavorObjectLoadAttrMass0(CPkcsBase* object) : m_pObject(object) {}
  unsigned int LoadAttr() override;

 private:
  CPkcsBase* m_pObject;
};

class BehavorObjectSaveAttrMass0 : public IObjectSaveAttr {
 public:
  explicit BehavorObjectSaveAttrMass0(CPkcsBase* object) : m_pObject(object) {}
  unsigned int SaveAttr() override;

 private:
  CPkcsBase* m_pObject;
};

class BehavorObjectDeleteAttrMass0 : public IObjectDeleteAttr {
 public:
  explicit BehavorObjectDeleteAttrMass0(CPkcsBase* object) : m_pObject(object) {}
  unsigned int DeleteAttr() override;

 private:
  CPkcsBase* m_pObject;
};

// CKA_VALUE into a fresh value file. A value the card has already written for this save (a
// key pair made on the card) is left as it is.
class BehavorObjectSaveValueMass0 : public IObjectSaveValue {
 public:
  explicit BehavorObjectSaveValueMass0(CPkcsBase* object) : m_pObject(object) {}
  unsigned int SaveValue() override;

 protected:
  virtual unsigned int Stored(std::vector<unsigned char>& out) const;
  CPkcsBase* m_pObject;
};

class BehavorObjectSaveValueMass0ECCPub : public BehavorObjectSaveValueMass0 {
 public:
  using BehavorObjectSaveValueMass0::BehavorObjectSaveValueMass0;

 protected:
  unsigned int Stored(std::vector<unsigned char>& out) const override;
};

class BehavorObjectSaveValueMass0RSAPub : public BehavorObjectSaveValueMass0 {
 public:
  using BehavorObjectSaveValueMass0::BehavorObjectSaveValueMass0;

 protected:
  unsigned int Stored(std::vector<unsigned char>& out) const override;
};

class BehavorObjectLoadValueMass0 : public IObjectLoadValue {
 public:
  explicit BehavorObjectLoadValueMass0(CPkcsBase* object) : m_pObject(object) {}
  unsigned int LoadValue() override;

 protected:
  virtual unsigned int Take(const std::vector<unsigned char>& stored);
  CPkcsBase* m_pObject;
};

class BehavorObjectLoadValueMass0ECCPub : public BehavorObjectLoadValueMass0 {
 public:
  using BehavorObjectLoadValueMass0::BehavorObjectLoadValueMass0;

 protected:
  unsigned int Take(const std::vector<unsigned char>& stored) override;
};

class BehavorObjectLoadValueMass0RSAPub : public BehavorObjectLoadValueMass0 {
 public:
  using BehavorObjectLoadValueMass0::BehavorObjectLoadValueMass0;

 protected:
  unsigned int Take(const std::vector<unsigned char>& stored) override;
};

class BehavorObjectDeleteValueMass0 : public IObjectDeleteValue {
 public:
  explicit BehavorObjectDeleteValueMass0(CPkcsBase* object) : m_pObject(object) {}
  unsigned int DeleteValue() override;

 private:
  CPkcsBase* m_pObject;
};

// Commits: the object's entry (with the files just written) into its slot (a free one for a
// new object) in one write; then the previous files are deleted.
class BehavorObjectSaveIndexFileMass0 : public IObjectSaveIndexFile {
 public:
  explicit BehavorObjectSaveIndexFileMass0(CPkcsBase* object) : m_pObject(object) {}
  unsigned int SaveIndexFile() override;

 private:
  CPkcsBase* m_pObject;
};

// 18 bytes of 0xFF into the object's slot.
class BehavorObjectDeleteIndexFileMass0 : public IObjectDeleteIndexFile {
 public:
  explicit BehavorObjectDeleteIndexFileMass0(CPkcsBase* object) : m_pObject(object) {}
  unsigned int DeleteIndexFile() override;

 private:
  CPkcsBase* m_pObject;
};
