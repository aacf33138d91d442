// The device behaviours: random numbers asked 16, 8 or 4 bytes at a time on families 0 and 1,
// and the family-3 application list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BehavorUKey.h"
#include "CApduMass0VOK.h"
#include "CApduMass1.h"
#include "CUKeyMass1.h"
#include "CUKeyMass3.h"
#include "skf.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Answers GenRandom with counting bytes and records the sizes asked for; may fail the n-th.
struct RandomScript {
  // Sizes of the GenRandom requests in the order they arrived; a request that fails is recorded
  // too, because Serve pushes before it checks failOn.
  std::vector<int> asked;
  // Zero-based index of the request that fails; at -1 no request fails, since asked.size() - 1 is
  // at least 0 once the size is pushed.
  int failOn = -1;
  unsigned char next = 0;
  // Bytes keep counting across requests: requests of 16 then 4 append 0..15 and then 16..19, so a
  // test can tell which answer each kept byte came from.
  unsigned int Serve(int n, Bytes& out) {
    asked.push_back(n);
    if (static_cast<int>(asked.size()) - 1 == failOn) return 0x6A82;
    for (int i = 0; i < n; ++i) out.push_back(next++);
    return 0;
  }
};

class Mass0Random : public CApduMass0VOK {
 public:
  // The base gets nullptr and only GenRandom is replaced, so Serve answers every random request.
  explicit Mass0Random(RandomScript* s) : CApduMass0VOK(nullptr), m_s(s) {}
  unsigned int GenRandom(int n, Bytes& out) override { return m_s->Serve(n, out); }

 private:
  RandomScript* m_s;
};

class Mass1Random : public CApduMass1 {
 public:
  // The device pointer goes to the base; the test then hands this object to that same device to
  // own.
  Mass1Random(CUKeyBase* ukey, RandomScript* s) : CApduMass1(ukey), m_s(s) {}
  unsigned int GenRandom(int n, Bytes& out) override { return m_s->Serve(n, out); }

 private:
  RandomScript* m_s;
};

struct SplitCase {
  int len;
  std::vector<int> asked;
};

// Each request is the largest of 16, 8 or 4 that fits what is left, and a remainder under 4 still
// costs a 4-byte request. For example, 31 is asked as 16 and 8 (7 left), then 4 (3 left), then 4;
// 33 is asked as 16, 16, then 4 for the last byte; 0 asks nothing.
const SplitCase kSplits[] = {
    {0, {}},          {1, {4}},          {3, {4}},         {4, {4}},
    {5, {4, 4}},      {7, {4, 4}},       {8, {8}},         {12, {8, 4}},
    {15, {8, 4, 4}},  {16, {16}},        {21, {16, 4, 4}}, {31, {16, 8, 4, 4}},
    {33, {16, 16, 4}}, {48, {16, 16, 16}},
};

// Resets the script so every case starts from an empty log and byte 0. The same script is reused
// across all the cases in kSplits.
void CheckSplit(IBehavorUKey& behavor, RandomScript& script, const SplitCase& c) {
  SCOPED_TRACE(c.len);
  script.asked.clear();
  script.next = 0;
  // The leading 0xEE shows that the behaviour appends after existing content instead of replacing
  // it.
  Bytes out = {0xEE};
  ASSERT_EQ(behavor.GenRandom(c.len, out), 0u);
  EXPECT_EQ(script.asked, c.asked);
  // The bytes kept are the first ones of each answer, in order.
  Bytes expected = {0xEE};
  // v runs over every byte served, kept or not, and only the first `left` bytes of an answer are
  // expected. For 21, asked as {16, 4, 4}, the result is 0xEE then 0..15 and 16..19, and only 20
  // from the last answer, whose bytes are 20..23.
  unsigned char v = 0;
  int left = c.len;
  for (int n : c.asked) {
    for (int i = 0; i < n; ++i, ++v) {
      if (i < left) expected.push_back(v);
    }
    // Subtracts the smaller of n and left, so left stops at 0 and never goes negative.
    left -= n < left ? n : left;
  }
  EXPECT_EQ(out, expected);
}

