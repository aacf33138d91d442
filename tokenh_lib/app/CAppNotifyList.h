// The containers an application notifies, kept by handle: a container that has ended is
// skipped, so the list never reaches freed memory.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CBaseObject;
class IVerifyPIN;
class IClearSecureState;

class CAppNotifyList {
 public:
  // Registration order is notification order; registering twice keeps one entry.
  void Register(const CBaseObject* object);
  void Unregister(const CBaseObject* object);
  size_t Count() const;

  // Calls VerifyPIN on each live registered object that implements IVerifyPIN, in order.
  // stopAtFailure: stop at the first non-zero result; else tell every one. Returns the first
  // non-zero result, or 0.
  unsigned int NotifyVerifyPIN(unsigned int type, const char* pin, unsigned int* retry,
                               bool stopAtFailure) const;
  // Calls VerifyPIN on each live registered object that implements IVerifyPIN, in order, and
  // hands each result to each (for a family that judges the results together).
  void ForEachVerifyPIN(unsigned int type, const char* pin, unsigned int* retry,
                        const std::function<void(unsigned int)>& each) const;
  // The same with IClearSecureState::ClearSecureState.
  unsigned int NotifyClearSecureState(bool stopAtFailure) const;

 private:
  unsigned int Notify(const std::function<unsigned int(CBaseObject*)>& call,
                      bool stopAtFailure) const;

  mutable std::mutex m_mu;
  std::vector<uint32_t> m_handles;
};
