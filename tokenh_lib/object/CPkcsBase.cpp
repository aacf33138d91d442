#include "CPkcsBase.h"

CPkcsBase::~CPkcsBase() {
  m_pAttrList.reset();
  m_pStorage.reset();
  m_pExtra.reset();
  m_pContentCopier.reset();
}

CPkcsBase* CPkcsBase::Clone() { throw "not implement"; }

uint32_t CPkcsBase::GetProperty() { throw "not implement"; }
