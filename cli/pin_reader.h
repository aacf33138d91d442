// PINs for karvel-cli: typed on the terminal without echo, or one per line from a descriptor
// (--pin-fd N). Never from the command line. The text is wiped when it is no longer needed.
#pragma once
#include <string>

namespace cli {

class Secret {
 public:
  Secret();
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string& text() { return text_; }
  bool operator==(const Secret& other) const { return text_ == other.text_; }

 private:
  std::string text_;
};

class PinReader {
 public:
  // fd -1: the terminal.
  explicit PinReader(int fd) : fd_(fd) {}
  // Reads one PIN into *pin; the prompt goes to the terminal. Throws CliError when there is
  // no terminal (usage) or the descriptor has no further line (failure).
  void Read(const std::string& prompt, Secret* pin);

 private:
  int fd_;
};

}  // namespace cli
