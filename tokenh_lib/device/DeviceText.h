// Small text helpers of the device objects, and the fixed texts of their information.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "skf.h"

namespace device_text {

// The text in the first n bytes at p: up to the first NUL, trailing white space removed.
std::string FieldText(const char* p, size_t n);
std::string FieldText(const std::vector<unsigned char>& record, size_t offset, size_t n);
// The NUL-terminated text from offset (to the record's end when no NUL follows), as is.
std::string NulText(const std::vector<unsigned char>& record, size_t offset);
// The FieldText as bytes.
std::vector<unsigned char> FieldBytes(const char* p, size_t n);

// The fields of a device's information that are the same for every family: version 1.0, the
// manufacturer and the issuer.
void SetMakerFields(Struct_DEVINFO* info);

}  // namespace device_text
