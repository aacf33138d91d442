/*
 * Family 1 container behaviour finds live container objects under the application's handle by name
 * and narrows them with dynamic_cast. Create and delete select the application's DF first, then
 * persist through mass1_storage. Enumeration walks the application's objects rather than asking
 * the card. Open and close only adjust references.
 */
#include "BehavorAppMass1.h"

#include <cstring>
#include <vector>

#include "BehavorObjectMass1.h"
#include "CApduMgrMass1.h"
#include "CApplicationMass1.h"
#include "CObjectContainerMass1.h"
#include "FactoryApplicationMass1.h"
#include "PropertyMass1.h"
#include "SkfGuard.h"
#include "skf.h"

namespace {

CObjectContainerMass1* Find(CApplicationMass1* app, const char* name) {
  return dynamic_cast<CObjectContainerMass1*>(CObjectContainerBase::ContainerFindByName(app->GetHandle(), name));
}

}  // namespace

unsigned int BehavorAppMass1::GetDeviceRight() {
  if (m_pApp->SelectDF() != 0) return 0xEF;
  unsigned char state = 0;
  // A failed state read counts as no right (0), unlike a failed select.
  if (CApduMgrMass1::GetSecurityState(m_pApp->Ctx(), &state) != 0) return 0;
  return CApduMgrMass1::GetDeviceRight(state);
}

unsigned int BehavorAppMass1::ContainerCreate(const char* name) {
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  if (Find(m_pApp, name) != nullptr)
    return m_pApp->GetSecStateVar() != 0 ? SAR_REQUEST_REFUSED : SAR_USER_NOT_LOGGED_IN;
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  CObjectContainerMass1* con = FactoryApplicationMass1::CreateContainer(m_pApp);
  con->AddRef();
  con->SetContainerName(name);
  r = mass1_storage::Save(con);
  // A failed save gives back the reference AddRef took, and the store's status is returned.
  if (r != 0) con->Release();
  return r;
}

unsigned int BehavorAppMass1::ContainerDelete(const char* name) {
  CObjectContainerMass1* con = Find(m_pApp, name);
  if (con == nullptr) return SAR_CONTAINER_NOT_EXISTS;
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  std::vector<CBaseObjAppBase*> members = con->GetMembers();
  std::vector<CPkcsBase*> drop(members.begin(), members.end());
  drop.push_back(con);
  // Nothing is saved, and everything in drop, the members and then the container, is removed in
  // one call. A failure leaves every object live and referenced.
  r = mass1_storage::SaveTogether(m_pApp, {}, drop);
  if (r != 0) return r;
  for (CBaseObjAppBase* member : members) member->Release();
  const void* handle = con->GetHandle();
  // Closes repeat until CloseHandle returns 0 or less, so references held by other openers go too.
  while (CBaseObject::CloseHandle(handle) > 0) {
  }
  return SAR_OK;
}

unsigned int BehavorAppMass1::ContainerEnum(char* names, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<char> list;
  for (CBaseObjAppBase* object : m_pApp->GetObjects()) {
    auto* con = dynamic_cast<CObjectContainerMass1*>(object);
    if (con == nullptr) continue;
    const std::string name = con->GetContainerName();
    // Each name is copied with its terminating NUL, and one more NUL ends the list. Names "A" and
    // "BC" give "A\0BC\0\0", 6 bytes, and no containers give a single "\0".
    list.insert(list.end(), name.c_str(), name.c_str() + name.size() + 1);
  }
  list.push_back('\0');
  return qk::SkfCopyOut(list.data(), list.size(), names, len);
}

unsigned int BehavorAppMass1::ContainerOpen(const char* name, void** phContainer, char created) {
  if (phContainer == nullptr) return SAR_INVALIDPARAMERR;
  CObjectContainerMass1* con = Find(m_pApp, name);
  if (con == nullptr) return SAR_CONTAINER_NOT_EXISTS;
  // No DF select and no card command: an open touches only the object's count.
  if (!created) con->AddRef();
  *phContainer = con->GetHandle();
  return SAR_OK;
}

unsigned int BehavorAppMass1::ContainerClose(void*) { return SAR_OK; }
