/*
 * Locates family-1 object files: CApplicationMass1::ObjectFileID derives each identifier from
 * application number, slot, piece and kind. The application number is taken as 0 when no
 * application is set.
 */
#include "PropertyMass1.h"

#include "CApplicationMass1.h"
#include "CPkcsBase.h"

CUKeyBase* PropertyMass1::GetUKey() const { return m_pApp != nullptr ? m_pApp->GetUKey() : nullptr; }

unsigned short PropertyMass1::GetObjectFileID(unsigned char sub) const {
  return GetObjectFileID(m_slot, sub);
}

unsigned short PropertyMass1::GetObjectFileID(unsigned char slot, unsigned char sub) const {
  return CApplicationMass1::ObjectFileID(m_pApp != nullptr ? m_pApp->GetAppNumber() : 0, slot, sub,
                                         m_kind);
}

PropertyMass1* PropertyOfMass1(const CPkcsBase* object) {
  if (object == nullptr) return nullptr;
  return dynamic_cast<PropertyMass1*>(object->GetExtra<PropertyBase>());
}
