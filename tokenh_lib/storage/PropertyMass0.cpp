/*
 * Holds the family-0 index entry of an object and builds the entry a commit writes, by putting
 * pending file identifiers and the key length into a copy of the committed entry.
 */
#include "PropertyMass0.h"

#include "CApplicationMass0.h"
#include "CPkcsBase.h"

PropertyMass0::PropertyMass0(CApplicationMass0Base* app, unsigned char kind) : m_pApp(app) {
  m_entry[0] = kind;
  m_entry[1] = 1;
}

CUKeyBase* PropertyMass0::GetUKey() const { return m_pApp != nullptr ? m_pApp->GetUKey() : nullptr; }

uint32_t PropertyMass0::GetKeyBytes() const {
  // Bytes 14 to 17 hold the key length little-endian: 00 04 00 00 gives 1024.
  return uint32_t{m_entry[14]} | (uint32_t{m_entry[15]} << 8) | (uint32_t{m_entry[16]} << 16) |
         (uint32_t{m_entry[17]} << 24);
}

PropertyMass0::Entry PropertyMass0::NextEntry() const {
  Entry e = m_entry;
  e[1] = 1;
  // Zero means nothing is pending, so a piece that was not rewritten keeps its committed file
  // identifier.
  if (m_pendingAttr != 0) {
    Put16(e, 6, m_pendingAttr);
    Put16(e, 10, m_pendingAttrLen);
  }
  if (m_pendingValue != 0) Put16(e, 8, m_pendingValue);
  if (m_pendingKeyBytes != 0)
    for (unsigned int i = 0; i < 4; ++i) e[14 + i] = static_cast<unsigned char>(m_pendingKeyBytes >> (8 * i));
  return e;
}

PropertyMass0* PropertyOfMass0(const CPkcsBase* object) {
  if (object == nullptr) return nullptr;
  return dynamic_cast<PropertyMass0*>(object->GetExtra<PropertyBase>());
}
