// The attribute types an object keeps out of its stored attribute record (for example the
// value of a key whose value lives in a file of its own).
#pragma once

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "Pkcs11Types.h"

class CAttributeCopyToContent {
 public:
  CAttributeCopyToContent() = default;
  CAttributeCopyToContent(std::initializer_list<CK_ATTRIBUTE_TYPE> kept) : m_types(kept) {}
  virtual ~CAttributeCopyToContent() = default;

  // Adds a type to keep out (once).
  void AddUnCopyType(CK_ATTRIBUTE_TYPE type) {
    if (std::find(m_types.begin(), m_types.end(), type) == m_types.end()) m_types.push_back(type);
  }
  // True when the type goes into the stored record, that is, when it is not listed.
  bool isCopyToContentAttr(CK_ATTRIBUTE_TYPE type) const {
    return std::find(m_types.begin(), m_types.end(), type) == m_types.end();
  }
  const std::vector<CK_ATTRIBUTE_TYPE>& GetTypes() const { return m_types; }

 private:
  std::vector<CK_ATTRIBUTE_TYPE> m_types;
};
