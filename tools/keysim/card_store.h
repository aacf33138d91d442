// The memory of one simulated key: named byte strings (applications, PINs, files... as the
// card operating systems choose to lay them out), held in memory and, when the key has a
// state directory, written through to one file per entry so that the key keeps its contents
// across restarts of the simulator.
//
// Entry names are paths of components made of letters, digits, '.', '_' and '-', separated
// by '/', no component starting with '.'; "app1/pin/user" becomes the file app1/pin/user.
// A store is used by one thread at a time (the thread that serves its node).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "bytes.h"

namespace keysim {

class CardStore {
 public:
  // In memory only until Open.
  CardStore() = default;

  // Backs the store with dir (created when missing) and loads the entries found there.
  bool Open(const std::string& dir, std::string* error);
  bool Persistent() const { return !dir_.empty(); }

  bool Get(const std::string& name, Bytes* value) const;
  bool Has(const std::string& name) const { return entries_.count(name) != 0; }
  // False on an invalid name or when the file can't be written (the entry then stays as it was).
  bool Put(const std::string& name, const Bytes& value);
  bool Put(const std::string& name, const std::string& value) {
    return Put(name, Bytes(value.begin(), value.end()));
  }
  bool Remove(const std::string& name);
  // Entry names that start with prefix, in order.
  std::vector<std::string> List(const std::string& prefix = "") const;
  bool Empty() const { return entries_.empty(); }
  // Removes every entry (and its file).
  void Clear();

  static bool ValidName(const std::string& name);

 private:
  std::string dir_;
  std::map<std::string, Bytes> entries_;
};

}  // namespace keysim
