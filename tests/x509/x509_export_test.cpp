// GetCertInfo is reachable by name in libquirnoskf.so.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(CertInfoExport, ExportedWithCLinkage) {
  const char* bin = std::getenv("QUIRNO_BINARY_DIR");
  ASSERT_NE(nullptr, bin);
  std::string path = std::string(bin) + "/libquirnoskf.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  typedef int (*GetCertInfoFn)(int, char*, int, void*, int*, char*);
  GetCertInfoFn fn = reinterpret_cast<GetCertInfoFn>(dlsym(lib, "GetCertInfo"));
  ASSERT_NE(nullptr, fn);
  char notACert[] = {0x02, 0x01, 0x00};
  int len = 10;
  char out[10];
  EXPECT_EQ(5, fn(3, notACert, 27, nullptr, &len, out));
  // The codec's own symbols stay inside.
  EXPECT_EQ(nullptr, dlsym(lib, "ber_decode_SEQUENCE"));
  // The library stays loaded: it is built to live for the whole process.
}
