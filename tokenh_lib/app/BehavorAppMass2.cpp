#include "BehavorAppMass2.h"

#include "CApplicationMass2.h"
#include "CObjectContainerMass2.h"
#include "FactoryApplicationMass2.h"
#include "SkfTrace.h"
#include "skf.h"

unsigned int BehavorAppMass2::GetDeviceRight() {
  throw "The method or operation is not implemented.";
}

// ---- Container operations on the key. All run under the application lock.

unsigned int BehavorAppMass2::ContainerCreate(const char* name) {
  // A container open in this application exists already; without a verified user the
  // refusal is the login one.
  if (CObjectContainerBase::ContainerFindByName(m_pApp->GetHandle(), name) != nullptr)
    return m_pApp->GetSecStateVar() != 0 ? SAR_REQUEST_REFUSED : SAR_USER_NOT_LOGGED_IN;
  unsigned short id = 0;
  return m_pApp->Apdu().CreateContainer(m_pApp->GetAppId(), name, &id);
}

unsigned int BehavorAppMass2::ContainerDelete(const char* name) {
  CObjectContainerBase* open = CObjectContainerBase::ContainerFindByName(m_pApp->GetHandle(), name);
  if (open == nullptr && m_pApp->GetSecStateVar() == 0) return SAR_USER_NOT_LOGGED_IN;
  unsigned int r = m_pApp->Apdu().DeleteContainer(m_pApp->GetAppId(), name);
  if (r == 0x6A94) r = SAR_CONTAINER_NOT_EXISTS;
  if (r != 0) return r;
  // The open object goes with it, whatever references are left on it.
  if (open != nullptr) {
    const void* handle = open->GetHandle();
    while (CBaseObject::CloseHandle(handle) > 0) {
    }
  }
  return SAR_OK;
}

unsigned int BehavorAppMass2::ContainerEnum(char* names, unsigned int* len) {
  return m_pApp->Apdu().EnumContainer(m_pApp->GetAppId(), names, len);
}

unsigned int BehavorAppMass2::ContainerOpen(const char* name, void** phContainer, char created) {
  if (CObjectContainerBase* open =
          CObjectContainerBase::ContainerFindByNameAddRef(m_pApp->GetHandle(), name)) {
    // Still alive through the application, but opened anew: loaded again, so that what
    // another process changed on the key since shows.
    auto* con = dynamic_cast<CObjectContainerMass2*>(open);
    const unsigned int r = con != nullptr ? con->Reload() : SAR_OK;
    if (r != 0) {
      open->Release();
      return r;
    }
    *phContainer = open->GetHandle();
    return SAR_OK;
  }
  unsigned short id = 0;
  unsigned int r = m_pApp->Apdu().OpenContainer(m_pApp->GetAppId(), name, &id);
  if (r != 0) return r;
  CObjectContainerMass2* con = FactoryApplicationMass2::CreateContainer(m_pApp);
  con->SetContainerId(id);
  con->SetContainerName(name);
  if (created) {
    // Just made: not loaded, and without a reference (the first release ends it).
    if (m_pApp->GetSecStateVar() == 0) {
      con->Release();
      return SAR_USER_NOT_LOGGED_IN;
    }
    *phContainer = con->GetHandle();
    return SAR_OK;
  }
  con->AddRef();
  r = con->Open();
  if (r != 0) {
    con->Release();
    return r;
  }
  *phContainer = con->GetHandle();
  return SAR_OK;
}

unsigned int BehavorAppMass2::ContainerClose(void* hContainer) {
  QK_INFO << "Sepc-CloseContainer-1";
  auto* con = dynamic_cast<CObjectContainerMass2*>(CObjectContainerBase::ContainerFindByHandle(hContainer));
  if (con == nullptr || con->GetApp() != m_pApp) return SAR_CONTAINER_NOT_EXISTS;
  QK_INFO << "Sepc-CloseContainer-2";
  const unsigned short app = m_pApp->GetAppId();
  const unsigned short id = con->GetContainerId();
  QK_INFO << "Sepc-CloseContainer-3";
  const unsigned int r = m_pApp->Apdu().CloseContainer(app, id);
  QK_INFO << "Sepc-CloseContainer-4";
  if (r != 0) return r;
  QK_INFO << "Sepc-CloseContainer-5";
  return SAR_OK;
}
