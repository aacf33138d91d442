/*
 * Tears down a stored object's owned parts. Also writes the attribute list's stored form to a file
 * or loads it back, through operations bound to the list's type when it was set.
 */
#include "CPkcsBase.h"

#include <cstdio>

// Explicit resets fix the order; each deleter destroys the concrete type it was given.
CPkcsBase::~CPkcsBase() {
  m_pAttrList.reset();
  m_pStorage.reset();
  m_pExtra.reset();
  m_pContentCopier.reset();
}

CPkcsBase* CPkcsBase::Clone() { throw "not implement"; }

uint32_t CPkcsBase::GetProperty() { throw "not implement"; }

namespace {
constexpr unsigned long kArgumentsBad = 7;
constexpr unsigned long kFileFault = 5;
}  // namespace

void CPkcsBase::PrintDebugInfo() const {
  if (m_pAttrList && m_pAttrOps != nullptr) m_pAttrOps->trace(m_pAttrList.get());
}

unsigned long CPkcsBase::DebugAttrSave(const char* path) const {
  if (path == nullptr || !m_pAttrList || m_pAttrOps == nullptr) return kArgumentsBad;
  std::vector<unsigned char> bytes;
  // The copier may be null; the list's own save result is passed back unchanged.
  const unsigned long r = m_pAttrOps->save(m_pAttrList.get(), m_pContentCopier.get(), bytes);
  if (r != 0) return r;
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return kFileFault;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked too, since a failed flush loses bytes that fwrite accepted.
  return (std::fclose(f) == 0 && written) ? 0 : kFileFault;
}

unsigned long CPkcsBase::DebugAttrLoad(const char* path) {
  if (path == nullptr || !m_pAttrList || m_pAttrOps == nullptr) return kArgumentsBad;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return kFileFault;
  std::vector<unsigned char> bytes;
  unsigned char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // ferror tells a read failure apart from a normal end of file.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return kFileFault;
  // The load operation resets the list before pasting the bytes into it.
  return m_pAttrOps->load(m_pAttrList.get(), bytes);
}
