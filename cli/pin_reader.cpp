/*
 * Reads PINs either from a given descriptor, one per line, or from the controlling terminal with
 * echo turned off. Read saves the terminal settings in globals before changing them, so the
 * SIGINT/SIGTERM handler can restore them and re-raise the signal with its default action; the
 * normal and exception paths restore them too. Secret wipes its text with OPENSSL_cleanse on
 * destruction.
 */
#include "pin_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "cli_error.h"

namespace cli {

namespace {

// Longest PIN accepted; Secret reserves one byte more.
constexpr size_t kMaxPin = 256;

// The terminal settings to restore when the user interrupts a PIN prompt.
int g_tty = -1;
struct termios g_saved;

// Restores the terminal and ends the prompt line, then re-raises with the default action so the
// process still ends by that signal.
void RestoreAndDie(int sig) {
  if (g_tty >= 0) {
    tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    (void)!write(g_tty, "\n", 1);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// One line (without its end) from fd into *line; false at the end of input before any byte.
bool ReadLine(int fd, std::string* line, const std::string& source) {
  line->clear();
  bool any = false;
  for (;;) {
    char c;
    // One byte per read, so nothing past the newline is consumed and the next line stays on the
    // descriptor for the next PIN.
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(kExitFailure, "pin_input", "cannot read the PIN from " + source);
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    // An overlong line throws instead of being truncated.
    if (line->size() >= kMaxPin) throw Failure(kExitFailure, "pin_input", "the PIN from " + source + " is too long");
    line->push_back(c);
  }
  // A trailing carriage return is dropped, so CRLF input gives the same PIN.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

}  // namespace

// Reserving kMaxPin + 1 up front keeps the string from reallocating while a PIN is read, so no
// copy is left in freed memory.
Secret::Secret() { text_.reserve(kMaxPin + 1); }
Secret::~Secret() {
  if (!text_.empty()) OPENSSL_cleanse(&text_[0], text_.size());
}

void PinReader::Read(const std::string& prompt, Secret* pin) {
  if (fd_ >= 0) {
    const std::string source = "descriptor " + std::to_string(fd_);
    // With a descriptor nothing is written; the prompt only labels the error.
    if (!ReadLine(fd_, &pin->text(), source))
      throw Failure(kExitFailure, "pin_input", "no further PIN on " + source + " (" + prompt + ")");
    return;
  }
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0)
    throw UsageError("no terminal to type the PIN on; give the PINs one per line on --pin-fd N");
  struct termios saved;
  // When /dev/tty is not a terminal, echo is left as it is and no handler is installed.
  const bool is_tty = tcgetattr(tty, &saved) == 0;
  if (is_tty) {
    g_saved = saved;
    g_tty = tty;
    signal(SIGINT, RestoreAndDie);
    signal(SIGTERM, RestoreAndDie);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the cursor moves on after the hidden PIN.
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  const std::string text = prompt + ": ";
  (void)!write(tty, text.data(), text.size());
  bool got = false;
  try {
    got = ReadLine(tty, &pin->text(), "the terminal");
  } catch (...) {
    if (is_tty) tcsetattr(tty, TCSAFLUSH, &saved);
    close(tty);
    throw;
  }
  if (is_tty) {
    tcsetattr(tty, TCSAFLUSH, &saved);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_tty = -1;
  }
  close(tty);
  // Only end of input before any byte fails here; an empty line is returned as an empty PIN.
  if (!got) throw Failure(kExitFailure, "pin_input", "no PIN typed");
}

}  // namespace cli
