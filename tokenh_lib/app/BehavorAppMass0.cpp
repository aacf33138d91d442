#include "BehavorAppMass0.h"

#include <cstring>
#include <vector>

#include "BehavorObjectMass0.h"
#include "CApplicationMass0.h"
#include "CObjectContainerMass0.h"
#include "CPkcsStorage.h"
#include "FactoryApplicationMass0.h"
#include "Pkcs_UserMutex.h"
#include "skf.h"

namespace {

CObjectContainerMass0* Find(CApplicationMass0Base* app, const char* name) {
  return dynamic_cast<CObjectContainerMass0*>(CObjectContainerBase::ContainerFindByName(app->GetHandle(), name));
}

}  // namespace

unsigned int BehavorAppMass0::GetDeviceRight() { return m_pApp->GetDeviceRight(); }

unsigned int BehavorAppMass0::ContainerCreate(const char* name) {
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  if (Find(m_pApp, name) != nullptr)
    return m_pApp->GetSecStateVar() != 0 ? SAR_REQUEST_REFUSED : SAR_USER_NOT_LOGGED_IN;
  if (std::strcmp(name, CObjectContainerMass0::kSpecialName) == 0) {
    CObjectContainerMass0* con = FactoryApplicationMass0::CreateSpecialContainer(m_pApp);
    con->SetContainerName(name);
    con->AddRef();
    return SAR_OK;
  }
  CObjectContainerMass0* con = FactoryApplicationMass0::CreateContainer(m_pApp);
  con->AddRef();
  con->SetContainerName(name);
  const unsigned int r = mass0_storage::Save(con);
  if (r != 0) {
    con->GetStorage()->Delete();
    con->Release();
  }
  return r;
}

unsigned int BehavorAppMass0::ContainerDelete(const char* name) {
  CObjectContainerMass0* con = Find(m_pApp, name);
  if (con == nullptr) return SAR_CONTAINER_NOT_EXISTS;
  if (con->GetRefCount() > 1) return SAR_CANCEL;
  const std::vector<CBaseObjAppBase*> members = con->GetMembers();
  // The container's entry goes first: its keys and certificates are then named by nothing.
  unsigned int r = con->lock(kUserMutexWaitForever);
  if (r != 0) return r;
  r = con->GetStorage()->Delete();
  con->unlock();
  if (r != 0) return r;
  for (CBaseObjAppBase* member : members) {
    // Best effort: an entry left behind names an object no container names.
    member->GetStorage()->Delete();
    member->Release();
  }
  con->Release();
  return SAR_OK;
}

unsigned int BehavorAppMass0::ContainerEnum(char* names, unsigned int* len) {
  return m_pApp->ContainerEnum(names, len);
}

unsigned int BehavorAppMass0::ContainerOpen(const char* name, void** phContainer, char created) {
  if (phContainer == nullptr) return SAR_INVALIDPARAMERR;
  m_pApp->ContainerAdjust();
  CObjectContainerMass0* con = Find(m_pApp, name);
  if (con == nullptr) return SAR_CONTAINER_NOT_EXISTS;
  const unsigned int r = con->Open();
  if (r != 0) return r;
  // The open that follows a create takes none: the application's reference carries it.
  if (!created) con->AddRef();
  *phContainer = con->GetHandle();
  return SAR_OK;
}

unsigned int BehavorAppMass0::ContainerClose(void* hContainer) {
  // Gives back the reference its open took, so that a container no one holds open can be
  // deleted; the application's own reference stays.
  auto* con = CBaseObject::FindInstanceByHandleAs<CObjectContainerMass0>(hContainer);
  if (con != nullptr && con->GetApp() == m_pApp && con->GetRefCount() > 1) con->Release();
  return SAR_OK;
}
