// Small text helpers of the device objects.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace device_text {

// The text in the first n bytes at p: up to the first NUL, trailing white space removed.
std::string FieldText(const char* p, size_t n);
std::string FieldText(const std::vector<unsigned char>& record, size_t offset, size_t n);
// The NUL-terminated text from offset (to the record's end when no NUL follows), as is.
std::string NulText(const std::vector<unsigned char>& record, size_t offset);
// The FieldText as bytes.
std::vector<unsigned char> FieldBytes(const char* p, size_t n);

}  // namespace device_text