TEST(RandomSplitting, Family0AsksInPiecesOf16_8_4) {
  RandomScript script;
  Mass0Random apdu(&script);
  BehavorUKeyMass0 behavor(&apdu);
  for (const SplitCase& c : kSplits) CheckSplit(behavor, script, c);

  // The first failure ends the operation with its code; nothing is delivered.
  script.asked.clear();
  // With request index 1 failing, the 21-byte call gets 16 bytes and then fails on the 4-byte
  // request; the third request is never sent and the 16 bytes received are not returned.
  script.failOn = 1;
  Bytes out;
  EXPECT_EQ(behavor.GenRandom(21, out), 0x6A82u);
  EXPECT_EQ(script.asked, (std::vector<int>{16, 4}));
  EXPECT_TRUE(out.empty());
  // A negative length is refused with a parameter error instead of being split.
  EXPECT_EQ(behavor.GenRandom(-1, out), SAR_INVALIDPARAMERR);
}

TEST(RandomSplitting, Family1AsksInPiecesOf16_8_4) {
  RandomScript script;
  // The device's count starts at 0; the AddRef/Release pair at the end is how these tests dispose
  // of it and of the transmitter it owns.
  auto* ukey = new CUKeyMass1();
  // The device takes ownership of the transmitter through the unique_ptr, while the transmitter
  // keeps a back-pointer to the device.
  ukey->SetApduMass1(std::make_unique<Mass1Random>(ukey, &script));
  BehavorUKeyMass1 behavor(ukey);
  for (const SplitCase& c : kSplits) CheckSplit(behavor, script, c);
  ukey->AddRef();
  ukey->Release();
}

TEST(RandomSplitting, ShortAnswersFail) {
  struct Short : CApduMass0VOK {
    Short() : CApduMass0VOK(nullptr) {}
    unsigned int GenRandom(int n, Bytes& out) override {
      // Answers one byte short: 15 zero bytes for a request of 16.
      out.resize(out.size() + static_cast<size_t>(n - 1));
      return 0;
    }
  } apdu;
  BehavorUKeyMass0 behavor(&apdu);
  Bytes out;
  // A short answer is an error even though the transmitter reported success.
  EXPECT_EQ(behavor.GenRandom(16, out), SAR_FAIL);
}

TEST(Family3Behavior, OnlyTheDefaultApplication) {
  BehavorUKeyMass3 behavor(nullptr);
  unsigned int len = 0;
  // A null buffer asks only for the size: 9 is "Default" (7 characters), its terminator, and the
  // terminator that closes the list.
  ASSERT_EQ(behavor.EnumApp(nullptr, &len), 0u);
  EXPECT_EQ(len, 9u);
  char names[16];
  // One byte short: the call is refused and len is still set to the 9 needed.
  len = 8;
  EXPECT_EQ(behavor.EnumApp(names, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 9u);
  len = sizeof names;
  ASSERT_EQ(behavor.EnumApp(names, &len), 0u);
  EXPECT_EQ(std::memcmp(names, "Default\0\0", 9), 0);
  // A null length pointer is refused outright.
  EXPECT_EQ(behavor.EnumApp(names, nullptr), SAR_INVALIDPARAMERR);

  Bytes out;
  Struct_DEVINFO info;
  unsigned char block[16] = {};
  // Family 3 refuses these device-side operations with the same not-supported code.
  EXPECT_EQ(behavor.GenRandom(8, out), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(behavor.GetDeviceInfo(&info), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(behavor.WriteLabel("x"), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(behavor.Enc_SM1(block, block, block), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(behavor.DeleteApp("Default"), SAR_NOTSUPPORTYETERR);
}

}  // namespace
