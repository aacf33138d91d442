// The process-wide lock objects built during static initialisation (before any other
// object of this program, so they hold the first two handles).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ObjectGlobals.h"

namespace {

TEST(Globals, LockObjectsExistFromStartUp) {
  EXPECT_EQ(g_p11_cs.GetSafeHandle(), 0x01000000u);
  EXPECT_EQ(g_quirno_global_cryptoapi_mutex.GetSafeHandle(), 0x01000001u);
  EXPECT_EQ(CBaseObject::FindInstanceByHandle(g_p11_cs.GetHandle()), &g_p11_cs);

  const Pkcs_UserMutex0& file = g_quirno_global_cryptoapi_mutex.GetMutex().GetFileLock();
  EXPECT_STREQ(file.GetName(), "quirno_global_cryptoapi");
  EXPECT_EQ(file.GetPath(), UserMutexLockDir() + "/quirno_flock_quirno_global_cryptoapi");
  EXPECT_TRUE(file.IsOpen());

  EXPECT_EQ(g_quirno_global_cryptoapi_mutex.lock(60), 0u);
  EXPECT_EQ(g_quirno_global_cryptoapi_mutex.lock(60), 0u);
  EXPECT_EQ(g_quirno_global_cryptoapi_mutex.unlock(), 0u);
  EXPECT_EQ(g_quirno_global_cryptoapi_mutex.unlock(), 0u);

  EXPECT_EQ(g_p11_cs.lock(0), 0u);
  EXPECT_EQ(g_p11_cs.lock(0), 0u);  // recursive
  EXPECT_EQ(g_p11_cs.unlock(), 0u);
  EXPECT_EQ(g_p11_cs.unlock(), 0u);
}

}  // namespace
