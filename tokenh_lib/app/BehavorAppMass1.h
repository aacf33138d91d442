// Family 1 application behaviour: the device right as the card tells it, and the containers,
// which are stored objects of the application (created from its index when it opens).
#pragma once

#include "IBehavorApp.h"

class CApplicationMass1;

class BehavorAppMass1 : public IBehavorApp {
 public:
  explicit BehavorAppMass1(CApplicationMass1* app) : m_pApp(app) {}

  // Selects the DF (a failure gives 0xEF) and maps the card's security state: 0x22 gives 2,
  // 0x33 gives 1, anything else 0.
  unsigned int GetDeviceRight() override;
  // A live container of that name: SAR_REQUEST_REFUSED when logged in, else
  // SAR_USER_NOT_LOGGED_IN. Otherwise a new container is stored (one index write).
  unsigned int ContainerCreate(const char* name) override;
  // Deletes the container with its keys and certificates in one index write (their files
  // afterwards) and ends the objects. None: SAR_CONTAINER_NOT_EXISTS.
  unsigned int ContainerDelete(const char* name) override;
  unsigned int ContainerEnum(char* names, unsigned int* len) override;
  // Adds a reference to the live container of that name (none: SAR_CONTAINER_NOT_EXISTS);
  // the open that follows a create takes none (the application's reference carries it).
  unsigned int ContainerOpen(const char* name, void** phContainer, char created) override;
  // Nothing to do on the card.
  unsigned int ContainerClose(void* hContainer) override;

 private:
  CApplicationMass1* m_pApp;
};
