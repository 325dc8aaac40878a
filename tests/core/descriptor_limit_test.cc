/*
 * Checks the number of HTTP connections allowed under a descriptor limit with a reserve of 256.
 * Also checks that raising the limit lifts the soft limit to the hard one.
 */
#include "core/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace ab {
namespace {

TEST(DescriptorLimitTest, HttpConnectionsLeaveTheReserve) {
  struct Case {
    uint64_t limit;
    int32_t cap;
  } cases[] = {
      {0, 256},       // unknown or unlimited
      {1024, 256},    // systemd's default soft limit
      {20000, 256},   //
      {384, 256},     // exactly the reserve left
      {383, 255},     //
      {300, 172},     //
      {256, 128},     // twice the reserve
      {255, 127},     // below: half
      {10, 5},        //
      {1, 1},         // never none
  };
  // The cases fit limit minus 128, capped at 256, for limits down to 256. Below that they fit half
  // the limit, with at least 1. For example, 300 gives 172 and 255 gives 127.
  for (const auto& c : cases) EXPECT_EQ(HttpConnectionCap(c.limit, 256), c.cap) << c.limit;
}

TEST(DescriptorLimitTest, SoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The test lowers the soft limit to 256 and expects it raised to a finite hard limit.
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 512) {
    GTEST_SKIP() << "hard descriptor limit unsuitable for this test";
  }
  rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(RaiseDescriptorLimit(), static_cast<uint64_t>(before.rlim_max));
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  // Restores the original limits for the rest of the process.
  setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace ab
