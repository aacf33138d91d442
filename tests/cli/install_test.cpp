// The build installed into a scratch prefix is usable from there alone: pkg-config gives a
// C program what it needs to compile against the library, and the installed programs find the
// installed library without LD_LIBRARY_PATH.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "sim_keys.h"
#include "test_util.h"

namespace {

// A C program built only from pkg-config's flags. It enumerates devices, connects to the first
// name and prints that device's label; exit codes 3, 4 and 5 tell which step failed.
const char kProgram[] = R"(#include <stdio.h>
#include <string.h>
#include <skf.h>

int main(void) {
  char names[4096];
  ULONG size = sizeof names;
  if (SKF_EnumDev(TRUE, names, &size) != SAR_OK || names[0] == 0) return 3;
  DEVHANDLE dev = NULL;
  if (SKF_ConnectDev(names, &dev) != SAR_OK) return 4;
  DEVINFO info;
  memset(&info, 0, sizeof info);
  ULONG rc = SKF_GetDevInfo(dev, &info);
  SKF_DisConnectDev(dev);
  if (rc != SAR_OK) return 5;
  printf("label=%.32s\n", info.Label);
  return 0;
}
)";

// Splits on any whitespace, so pkg-config output such as "-I/x -L/y -lz\n" becomes three separate
// compiler arguments.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Strips trailing newlines and spaces only, such as the newline after pkg-config's --variable
// answer.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(Install, ScratchPrefixWorksWithPkgConfigAndWithoutLibraryPath) {
  qtest::SimKeys sim;
  ASSERT_TRUE(sim.Plug("sg0", keysim::Kind::Mass2, "demo"));
  qtest::TempDir scratch;
  const std::string prefix = scratch.file("prefix");

  qtest::RunResult r =
      qtest::Run({CMAKE_PROGRAM, "--install", std::getenv("QUIRNO_BINARY_DIR"), "--prefix", prefix});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;

  const std::string pcdir = prefix + "/" + INSTALL_LIBDIR + "/pkgconfig";
  // The installed .pc file must carry the scratch prefix as its prefix line, not the build's
  // configured one.
  EXPECT_NE(qtest::ReadFile(pcdir + "/quirnoskf.pc").find("prefix=" + prefix + "\n"), std::string::npos)
      << qtest::ReadFile(pcdir + "/quirnoskf.pc");

  // Compile and link with what pkg-config says, and nothing else.
  qtest::RunOptions pc;
  // PKG_CONFIG_PATH points pkg-config at the installed pkgconfig directory, so the flags come from
  // the freshly installed .pc file.
  pc.set_env = {"PKG_CONFIG_PATH=" + pcdir};
  r = qtest::Run({"/usr/bin/pkg-config", "--cflags", "--libs", "quirnoskf"}, pc);
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<std::string> flags = Words(r.out);
  r = qtest::Run({"/usr/bin/pkg-config", "--variable=libdir", "quirnoskf"}, pc);
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string libdir = Trim(r.out);
  EXPECT_EQ(libdir, prefix + "/" + INSTALL_LIBDIR);

  const std::string source = scratch.file("label.c"), program = scratch.file("label");
  qtest::WriteFile(source, kProgram);
  std::vector<std::string> cc{C_COMPILER, source, "-o", program};
  // EXTRA_CFLAGS go in first and pkg-config's flags follow the source file, so its -l options come
  // after the object that uses them.
  for (const std::string& f : Words(EXTRA_CFLAGS)) cc.push_back(f);
  cc.insert(cc.end(), flags.begin(), flags.end());
  r = qtest::Run(cc);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;

  qtest::RunOptions run;
  // The compiled program is given the library directory through LD_LIBRARY_PATH; only the
  // installed programs are required to find the library alone.
  run.set_env = {"LD_LIBRARY_PATH=" + libdir};
  r = qtest::Run({program}, run);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "label=Karvel Demo\n");

  // The installed programs load the installed library by themselves.
  qtest::RunOptions bare;
  // Any inherited LD_LIBRARY_PATH is removed, so a library found by the programs below cannot come
  // from the build environment.
  bare.unset_env = {"LD_LIBRARY_PATH"};
  r = qtest::Run({prefix + "/bin/karvel-cli", "--json", "list"}, bare);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"QK2DEMO000000001\""), std::string::npos) << r.out;
  r = qtest::Run({prefix + "/bin/karvel-cli", "--help"}, bare);
  EXPECT_EQ(r.exit, 0) << r.err;

  DIR* bin = opendir((prefix + "/bin").c_str());
  ASSERT_NE(bin, nullptr);
  // Every non-dot entry of bin is passed to ldd; "not found" in ldd's output marks a library
  // dependency that cannot be resolved.
  while (dirent* e = readdir(bin)) {
    if (e->d_name[0] == '.') continue;
    r = qtest::Run({"/usr/bin/ldd", prefix + "/bin/" + e->d_name}, bare);
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << e->d_name << ":\n" << r.out;
  }
  closedir(bin);
}

}  // namespace
