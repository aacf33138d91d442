/*
 * Holds a key's named byte strings in an ordered map. Once Open has given the store a directory,
 * each Put and Remove goes through to a file at the same relative path before the map changes.
 * Open loads every regular file whose relative path passes ValidName, and it swaps the result in
 * only if the whole walk succeeds. Because names become paths, ValidName rejects empty components
 * and any component starting with '.', which also keeps the ".tmp-" temporaries out.
 */
#include "card_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace keysim {
namespace fs = std::filesystem;

namespace {

// Accepts 1 to 128 characters from letters, digits, '.', '_' and '-', never with a leading '.', so
// ".", ".." and ".tmp-x" all fail.
bool ValidComponent(const std::string& c) {
  if (c.empty() || c.size() > 128 || c[0] == '.') return false;
  for (char ch : c) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '.' || ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

// Writes a file whole: a temporary beside it, then rename, so a crash leaves old or new.
bool WriteWhole(const fs::path& path, const Bytes& value) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  // The temporary sits in the same directory, so rename replaces the target in one step within one
  // file system.
  fs::path tmp = path.parent_path() / (".tmp-" + path.filename().string());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < value.size()) {
    ssize_t w = ::write(fd, value.data() + done, value.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(w);
  }
  // close can report a delayed write error, so rename waits for it to succeed; on any failure the
  // target keeps its old content.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool CardStore::ValidName(const std::string& name) {
  // Checks each '/'-separated piece: "app1/pin/user" passes, while "a//b", "/a" and "a/" fail on
  // an empty piece.
  if (name.empty() || name.size() > 512) return false;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos
                                                                     : slash - start);
    if (!ValidComponent(part)) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool CardStore::Open(const std::string& dir, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    if (error) *error = "can't use state directory " + dir;
    return false;
  }
  std::map<std::string, Bytes> loaded;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir, ec).generic_string();
    if (ec) break;
    if (it->is_directory(ec)) {
      // A directory with an invalid name can't hold a file with a valid name, so the walk doesn't
      // descend into it.
      if (!ValidComponent(it->path().filename().string())) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec) || !ValidName(rel)) continue;  // temporaries, strangers
    std::ifstream in(it->path(), std::ios::binary);
    Bytes value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets eof, so only a failure before the end counts as a read error.
    if (!in.good() && !in.eof()) {
      if (error) *error = "can't read " + it->path().string();
      return false;
    }
    loaded[rel] = std::move(value);
  }
  if (ec) {
    if (error) *error = "can't read state directory " + dir + ": " + ec.message();
    return false;
  }
  // A failed Open returns before this point, leaving the store as it was.
  dir_ = dir;
  entries_ = std::move(loaded);
  return true;
}

bool CardStore::Get(const std::string& name, Bytes* value) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  if (value) *value = it->second;
  return true;
}

bool CardStore::Put(const std::string& name, const Bytes& value) {
  if (!ValidName(name)) return false;
  if (Persistent() && !WriteWhole(fs::path(dir_) / name, value)) return false;
  entries_[name] = value;
  return true;
}

bool CardStore::Remove(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  if (Persistent()) {
    std::error_code ec;
    fs::remove(fs::path(dir_) / name, ec);
    if (ec) return false;
  }
  entries_.erase(it);
  return true;
}

std::vector<std::string> CardStore::List(const std::string& prefix) const {
  std::vector<std::string> names;
  // Names sharing the prefix follow one another from lower_bound in map order, so the walk stops
  // at the first mismatch; an empty prefix lists every entry.
  for (auto it = entries_.lower_bound(prefix);
       it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    names.push_back(it->first);
  return names;
}

void CardStore::Clear() {
  // The map ends empty even for an entry whose file couldn't be removed.
  for (const std::string& name : List()) Remove(name);
  entries_.clear();
}

}  // namespace keysim
