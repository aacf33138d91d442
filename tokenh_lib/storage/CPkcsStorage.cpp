/*
 * Dispatches each of the eleven storage operations of a stored object to the behaviour object held
 * in its slot, answering SAR_NOTSUPPORTYETERR when the slot is empty. MakeMass2 fills every slot
 * with behaviours bound to the same object pointer. The whole-object slots get generic behaviours,
 * and the attribute, value and index-file slots get family-2 ones. The caller receives the set as
 * its sole owner.
 */
#include "CPkcsStorage.h"

#include "BehavorObject.h"
#include "BehavorObjectMass2.h"
#include "skf.h"

// The resets run in declaration order, so the behaviours are destroyed first slot to last. The
// implicit member destruction that follows finds every slot already empty.
CPkcsStorage::~CPkcsStorage() {
  m_pLoad.reset();
  m_pSave.reset();
  m_pDelete.reset();
  m_pLoadAttr.reset();
  m_pSaveAttr.reset();
  m_pDeleteAttr.reset();
  m_pLoadValue.reset();
  m_pSaveValue.reset();
  m_pDeleteValue.reset();
  m_pSaveIndexFile.reset();
  m_pDeleteIndexFile.reset();
}

namespace {

// Calls the member function op on the object the slot owns, and makes no call when the slot is
// null. Slot is a unique_ptr to one of the interfaces, so op must point to a method of that same
// interface.
template <class Slot, class Op>
unsigned int Run(const Slot& slot, Op op) {
  return slot ? ((*slot).*op)() : SAR_NOTSUPPORTYETERR;
}

}  // namespace

unsigned int CPkcsStorage::Load() { return Run(m_pLoad, &IObjectLoad::Load); }
unsigned int CPkcsStorage::Save() { return Run(m_pSave, &IObjectSave::Save); }
unsigned int CPkcsStorage::Delete() { return Run(m_pDelete, &IObjectDelete::Delete); }
unsigned int CPkcsStorage::LoadAttr() { return Run(m_pLoadAttr, &IObjectLoadAttr::LoadAttr); }
unsigned int CPkcsStorage::SaveAttr() { return Run(m_pSaveAttr, &IObjectSaveAttr::SaveAttr); }
unsigned int CPkcsStorage::DeleteAttr() {
  return Run(m_pDeleteAttr, &IObjectDeleteAttr::DeleteAttr);
}
unsigned int CPkcsStorage::LoadValue() { return Run(m_pLoadValue, &IObjectLoadValue::LoadValue); }
unsigned int CPkcsStorage::SaveValue() { return Run(m_pSaveValue, &IObjectSaveValue::SaveValue); }
unsigned int CPkcsStorage::DeleteValue() {
  return Run(m_pDeleteValue, &IObjectDeleteValue::DeleteValue);
}
unsigned int CPkcsStorage::SaveIndexFile() {
  return Run(m_pSaveIndexFile, &IObjectSaveIndexFile::SaveIndexFile);
}
unsigned int CPkcsStorage::DeleteIndexFile() {
  return Run(m_pDeleteIndexFile, &IObjectDeleteIndexFile::DeleteIndexFile);
}

std::unique_ptr<CPkcsStorage> CPkcsStorage::MakeMass2(CPkcsBase* object) {
  auto s = std::make_unique<CPkcsStorage>();
  s->m_pLoad = std::make_unique<BehavorObjectLoad>(object);
  s->m_pSave = std::make_unique<BehavorObjectSave>(object);
  s->m_pDelete = std::make_unique<BehavorObjectDelete>(object);
  s->m_pLoadAttr = std::make_unique<BehavorObjectLoadAttrMass2>(object);
  s->m_pSaveAttr = std::make_unique<BehavorObjectSaveAttrMass2>(object);
  s->m_pDeleteAttr = std::make_unique<BehavorObjectDeleteAttrMass2>(object);
  s->m_pLoadValue = std::make_unique<BehavorObjectLoadValueMass2>(object);
  s->m_pSaveValue = std::make_unique<BehavorObjectSaveValueMass2>(object);
  s->m_pDeleteValue = std::make_unique<BehavorObjectDeleteValueMass2>(object);
  s->m_pSaveIndexFile = std::make_unique<BehavorObjectSaveIndexFileMass2>(object);
  s->m_pDeleteIndexFile = std::make_unique<BehavorObjectDeleteIndexFileMass2>(object);
  return s;
}
