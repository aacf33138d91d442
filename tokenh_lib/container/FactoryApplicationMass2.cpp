/*
 * Builds a family-2 container and fits it with a content copier and a storage made for it before
 * handing it out.
 */
#include "FactoryApplicationMass2.h"

#include <memory>

#include "CAttributeCopyToContent.h"
#include "CObjectContainerMass2.h"
#include "CPkcsStorage.h"

CObjectContainerMass2* FactoryApplicationMass2::CreateContainer(CApplicationMass2* app) {
  auto* con = new CObjectContainerMass2(app);
  con->SetContentCopier(std::make_unique<CAttributeCopyToContent>());
  con->SetStorage(CPkcsStorage::MakeMass2(con));
  return con;
}
