/*
 * Keeps an ordered, duplicate-free list of object handles under a mutex. It delivers PIN
 * verification or security-state clearing to each live object that implements the matching
 * interface. Every delivery goes through Notify, which copies the list, then resolves and holds
 * each handle with the mutex released. A callee may therefore register or unregister without
 * deadlocking on the non-recursive mutex.
 */
#include "CAppNotifyList.h"

#include <algorithm>

#include "CBaseObject.h"
#include "IAppNotify.h"

void CAppNotifyList::Register(const CBaseObject* object) {
  if (object == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mu);
  const uint32_t handle = object->GetSafeHandle();
  if (std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end()) {
    m_handles.push_back(handle);
  }
}

void CAppNotifyList::Unregister(const CBaseObject* object) {
  if (object == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mu);
  // Removes every copy of the handle; a handle that was never registered leaves the list
  // unchanged.
  m_handles.erase(std::remove(m_handles.begin(), m_handles.end(), object->GetSafeHandle()),
                  m_handles.end());
}

size_t CAppNotifyList::Count() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_handles.size();
}

unsigned int CAppNotifyList::Notify(const std::function<unsigned int(CBaseObject*)>& call,
                                    bool stopAtFailure) const {
  std::vector<uint32_t> handles;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // The copy lets callees run without the lock. Objects registered during a round are told only
    // in the next round.
    handles = m_handles;
  }
  unsigned int first = 0;
  for (uint32_t handle : handles) {
    // Held while it is told, so that it cannot end under our hands; one that has ended is
    // skipped.
    CObjectHold object = CBaseObject::HoldInstanceByHandle(CBaseObject::HandleFromSafeHandle(handle));
    if (!object) continue;
    const unsigned int r = call(object.get());
    // The first failure is kept even when later ones differ. With stopAtFailure false, results 0,
    // 5 and 7 return 5.
    if (r != 0 && first == 0) first = r;
    if (r != 0 && stopAtFailure) break;
  }
  return first;
}

unsigned int CAppNotifyList::NotifyVerifyPIN(unsigned int type, const char* pin,
                                             unsigned int* retry, bool stopAtFailure) const {
  return Notify(
      [&](CBaseObject* object) -> unsigned int {
        auto* target = dynamic_cast<IVerifyPIN*>(object);
        // An object without IVerifyPIN counts as 0, so it never stops a round and never becomes
        // the result.
        return target != nullptr ? target->VerifyPIN(type, pin, retry) : 0;
      },
      stopAtFailure);
}

void CAppNotifyList::ForEachVerifyPIN(unsigned int type, const char* pin, unsigned int* retry,
                                      const std::function<void(unsigned int)>& each) const {
  Notify(
      [&](CBaseObject* object) -> unsigned int {
        auto* target = dynamic_cast<IVerifyPIN*>(object);
        if (target != nullptr) each(target->VerifyPIN(type, pin, retry));
        // Always 0, so Notify never stops early and every object that implements IVerifyPIN
        // reports through each.
        return 0;
      },
      false);
}

unsigned int CAppNotifyList::NotifyClearSecureState(bool stopAtFailure) const {
  return Notify(
      [&](CBaseObject* object) -> unsigned int {
        auto* target = dynamic_cast<IClearSecureState*>(object);
        return target != nullptr ? target->ClearSecureState() : 0;
      },
      stopAtFailure);
}
