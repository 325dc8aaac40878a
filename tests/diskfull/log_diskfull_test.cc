// The diagnostic log on a full disk: the failed writes are counted, the owner hears of them
// once per episode, the producers never wait, and the link goes on working.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "link/sync_fixture.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace ab {
namespace {

namespace fs = std::filesystem;

// The day file the writer picks for the clock's wall time.
fs::path DayFile(const fs::path& base, const Clock& clock) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.WallNow());
  std::tm now{};
  localtime_r(&t, &now);
  char name[64];
  std::snprintf(name, sizeof name, "udpc_%04d%02d%02d.log", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday);
  return base / "logs" / name;
}

struct Reports {
  std::vector<std::string> reasons;
  void Attach(TLog& log) {
    log.OnWriteFailure = [this](const std::string&, const std::string& reason) {
      reasons.push_back(reason);
    };
  }
};

// /dev/full answers every write with ENOSPC: the day file pointed at it is a full disk that
// needs no privileges.
TEST(LogDiskFullTest, FailedWritesAreCountedAndReportedOncePerEpisode) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  test::TempDir dir;
  ManualClock clock;
  TLog log(dir.path(), clock, false);
  Reports reports;
  reports.Attach(log);
  log.Prefix = "udpc";
  log.Enabled = true;
  const fs::path day = DayFile(dir.path(), clock);
  fs::create_symlink("/dev/full", day);

  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(log.Queue.Push("line a"));
    ASSERT_TRUE(log.Queue.Push("line b"));
    log.Pass();
  }
  EXPECT_EQ(log.FailedWrites(), 3);
  EXPECT_EQ(log.LostLines(), 6);
  EXPECT_FALSE(log.Queue.NotEmpty());
  ASSERT_EQ(reports.reasons.size(), 1u);
  EXPECT_EQ(reports.reasons[0], std::strerror(ENOSPC));

  // Room again: lines are written and the episode ends; the next failure is reported anew.
  fs::remove(day);
  ASSERT_TRUE(log.Queue.Push("back"));
  log.Pass();
  EXPECT_NE(test::ReadFileText(day).find(" - back\r\n"), std::string::npos);
  fs::remove(day);
  fs::create_symlink("/dev/full", day);
  ASSERT_TRUE(log.Queue.Push("lost"));
  log.Pass();
  EXPECT_EQ(reports.reasons.size(), 2u);
  EXPECT_EQ(log.FailedWrites(), 4);
}

// A day file that cannot even be opened keeps its lines queued for the next pass (bounded by
// the queue's capacity) and counts as a failure too.
TEST(LogDiskFullTest, AnUnopenableFileKeepsTheLinesQueued) {
  test::TempDir dir;
  ManualClock clock;
  TLog log(dir.path(), clock, false);
  Reports reports;
  reports.Attach(log);
  log.Prefix = "udpc";
  log.Enabled = true;
  const fs::path day = DayFile(dir.path(), clock);
  fs::create_directories(day);  // a folder where the file should be
  ASSERT_TRUE(log.Queue.Push("kept"));
  log.Pass();
  log.Pass();
  EXPECT_EQ(log.FailedWrites(), 2);
  EXPECT_EQ(log.LostLines(), 0);
  EXPECT_EQ(log.Queue.Size(), 1);
  EXPECT_EQ(reports.reasons.size(), 1u);
  fs::remove(day);
  log.Pass();
  EXPECT_NE(test::ReadFileText(day).find(" - kept\r\n"), std::string::npos);
}

// On a real tmpfs of one page the log fills the disk; the owner is told once.
TEST(LogDiskFullTest, ARealSmallDiskIsReportedOnce) {
  test::TempDir dir;
  test::SmallDisk disk(dir.path() / "logs", 4096);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
  ManualClock clock;
  TLog log(dir.path(), clock, false);
  Reports reports;
  reports.Attach(log);
  log.Prefix = "udpc";
  log.Enabled = true;
  for (int pass = 0; pass < 20; ++pass) {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(log.Queue.Push(std::string(100, 'x')));
    log.Pass();
  }
  EXPECT_GT(log.FailedWrites(), 0);
  EXPECT_GT(log.LostLines(), 0);
  ASSERT_EQ(reports.reasons.size(), 1u);
  EXPECT_EQ(reports.reasons[0], std::strerror(ENOSPC));
}

// The link with a log that cannot be written: files still arrive, and the operator gets one
// "logfail" notice.
class LinkLogDiskFullTest : public test::SyncFixture {};

TEST_F(LinkLogDiskFullTest, TheLinkGoesOnAndTheOperatorHearsOnce) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  Make(false);
  fs::create_symlink("/dev/full", DayFile(dir.path(), clock));
  Accept();
  link->Log.Pass();
  ServeFile("a.bin", "abc");
  link->Log.Pass();
  ServeFile("b.bin", "def");
  link->Log.Pass();
  EXPECT_EQ(test::ReadFileText(Temp("b.bin")), "def");
  int logfail = 0;
  int received = 0;
  for (const auto& e : Events()) {
    logfail += JsonGetValue(e, "$c$") == "logfail";
    received += JsonGetValue(e, "$c$") == "getfileok";
  }
  EXPECT_EQ(logfail, 1);
  EXPECT_EQ(received, 2);
  EXPECT_GE(link->Log.FailedWrites(), 2);
}

}  // namespace
}  // namespace ab
