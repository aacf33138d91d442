// How the status a kernel leaves in the SG_IO header turns into the transport's result: a
// command the kernel gave up on (the key went silent or away) must not pass for one that was
// carried out, or the exchange would go on to read a reply that never came.
#include <errno.h>
#include <gtest/gtest.h>

#include "libDeviceProtocol.h"

namespace {

TEST(SgIoOutcome, HostAndDriverStatusTable) {
  struct Case {
    int host, driver, want;
    const char* what;
  } cases[] = {
      {0x00, 0x00, 0, "carried out"},
      {0x00, 0x08, 0, "CHECK CONDITION with sense: the key's own answer"},
      {0x03, 0x00, -ETIMEDOUT, "the kernel's timeout (a stalled key)"},
      {0x00, 0x06, -ETIMEDOUT, "the driver's timeout"},
      {0x01, 0x00, -ENODEV, "no connection (the key pulled out)"},
      {0x07, 0x00, -EIO, "host error"},
      {0x05, 0x08, -EIO, "aborted, with sense"},
      {0x08, 0x00, -EIO, "bus reset"},
      {0x00, 0x04, -EIO, "driver error"},
      {0x00, 0x27, -EIO, "driver hard error with suggestion bits"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sg_io_outcome(c.host, c.driver), c.want) << c.what;
}

}  // namespace
