// Name lists as the SKF functions return them: zero-terminated names, ended by an empty name.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstring>
#include <vector>

// The names of the list in buf, in order, as raw bytes. The walk stays inside buf: a last
// name without its terminator ends at the buffer's end.
inline QList<QByteArray> SplitNameList(const std::vector<char>& buf) {
  QList<QByteArray> names;
  const char* p = buf.data();
  const char* end = buf.data() + buf.size();
  while (p < end && *p) {
    size_t n = strnlen(p, static_cast<size_t>(end - p));
    names.append(QByteArray(p, static_cast<int>(n)));
    p += n + 1;
  }
  return names;
}
