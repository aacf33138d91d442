// Makes the container objects of a family-2 application.
#pragma once

class CApplicationMass2;
class CObjectContainerMass2;

class FactoryApplicationMass2 {
 public:
  // A new container object of the application, with its attribute list, content copier,
  // storage set and behaviour; no reference yet. Once made it is found among the
  // application's containers by name and handle.
  static CObjectContainerMass2* CreateContainer(CApplicationMass2* app);
};
