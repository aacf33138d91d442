// The storage set of a stored object (CPkcsBase::SetStorage): eleven owned behaviours, each
// possibly null. The operations below run the behaviour of their slot; an empty slot
// answers SAR_NOTSUPPORTYETERR.
#pragma once

#include <memory>

#include "IObjectStorage.h"

class CPkcsBase;

class CPkcsStorage {
 public:
  CPkcsStorage() = default;
  // Deletes each behaviour, in slot order.
  ~CPkcsStorage();
  CPkcsStorage(const CPkcsStorage&) = delete;
  CPkcsStorage& operator=(const CPkcsStorage&) = delete;

  // Slots, in order.
  std::unique_ptr<IObjectLoad> m_pLoad;
  std::unique_ptr<IObjectSave> m_pSave;
  std::unique_ptr<IObjectDelete> m_pDelete;
  std::unique_ptr<IObjectLoadAttr> m_pLoadAttr;
  std::unique_ptr<IObjectSaveAttr> m_pSaveAttr;
  std::unique_ptr<IObjectDeleteAttr> m_pDeleteAttr;
  std::unique_ptr<IObjectLoadValue> m_pLoadValue;
  std::unique_ptr<IObjectSaveValue> m_pSaveValue;
  std::unique_ptr<IObjectDeleteValue> m_pDeleteValue;
  std::unique_ptr<IObjectSaveIndexFile> m_pSaveIndexFile;
  std::unique_ptr<IObjectDeleteIndexFile> m_pDeleteIndexFile;

  unsigned int Load();
  unsigned int Save();
  unsigned int Delete();
  unsigned int LoadAttr();
  unsigned int SaveAttr();
  unsigned int DeleteAttr();
  unsigned int LoadValue();
  unsigned int SaveValue();
  unsigned int DeleteValue();
  unsigned int SaveIndexFile();
  unsigned int DeleteIndexFile();

  // The storage set of an object of families 2 and 3, whose objects live on the device or
  // in memory: the generic load, save and delete, and family-2 piece behaviours that succeed
  // without device traffic.
  static std::unique_ptr<CPkcsStorage> MakeMass2(CPkcsBase* object);
  static std::unique_ptr<CPkcsStorage> MakeMass3(CPkcsBase* object) { return MakeMass2(object); }
};
