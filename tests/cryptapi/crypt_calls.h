// Crypt API calls the suites make with a size query first and a buffer of the size given.
#pragma once

#include <cryptapi.h>
#include <gtest/gtest.h>

#include <vector>

namespace crypttest {

// Certificate number num of the open context h.
inline std::vector<unsigned char> ReadCert(HANDLE h, DWORD num) {
  DWORD size = 0;
  EXPECT_EQ(Crypt_ReadCert(h, num, nullptr, &size), 0);
  std::vector<unsigned char> b(size);
  EXPECT_EQ(Crypt_ReadCert(h, num, b.data(), &size), 0);
  b.resize(size);
  return b;
}

}  // namespace crypttest
