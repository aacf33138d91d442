// The application behaviour: the device right and the container operations of the family.
#pragma once

class IBehavorApp {
 public:
  virtual ~IBehavorApp() = default;
  // The security state as the device knows it. Families that do not keep one throw the
  // C string "The method or operation is not implemented.".
  virtual unsigned int GetDeviceRight() = 0;
  virtual unsigned int ContainerCreate(const char* name) = 0;
  virtual unsigned int ContainerDelete(const char* name) = 0;
  // Name list of the application's containers, under the usual size rule.
  virtual unsigned int ContainerEnum(char* names, unsigned int* len) = 0;
  // Opens the container of that name (or adds a reference to the open one) and stores its
  // handle. created: the open that follows a successful create (CMgrApplication::
  // ContainerCreateAndOpen).
  virtual unsigned int ContainerOpen(const char* name, void** phContainer, char created) = 0;
  virtual unsigned int ContainerClose(void* hContainer) = 0;
};
