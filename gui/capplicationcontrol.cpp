/*
 * Owns the applications read from one key, in listing order. EnumApplication asks the key for the
 * size of its name list, fetches the list and builds one CApplication per name. It keeps only
 * those whose containers were read; lookups by raw name, PIN changes and the tree then work on
 * that list. Reading appends, so a caller clears the list before reading it again.
 */
#include "capplicationcontrol.h"

#include "capplication.h"
#include "cskfmodule.h"
#include "namelist.h"

CApplicationControl::CApplicationControl() = default;

CApplicationControl::~CApplicationControl() = default;

ULONG CApplicationControl::EnumApplication(const char* devName) {
  if (!devName) return SAR_INVALIDPARAMERR;
  CSKFModule* skf = CSKFModule::Instance();
  QByteArray name(devName);
  DEVHANDLE hDev = nullptr;
  ULONG rv = skf->_SKF_ConnectDev(name.data(), &hDev);
  if (rv != SAR_OK) return rv;
  EnumApplication(hDev);
  skf->_SKF_DisConnectDev(hDev);
  return SAR_OK;
}

ULONG CApplicationControl::EnumApplication(DEVHANDLE hDev) {
  CSKFModule* skf = CSKFModule::Instance();
  ULONG size = 0;
  ULONG rv = skf->_SKF_EnumApplication(hDev, nullptr, &size);
  if (rv != SAR_OK) return rv;
  if (size == 0) return SAR_OK;
  // One zero byte beyond the reported size, so the list ends with a terminator even if the key
  // leaves it off.
  std::vector<char> list(static_cast<size_t>(size) + 1, '\0');
  rv = skf->_SKF_EnumApplication(hDev, list.data(), &size);
  if (rv != SAR_OK) return rv;

  for (const QByteArray& name : SplitNameList(list)) {
    auto app = std::make_unique<CApplication>(name);
    rv = app->EnumContainers(hDev);
    // rv takes each application's result in turn, so the last application's result is returned and
    // an earlier failure is not.
    if (rv == SAR_OK) m_list.push_back(std::move(app));
  }
  return rv;
}

ULONG CApplicationControl::ChangePIN(DEVHANDLE hDev, const QByteArray& appName,
                                     const char* oldPin, const char* newPin, ULONG* retry) {
  CApplication* app = Find(appName);
  if (!app) return kAppNotFound;
  return app->ChangePIN(hDev, oldPin, newPin, retry);
}

CApplication* CApplicationControl::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_list[static_cast<size_t>(index)].get();
}

CApplication* CApplicationControl::Find(const QByteArray& appName) const {
  for (const auto& app : m_list) {
    if (app->GetRawName() == appName) return app.get();
  }
  return nullptr;
}

void CApplicationControl::DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent) {
  for (const auto& app : m_list) app->DisplayCertTree(tree, parent);
}

void CApplicationControl::Clear() { m_list.clear(); }
