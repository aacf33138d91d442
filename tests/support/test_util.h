// Small helpers shared by the test suites.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qtest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_;
};

std::string Hex(const std::vector<uint8_t>& bytes);
std::string Hex(const uint8_t* bytes, size_t n);
// Accepts upper or lower case, ignores blanks.
std::vector<uint8_t> Unhex(const std::string& text);

// The names of a name list (each name NUL-terminated, the list ended by an empty name) in its
// first size bytes.
std::vector<std::string> Names(const char* list, size_t size);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
// Every file below dir with its contents, by its path relative to dir.
std::map<std::string, std::vector<unsigned char>> FilesUnder(const std::string& dir);

}  // namespace qtest
