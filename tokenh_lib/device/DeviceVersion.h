// The INQUIRY revision of a key read as "major.minor".
#pragma once

namespace device_version {

// checkdev01 on path; the revision text's two numbers in the given base. False when INQUIRY
// fails or the text does not start with a number.
bool ReadRevision(const char* path, int base, unsigned int* major, unsigned int* minor);

}  // namespace device_version
