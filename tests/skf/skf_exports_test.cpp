// Every SKF function the public header declares can be found by name in the built
// libquirnoskf.so, as an application loading it with dlopen() would look it up.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "test_util.h"

namespace {

// The header without its comments and preprocessor lines.
std::string Declarations(const std::string& header) {
  std::string code;
  for (size_t i = 0; i < header.size();) {
    if (header.compare(i, 2, "/*") == 0) {
      size_t end = header.find("*/", i + 2);
      i = end == std::string::npos ? header.size() : end + 2;
      code += ' ';
    } else if (header.compare(i, 2, "//") == 0) {
      i = header.find('\n', i);
      if (i == std::string::npos) i = header.size();
    } else {
      code += header[i++];
    }
  }
  std::string out;
  size_t start = 0;
  while (start < code.size()) {
    size_t end = code.find('\n', start);
    if (end == std::string::npos) end = code.size();
    std::string line = code.substr(start, end - start);
    // Continued preprocessor lines end in a backslash; none of them declares a function.
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] != '#') out += line + "\n";
    start = end + 1;
  }
  return out;
}

bool IdChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Each identifier of the text that starts with SKF_, with what follows it (blanks skipped).
template <class Visit>
void SkfNames(const std::string& text, Visit visit) {
  for (size_t i = 0; i < text.size();) {
    if (!IdChar(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && IdChar(text[end])) ++end;
    const std::string word = text.substr(i, end - i);
    size_t next = text.find_first_not_of(" \t\n", end);
    if (word.rfind("SKF_", 0) == 0) visit(word, next == std::string::npos ? '\0' : text[next]);
    i = end;
  }
}

// The names of the SKF_ functions declared: SKF_ names followed by an argument list, less
// the header's own SKF_ macros.
std::set<std::string> DeclaredFunctions(const std::string& header) {
  std::set<std::string> macros;
  std::istringstream lines(header);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string hash, define, name;
    if (words >> hash && hash == "#" && words >> define) hash += define;
    if (hash == "#define" && words >> name) macros.insert(name.substr(0, name.find('(')));
  }
  std::set<std::string> names;
  SkfNames(Declarations(header), [&](const std::string& name, char next) {
    if (next == '(' && !macros.count(name)) names.insert(name);
  });
  return names;
}

TEST(SkfExports, EveryDeclaredFunctionIsExported) {
  const char* src = std::getenv("QUIRNO_SOURCE_DIR");
  const char* bin = std::getenv("QUIRNO_BINARY_DIR");
  ASSERT_NE(src, nullptr);
  ASSERT_NE(bin, nullptr);
  const std::set<std::string> declared =
      DeclaredFunctions(qtest::ReadFile(std::string(src) + "/include/skf.h"));
  // The parse must have found the interface, not an empty or unreadable header.
  ASSERT_GE(declared.size(), 50u);
  ASSERT_TRUE(declared.count("SKF_ConnectDev"));
  ASSERT_TRUE(declared.count("SKF_ExportCertificate"));
  ASSERT_FALSE(declared.count("SKF_STATIC_ASSERT"));

  const std::string path = std::string(bin) + "/libquirnoskf.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  std::string missing;
  for (const std::string& name : declared)
    if (dlsym(lib, name.c_str()) == nullptr) missing += " " + name;
  EXPECT_EQ(missing, "") << "declared in skf.h but not exported by " << path << ":" << missing;
  // The library stays loaded: it is built to live for the whole process.
}

// The parse itself on a header shaped like the real one.
TEST(SkfExports, ParseFindsDeclarationsOnly) {
  const std::string header =
      "#define SKF_EXPORT __attribute__((visibility(\"default\")))\n"
      "#define SKF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)\n"
      "SKF_STATIC_ASSERT(sizeof(DEVINFO) == 294, \"size\");\n"
      "/* SKF_InComment(x) is not declared, // nor SKF_Nested( */\n"
      "// SKF_LineComment(void);\n"
      "SKF_EXPORT ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);\n"
      "SKF_EXPORT ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag,\n"
      "                                       BYTE* pbCert, ULONG* pulCertLen);\n"
      "SKF_EXPORT ULONG SKF_CancelWaitForDevEvent (void);\n"
      "#if defined(SKF_Feature)\n#endif\n";
  EXPECT_EQ(DeclaredFunctions(header),
            (std::set<std::string>{"SKF_CancelWaitForDevEvent", "SKF_ConnectDev",
                                   "SKF_ExportCertificate"}));
}

}  // namespace
