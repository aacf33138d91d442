// Every Crypt API function the public header declares can be found by name in the built
// libquirnoskf.so, as an application loading it with dlopen() would look it up.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <string>

#include "test_util.h"

TEST(CryptApiExports, EveryDeclaredFunctionIsExported) {
  const char* src = std::getenv("QUIRNO_SOURCE_DIR");
  const char* bin = std::getenv("QUIRNO_BINARY_DIR");
  ASSERT_NE(nullptr, src);
  ASSERT_NE(nullptr, bin);
  const std::string header = qtest::ReadFile(std::string(src) + "/include/cryptapi.h");
  // The PKCS#7 functions are compiled in once their unit is in the tree.
  struct stat st;
  const bool pkcs7 = stat((std::string(src) + "/cryptapilib/CryptPkcs7.cpp").c_str(), &st) == 0;
  const std::set<std::string> pkcs7Names = {"Crypt_SignData", "Crypt_VerifySignedData", "Crypt_EnvelopData",
                                            "Crypt_VerifyEnvelopedData"};

  void* lib = dlopen((std::string(bin) + "/libquirnoskf.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  size_t checked = 0;
  const std::string mark = "SKF_EXPORT int Crypt_";
  for (size_t at = header.find(mark); at != std::string::npos; at = header.find(mark, at + 1)) {
    const size_t start = at + mark.size() - 6;
    const std::string name = header.substr(start, header.find('(', start) - start);
    if (!pkcs7 && pkcs7Names.count(name)) continue;
    EXPECT_NE(nullptr, dlsym(lib, name.c_str())) << name;
    ++checked;
  }
  EXPECT_GE(checked, 18u);
}
