// Family 3 application behaviour: no device right; the container operations.
#pragma once

#include "IBehavorApp.h"

class CApplicationMass3;

class BehavorAppMass3 : public IBehavorApp {
 public:
  explicit BehavorAppMass3(CApplicationMass3* app) : m_pApp(app) {}

  // Throws "The method or operation is not implemented.".
  unsigned int GetDeviceRight() override;

  // ---- Container operations over the containers the application made when it opened (one
  // per file). Creating and deleting: SAR_NOTSUPPORTYETERR (the files are never written).
  // Opening adds a reference to the container of that name (SAR_CONTAINER_NOT_EXISTS when
  // there is none); closing gives it back; 0.
  unsigned int ContainerCreate(const char* name) override;
  unsigned int ContainerDelete(const char* name) override;
  unsigned int ContainerEnum(char* names, unsigned int* len) override;
  unsigned int ContainerOpen(const char* name, void** phContainer, char created) override;
  unsigned int ContainerClose(void* hContainer) override;

  CApplicationMass3* GetApp() const { return m_pApp; }

 private:
  CApplicationMass3* m_pApp;
};
