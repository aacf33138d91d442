// The helpers every SKF entry point relies on: the C-boundary guard, the size-query rule,
// name lists and the value formatting of trace records.
#include <gtest/gtest.h>
#include <skf.h>

#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "SkfGuard.h"
#include "SkfTrace.h"
#include "TraceSink.h"

namespace {

// Formats a pointer through an ostream, which is also how the expected trace texts below build
// pointer values, so the comparison does not depend on how the platform prints addresses.
std::string PtrText(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// Each case throws one kind of value inside qk::SkfGuard. A plain return passes through unchanged.
// The "not implement" texts become SAR_NOTSUPPORTYETERR, whether they are thrown as const char*,
// char* or std::string. Any other text, a null text, a std::exception (even one carrying the same
// message) and non-text values all become SAR_FAIL.
TEST(SkfGuard, ExceptionsBecomeResultCodes) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this function pointer, so every case fits in one array.
    ULONG (*run)();
    ULONG expected;
  };
  const Case cases[] = {
      {"normal return", [] { return qk::SkfGuard([]() -> ULONG { return 0x0A000024; }); }, 0x0A000024},
      {"not implement", [] { return qk::SkfGuard([]() -> ULONG { throw "not implement"; }); },
       SAR_NOTSUPPORTYETERR},
      {"no implement", [] { return qk::SkfGuard([]() -> ULONG { throw "no implement"; }); },
       SAR_NOTSUPPORTYETERR},
      {"long form",
       [] {
         return qk::SkfGuard([]() -> ULONG { throw "The method or operation is not implemented."; });
       },
       SAR_NOTSUPPORTYETERR},
      {"mutable text",
       [] {
         // Static so the inner lambda can use it without a capture, and so the thrown pointer
         // still refers to live storage when the guard reads it.
         static char text[] = "Not Implement";
         return qk::SkfGuard([]() -> ULONG { throw static_cast<char*>(text); });
       },
       SAR_NOTSUPPORTYETERR},
      {"std::string", [] { return qk::SkfGuard([]() -> ULONG { throw std::string("no implement"); }); },
       SAR_NOTSUPPORTYETERR},
      {"other text", [] { return qk::SkfGuard([]() -> ULONG { throw "device gone"; }); }, SAR_FAIL},
      {"null text",
       [] { return qk::SkfGuard([]() -> ULONG { throw static_cast<const char*>(nullptr); }); },
       SAR_FAIL},
      {"std::exception",
       [] { return qk::SkfGuard([]() -> ULONG { throw std::runtime_error("not implement"); }); },
       SAR_FAIL},
      {"bad_alloc", [] { return qk::SkfGuard([]() -> ULONG { throw std::bad_alloc(); }); }, SAR_FAIL},
      {"int", [] { return qk::SkfGuard([]() -> ULONG { throw 7; }); }, SAR_FAIL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

// The size-query rule. A null buffer gets the needed size and SAR_OK. A shorter buffer gets
// SAR_BUFFER_TOO_SMALL, the needed size and no writes. A large enough buffer gets exactly the
// data, with size set to the data length. A null size pointer is an invalid parameter.
TEST(SkfCopyOut, FollowsTheSizeQueryRule) {
  const char data[] = "abcdef";  // 7 bytes with the zero
  char buf[16];

  ULONG size = 3;
  EXPECT_EQ(qk::SkfCopyOut(data, 7, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 7u);

  std::memset(buf, 'x', sizeof buf);
  size = 6;
  EXPECT_EQ(qk::SkfCopyOut(data, 7, buf, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(buf[0], 'x') << "a short buffer is left untouched";

  size = 7;
  EXPECT_EQ(qk::SkfCopyOut(data, 7, buf, &size), SAR_OK);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(std::memcmp(buf, data, 7), 0);

  // A 16-byte buffer for 7 bytes: size comes back as 7, not 16, and buf[7] keeps its 'x'.
  std::memset(buf, 'x', sizeof buf);
  size = sizeof buf;
  EXPECT_EQ(qk::SkfCopyOut(data, 7, buf, &size), SAR_OK);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(buf[7], 'x') << "nothing beyond the data is written";

  EXPECT_EQ(qk::SkfCopyOut(data, 7, buf, nullptr), SAR_INVALIDPARAMERR);
}

// An empty name is skipped, so the list is "/dev/sg0" plus its zero (9), "ab" plus its zero (3)
// and a final zero: 13 bytes. An empty list is a single zero byte.
TEST(NameList, NamesEachTerminatedThenOneMoreZero) {
  EXPECT_EQ(std::string(qk::BuildNameList({}).data(), 1), std::string("\0", 1));
  const auto two = qk::BuildNameList({"/dev/sg0", "", "ab"});
  EXPECT_EQ(std::string(two.data(), two.size()), std::string("/dev/sg0\0ab\0\0", 13));
}

// One QK_TRACE statement yields exactly one INFO record, attributed to the given unit name and to
// the line of the statement. Byte writes the raw byte and Hex writes lowercase hex without a
// prefix. Out writes its label and value only for a non-null pointer, so the "*none" and "*nh"
// parts leave nothing in the text.
TEST(TraceFormat, RecordsCarryUnitLineAndFormattedValues) {
  qtest::TraceSink sink;
  int value = 0;
  ULONG size = 42;
  ULONG* no_size = nullptr;
  void* handle = reinterpret_cast<void*>(0x01000002);
  void* const* no_handle = nullptr;
  // The record must carry the line on which the QK_TRACE statement starts, which is the next one.
  const int line = __LINE__ + 1;
  QK_TRACE("tokenh_lib/Test_Unit.cpp") << "F, p = " << qk::trace::Ptr(&value) << ", flag = "
                                       << qk::trace::Byte(1) << ", r = " << qk::trace::Hex(0x0A000020)
                                       << ", n = " << 255 << qk::trace::Out<ULONG>(", *size = ", &size)
                                       << qk::trace::Out<ULONG>(", *none = ", no_size)
                                       << qk::trace::Out<void*>(", *h = ", &handle)
                                       << qk::trace::Out<void*>(", *nh = ", no_handle) << ", end";
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].severity, google::GLOG_INFO);
  EXPECT_EQ(records[0].file, "tokenh_lib/Test_Unit.cpp");
  EXPECT_EQ(records[0].line, line);
  EXPECT_EQ(records[0].text, "F, p = " + PtrText(&value) + ", flag = \x01, r = a000020, n = 255" +
                                 ", *size = 42, *h = " + PtrText(handle) + ", end");
}

// A null Text ends only its own record after "F name = ", so ", more = 5" is lost. The following
// record formats in full, and Dec prints 0x0A000001 as 167772161.
TEST(TraceFormat, NullTextDropsTheRestOfItsRecordOnly) {
  qtest::TraceSink sink;
  QK_TRACE("tokenh_lib/Test_Unit.cpp") << "F name = " << qk::trace::Text(nullptr) << ", more = " << 5;
  QK_TRACE("tokenh_lib/Test_Unit.cpp") << "G name = " << qk::trace::Text("abc") << ", r = "
                                       << qk::trace::Dec(0x0A000001);
  const auto texts = sink.Texts("tokenh_lib/Test_Unit.cpp");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "F name = ");
  EXPECT_EQ(texts[1], "G name = abc, r = 167772161");
}

}  // namespace
