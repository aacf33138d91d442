// Handle numbering from the start of a process. This program creates no object before
// the test runs.
#include <gtest/gtest.h>

#include <cstdint>

#include "CBaseObject.h"
#include "CCriticalSectionObject.h"
#include "CMutexObject.h"

namespace {

class Plain : public CBaseObject {};

TEST(FirstHandle, NumberingStartsAt0x01000000AcrossClassesAndNeverReuses) {
  ASSERT_EQ(CBaseObject::GetInstanceCount(), 0u);
  auto* first = new Plain;
  EXPECT_EQ(first->GetSafeHandle(), 0x01000000u);
  CCriticalSectionObject second;
  EXPECT_EQ(second.GetSafeHandle(), 0x01000001u);
  CMutexObject third("first_handle");
  EXPECT_EQ(third.GetSafeHandle(), 0x01000002u);
  EXPECT_EQ(first->Release(), -1);
  Plain fourth;
  EXPECT_EQ(fourth.GetSafeHandle(), 0x01000003u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fourth.GetHandle()), uintptr_t{0x01000003});
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(CBaseObject::HandleFromSafeHandle(0x01000000)), nullptr);
}

}  // namespace
