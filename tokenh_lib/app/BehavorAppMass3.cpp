/*
 * Family 3 container behaviour works only on what the application built when it opened. Create and
 * delete are refused. Enumeration lists the names the application keeps. Open and close move one
 * reference up or down on a container found by name.
 */
#include "BehavorAppMass3.h"

#include "CApplicationMass3.h"
#include "CObjectContainerMass3.h"
#include "SkfGuard.h"
#include "skf.h"

unsigned int BehavorAppMass3::GetDeviceRight() {
  throw "The method or operation is not implemented.";
}

// Read-only: the files are never written.
unsigned int BehavorAppMass3::ContainerCreate(const char*) { return SAR_NOTSUPPORTYETERR; }

unsigned int BehavorAppMass3::ContainerDelete(const char*) { return SAR_NOTSUPPORTYETERR; }

unsigned int BehavorAppMass3::ContainerEnum(char* names, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  const std::vector<char> list = qk::BuildNameList(m_pApp->GetContainerNames());
  // *len goes in as the buffer capacity and comes back with what SkfCopyOut set, carried through a
  // ULONG because SkfCopyOut takes that type.
  ULONG size = *len;
  const unsigned int r = qk::SkfCopyOut(list.data(), list.size(), names, &size);
  *len = size;
  return r;
}

unsigned int BehavorAppMass3::ContainerOpen(const char* name, void** phContainer, char) {
  // The created flag is ignored, so an open never differs after a create.
  if (name == nullptr || phContainer == nullptr) return SAR_INVALIDPARAMERR;
  // The application made every container when it opened and holds one reference to each;
  // an open adds one, which ContainerClose gives back.
  auto* con = dynamic_cast<CObjectContainerMass3*>(
      CObjectContainerBase::ContainerFindByNameAddRef(m_pApp->GetHandle(), name));
  if (con == nullptr) return SAR_CONTAINER_NOT_EXISTS;
  *phContainer = con->GetHandle();
  return SAR_OK;
}

unsigned int BehavorAppMass3::ContainerClose(void* hContainer) {
  auto* con = CBaseObject::FindInstanceByHandleAs<CObjectContainerMass3>(hContainer);
  // Only a count above 1 is released, so the application's own reference survives any number of
  // closes. An unknown handle, or one of another application, still returns SAR_OK with nothing
  // done.
  if (con != nullptr && con->GetApp() == m_pApp && con->GetRefCount() > 1) con->Release();
  return SAR_OK;
}
