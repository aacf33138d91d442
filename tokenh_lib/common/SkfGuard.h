// Helpers shared by every C entry point of the library:
//  - SkfGuard: runs the body of a C function so that no C++ exception leaves it;
//  - SkfCopyOut: the size-query rule of output buffers;
//  - BuildNameList: the zero-separated name lists of devices, applications and containers.
#pragma once

#include <skf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qk {

// The result code for a thrown text: SAR_NOTSUPPORTYETERR when it says an operation is not
// implemented ("not implement", "no implement", "The method or operation is not
// implemented.", ...), SAR_FAIL for anything else, null included.
ULONG ResultForThrownText(const char* text) noexcept;

// Runs body() and returns its result; an exception becomes a result code instead:
// a thrown text by ResultForThrownText, anything else SAR_FAIL.
//
//   extern "C" ULONG SKF_Foo(...) { return qk::SkfGuard([&]() -> ULONG { ... }); }
template <class Body>
ULONG SkfGuard(Body&& body) noexcept {
  try {
    return static_cast<ULONG>(body());
  } catch (const char* text) {
    return ResultForThrownText(text);
  } catch (const std::string& text) {
    return ResultForThrownText(text.c_str());
  } catch (...) {
    return SAR_FAIL;
  }
}

// Hands `n` bytes of `data` to a caller's buffer under the size-query rule:
//  - pulSize null: SAR_INVALIDPARAMERR, nothing written;
//  - buffer null: *pulSize = n, SAR_OK (the caller asks for the size);
//  - *pulSize < n: *pulSize = n, SAR_BUFFER_TOO_SMALL, buffer untouched;
//  - else the bytes are copied, *pulSize = n, SAR_OK.
// Sizes that do not fit in 32 bits give SAR_INDATALENERR.
ULONG SkfCopyOut(const void* data, size_t n, void* buffer, ULONG* pulSize) noexcept;

// The same rule checked before an output of `n` bytes is produced: true when the caller is
// answered already (a size query, or a buffer too small), with the result in *result and
// *pulSize set to n; false when the output fits the buffer. pulSize must not be null.
bool SkfSizeOnly(size_t n, const void* buffer, ULONG* pulSize, ULONG* result) noexcept;

// A name list: each name with its terminating zero, then one more zero byte. An empty list
// is a single zero byte.
std::vector<char> BuildNameList(const std::vector<std::string>& names);

}  // namespace qk
