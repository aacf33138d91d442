// Family 0 application behaviour: the device right the application keeps, and the
// containers, which are stored objects of the application (created from its index when it
// opens, each holding one reference from it).
#pragma once

#include "IBehavorApp.h"

class CApplicationMass0Base;

class BehavorAppMass0 : public IBehavorApp {
 public:
  explicit BehavorAppMass0(CApplicationMass0Base* app) : m_pApp(app) {}

  unsigned int GetDeviceRight() override;
  // "JDZM7614        " makes the container that is never stored. Another name: a live
  // container of that name gives SAR_REQUEST_REFUSED when logged in, else
  // SAR_USER_NOT_LOGGED_IN; otherwise the container is stored in the lowest free slot.
  unsigned int ContainerCreate(const char* name) override;
  // None of that name: SAR_CONTAINER_NOT_EXISTS; held open by someone besides the
  // application: SAR_CANCEL. Else its entry goes, then its files and its keys and
  // certificates.
  unsigned int ContainerDelete(const char* name) override;
  unsigned int ContainerEnum(char* names, unsigned int* len) override;
  unsigned int ContainerOpen(const char* name, void** phContainer, char created) override;
  // Gives back the reference of an open (never the application's own); nothing is sent.
  unsigned int ContainerClose(void* hContainer) override;

 private:
  CApplicationMass0Base* m_pApp;
};
