// Family 2 application behaviour: the device right (not kept by this family) and the
// container operations on the key.
#pragma once

#include "IBehavorApp.h"

class CApplicationMass2;

class BehavorAppMass2 : public IBehavorApp {
 public:
  explicit BehavorAppMass2(CApplicationMass2* app) : m_pApp(app) {}

  // Throws "The method or operation is not implemented.".
  unsigned int GetDeviceRight() override;

  // ---- Container operations (filled in with the container objects).
  unsigned int ContainerCreate(const char* name) override;
  unsigned int ContainerDelete(const char* name) override;
  unsigned int ContainerEnum(char* names, unsigned int* len) override;
  unsigned int ContainerOpen(const char* name, void** phContainer, char created) override;
  unsigned int ContainerClose(void* hContainer) override;

  CApplicationMass2* GetApp() const { return m_pApp; }

 private:
  CApplicationMass2* m_pApp;
};
