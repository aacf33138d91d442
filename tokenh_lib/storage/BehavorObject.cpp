/*
 * Runs the generic load, save and delete of a stored object as a fixed sequence of piece steps
 * from the object's storage set. Each public method looks up the storage, picks its steps in order
 * and hands them to Steps. Steps skips any piece whose behaviour pointer is null and returns the
 * first non-zero result. Save and delete do nothing for an object whose CKA_TOKEN is false, while
 * load runs whatever the storage set offers.
 */
#include "BehavorObject.h"

#include <initializer_list>

#include "CAttributeList.h"
#include "CPkcsBase.h"
#include "CPkcsStorage.h"
#include "skf.h"

namespace {

using Step = unsigned int (CPkcsStorage::*)();

// The steps in order, stopping at the first failure. A piece without a behaviour in the
// storage set is one the object does not have: nothing to do.
unsigned int Steps(CPkcsBase* object, std::initializer_list<std::pair<bool, Step>> steps) {
  // A null object and an object without a storage set both give SAR_FAIL before any step runs.
  CPkcsStorage* storage = object != nullptr ? object->GetStorage() : nullptr;
  if (storage == nullptr) return SAR_FAIL;
  for (const auto& step : steps) {
    // For example, a storage set with no value behaviours runs only its attribute and index steps.
    if (!step.first) continue;
    const unsigned int r = (storage->*step.second)();
    if (r != 0) return r;
  }
  return 0;
}

// A missing object or attribute list counts as not a token object, so save and delete then return
// 0 without touching storage.
bool IsTokenObject(const CPkcsBase* object) {
  const CAttributeList* attrs = object != nullptr ? object->GetAttrList() : nullptr;
  return attrs != nullptr && attrs->GetBoolAttr(CKA_TOKEN);
}

}  // namespace

unsigned int BehavorObjectLoad::Load() {
  CPkcsStorage* s = m_pObject != nullptr ? m_pObject->GetStorage() : nullptr;
  if (s == nullptr) return SAR_FAIL;
  return Steps(m_pObject, {{s->m_pLoadAttr != nullptr, &CPkcsStorage::LoadAttr},
                           {s->m_pLoadValue != nullptr, &CPkcsStorage::LoadValue}});
}

unsigned int BehavorObjectSave::Save() {
  // Session objects (CKA_TOKEN false) are never written, and this reports success.
  if (!IsTokenObject(m_pObject)) return 0;
  CPkcsStorage* s = m_pObject->GetStorage();
  if (s == nullptr) return SAR_FAIL;
  return Steps(m_pObject, {{s->m_pSaveAttr != nullptr, &CPkcsStorage::SaveAttr},
                           {s->m_pSaveValue != nullptr, &CPkcsStorage::SaveValue},
                           {s->m_pSaveIndexFile != nullptr, &CPkcsStorage::SaveIndexFile}});
}

unsigned int BehavorObjectDelete::Delete() {
  if (!IsTokenObject(m_pObject)) return 0;
  CPkcsStorage* s = m_pObject->GetStorage();
  if (s == nullptr) return SAR_FAIL;
  // The index entry goes first, so a failure in a later step leaves files that no entry names
  // rather than an entry naming deleted files.
  return Steps(m_pObject, {{s->m_pDeleteIndexFile != nullptr, &CPkcsStorage::DeleteIndexFile},
                           {s->m_pDeleteAttr != nullptr, &CPkcsStorage::DeleteAttr},
                           {s->m_pDeleteValue != nullptr, &CPkcsStorage::DeleteValue}});
}
