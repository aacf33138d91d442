// An SM2 key agreement in progress, started by a container as the sponsor: the key's handle
// for it and the algorithm of the session key to come.
#pragma once

#include <cstdint>

#include "CBaseObject.h"

class ObjectAgreementECC : public CBaseObject {
 public:
  ObjectAgreementECC(void* hContainer, unsigned int algId, unsigned int keyHandle)
      : m_container(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hContainer))),
        m_algId(algId),
        m_keyHandle(keyHandle) {}
  // The sponsoring container (also after it has ended: look it up by handle).
  void* GetContainerHandle() const { return HandleFromSafeHandle(m_container); }
  unsigned int GetAlgId() const { return m_algId; }
  unsigned int GetKeyHandle() const { return m_keyHandle; }

 private:
  uint32_t m_container;
  unsigned int m_algId;
  unsigned int m_keyHandle;
};
