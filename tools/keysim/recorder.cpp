/*
 * Writes one text line per command to a file opened for appending. Open heads an empty file with
 * the format line, Line formats the fields, and Record adds the newline and writes under the
 * mutex, so nodes serving on several threads each get whole lines.
 */
#include "recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace keysim {

namespace {

// Each masked range is a start and a count of bytes, clipped to the data. Bytes AB CD EF with the
// range (1,1) give AB**EF.
std::string Field(const Bytes& bytes, const Ranges& masked) {
  if (bytes.empty()) return "-";
  std::string hex = HexOf(bytes);
  for (const auto& r : masked)
    for (size_t i = r.first; i < r.first + r.second && i < bytes.size(); ++i)
      hex[2 * i] = hex[2 * i + 1] = '*';
  return hex;
}

const char* DirectionName(int direction) {
  switch (direction) {
    case -2: return "to";
    case -3: return "from";
    default: return "none";
  }
}

}  // namespace

Recorder::~Recorder() {
  if (file_) std::fclose(file_);
}

bool Recorder::Open(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "can't open record file " + path + ": " + std::strerror(errno);
    return false;
  }
  file_ = ::fdopen(fd, "a");
  if (!file_) {
    ::close(fd);
    if (error) *error = "can't open record file " + path;
    return false;
  }
  struct stat st;
  // Only a file with no bytes yet gets the format line, so reopening an existing record appends
  // without a second header.
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    std::fputs("# quirno-keysim record 1: NODE DIR CDB LEN OUT IN STATUS\n", file_);
    std::fflush(file_);
  }
  return true;
}

std::string Recorder::Line(const std::string& node, const WireRequest& request,
                           const WireAnswer& answer) {
  std::string line = node;
  line += ' ';
  line += DirectionName(request.direction);
  line += ' ';
  line += HexOf(request.cdb, request.cdb_len);
  line += ' ';
  line += std::to_string(request.data_len);
  line += ' ';
  line += Field(request.data_out, answer.secret_out);
  line += ' ';
  line += answer.answered ? Field(answer.data_in, answer.secret_in) : "-";
  line += ' ';
  line += answer.answered ? std::to_string(answer.status) : "none";
  return line;
}

// The line is built before the lock, so the mutex is held only for the write. The flush after each
// line hands it to the file at once.
void Recorder::Record(const std::string& node, const WireRequest& request,
                      const WireAnswer& answer) {
  std::string line = Line(node, request, answer);
  line += '\n';
  std::lock_guard<std::mutex> lock(mu_);
  if (!file_) return;
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
}

}  // namespace keysim
