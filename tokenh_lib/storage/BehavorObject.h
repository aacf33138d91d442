// The generic storage behaviours of every family: the whole object is saved, loaded and
// deleted piece by piece through the other behaviours of its storage set.
#pragma once

#include "IObjectStorage.h"

class CPkcsBase;

// Attributes, then value; the first failure ends it.
class BehavorObjectLoad : public IObjectLoad {
 public:
  explicit BehavorObjectLoad(CPkcsBase* object) : m_pObject(object) {}
  unsigned int Load() override;

 private:
  CPkcsBase* m_pObject;
};

// Nothing stored (0) when the object's CKA_TOKEN is false; else attributes, value, index
// entry, stopping at the first failure.
class BehavorObjectSave : public IObjectSave {
 public:
  explicit BehavorObjectSave(CPkcsBase* object) : m_pObject(object) {}
  unsigned int Save() override;

 private:
  CPkcsBase* m_pObject;
};

// 0 when the object's CKA_TOKEN is false; else index entry, attributes, value, stopping at
// the first failure.
class BehavorObjectDelete : public IObjectDelete {
 public:
  explicit BehavorObjectDelete(CPkcsBase* object) : m_pObject(object) {}
  unsigned int Delete() override;

 private:
  CPkcsBase* m_pObject;
};
