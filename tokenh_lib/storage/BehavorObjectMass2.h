// Family 2 keeps its objects on the device through its own commands: the piece behaviours
// of the storage set have nothing to do and succeed without device traffic.
#pragma once

#include "IObjectStorage.h"

class CPkcsBase;

// The common shape: a plain pointer to the object, and 0.
#define QK_STORAGE_MASS2_NOOP(Class, Interface, Op)              \
  class Class : public Interface {                               \
   public:                                                       \
    explicit Class(CPkcsBase* object) : m_pObject(object) {}     \
    unsigned int Op() override { return 0; }                     \
    CPkcsBase* GetObject() const { return m_pObject; }           \
                                                                 \
   private:                                                      \
    CPkcsBase* m_pObject;                                        \
  }

QK_STORAGE_MASS2_NOOP(BehavorObjectLoadAttrMass2, IObjectLoadAttr, LoadAttr);
QK_STORAGE_MASS2_NOOP(BehavorObjectSaveAttrMass2, IObjectSaveAttr, SaveAttr);
QK_STORAGE_MASS2_NOOP(BehavorObjectDeleteAttrMass2, IObjectDeleteAttr, DeleteAttr);
QK_STORAGE_MASS2_NOOP(BehavorObjectLoadValueMass2, IObjectLoadValue, LoadValue);
QK_STORAGE_MASS2_NOOP(BehavorObjectSaveValueMass2, IObjectSaveValue, SaveValue);
QK_STORAGE_MASS2_NOOP(BehavorObjectDeleteValueMass2, IObjectDeleteValue, DeleteValue);
QK_STORAGE_MASS2_NOOP(BehavorObjectSaveIndexFileMass2, IObjectSaveIndexFile, SaveIndexFile);
QK_STORAGE_MASS2_NOOP(BehavorObjectDeleteIndexFileMass2, IObjectDeleteIndexFile, DeleteIndexFile);

#undef QK_STORAGE_MASS2_NOOP
