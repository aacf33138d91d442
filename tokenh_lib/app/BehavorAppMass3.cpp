#include "BehavorAppMass3.h"

#include "CApplicationMass3.h"
#include "skf.h"

unsigned int BehavorAppMass3::GetDeviceRight() {
  throw "The method or operation is not implemented.";
}

// ---- Container operations: to be filled in with the container objects.

unsigned int BehavorAppMass3::ContainerCreate(const char*) { return SAR_NOTSUPPORTYETERR; }

unsigned int BehavorAppMass3::ContainerDelete(const char*) { return SAR_NOTSUPPORTYETERR; }

unsigned int BehavorAppMass3::ContainerEnum(char*, unsigned int*) { return SAR_NOTSUPPORTYETERR; }

unsigned int BehavorAppMass3::ContainerOpen(const char*, void**, char) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorAppMass3::ContainerClose(void*) { return 0; }
