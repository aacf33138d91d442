// Family 3 application behaviour: no device right; the container operations.
#pragma once

#include "IBehavorApp.h"

class CApplicationMass3;

class BehavorAppMass3 : public IBehavorApp {
 public:
  explicit BehavorAppMass3(CApplicationMass3* app) : m_pApp(app) {}

  // Throws "The method or operation is not implemented.".
  unsigned int GetDeviceRight() override;

  // ---- Container operations (filled in with the container objects). ContainerClose: 0.
  unsigned int ContainerCreate(const char* name) override;
  unsigned int ContainerDelete(const char* name) override;
  unsigned int ContainerEnum(char* names, unsigned int* len) override;
  unsigned int ContainerOpen(const char* name, void** phContainer, char created) override;
  unsigned int ContainerClose(void* hContainer) override;

  CApplicationMass3* GetApp() const { return m_pApp; }

 private:
  CApplicationMass3* m_pApp;
};
