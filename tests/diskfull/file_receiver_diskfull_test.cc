// Received files on a full disk: the partial file is deleted, nothing is handed on as if it
// were complete (no table loaded from it, no "getfileok"), the link takes the failed-open path
// (reset, code 3), and the operator reads once per episode that the disk is full.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "link/sync_fixture.h"
#include "support/small_disk.h"

namespace ab {
namespace {

namespace fs = std::filesystem;
using test::MakeChunk;

const std::string kDiskFull = "diskfull";

class ReceiverDiskFullTest : public test::SyncFixture {
 protected:
  void SetUp() override {
    Make(true);
    Accept();
    Events();
  }
  // Notices by command name, in order.
  std::vector<std::string> Notices() {
    std::vector<std::string> out;
    for (const auto& e : Events()) out.push_back(JsonGetValue(e, "$c$"));
    return out;
  }
  // Chunk writes fail with ENOSPC from the nth on (counting from 0).
  void FailWritesFrom(int n) {
    sync->Receiver().WriteAt = [this, n](int, const uint8_t*, size_t, off_t) {
      return writes_++ >= n ? ENOSPC : 0;
    };
  }
  void Room() {
    sync->Receiver().WriteAt = [](int fd, const uint8_t* p, size_t len, off_t off) {
      return ::pwrite(fd, p, len, off) == static_cast<ssize_t>(len) ? 0 : EIO;
    };
  }
  std::string Body(size_t n) const { return std::string(n, 'x'); }

  int writes_ = 0;
};

TEST_F(ReceiverDiskFullTest, AFileCutShortIsDeletedAndNeverDelivered) {
  const struct {
    const char* name;
    std::string command;  // what makes the file expected
    std::string file;
  } cases[] = {
      {"picture", "", "pic7.bmp"},
      {"table file",
       "{\"$c$\":\"tablerawfromfile\",\"name\":\"otvls\",\"filename\":\"t9.raw\",\"zip\":\"0\"}",
       "t9.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.command.empty()) Command(c.command);
    if (c.command.empty()) sync->SetAwaitedFile(c.file);
    Events();
    LogLines();
    writes_ = 0;
    FailWritesFrom(1);
    ServeFile(c.file, Body(3000));
    EXPECT_FALSE(fs::exists(Temp(c.file)));
    EXPECT_FALSE(sync->FileArrived.load());
    EXPECT_FALSE(link->Registered.load());
    const auto notices = Notices();
    EXPECT_EQ(std::count(notices.begin(), notices.end(), kDiskFull), c.command.empty() ? 1 : 0)
        << "reported once per episode: the picture began it";
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "disconnected"), 1);
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "getfileok"), 0);
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "tableload"), 0);
    for (const auto& line : LogLines()) EXPECT_FALSE(line.starts_with("fileok")) << line;
    EXPECT_EQ(Table(2).Count(), 0);
    Accept();
  }
  EXPECT_EQ(sync->Receiver().DiskFullFailures(), 2);

  // Room again: a file gets through, which ends the episode; the next failure is told anew.
  Room();
  Events();
  ServeFile("after.bin", Body(2000));
  EXPECT_EQ(test::ReadFileText(Temp("after.bin")), Body(2000));
  EXPECT_EQ(Notices(), std::vector<std::string>{"getfileok"});
  writes_ = 0;
  FailWritesFrom(0);
  ServeFile("again.bin", Body(10));
  const auto notices = Notices();
  EXPECT_EQ(std::count(notices.begin(), notices.end(), kDiskFull), 1);
}

// The blocks are reserved when the file is opened, so a file that cannot fit fails before any
// chunk is written, also when its name already exists from an earlier, reset transfer.
TEST_F(ReceiverDiskFullTest, AFileThatCannotBeReservedFailsTheOpen) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing partial file" : "new file");
    if (existing) test::WriteFileText(Temp("big.bin"), "old part");
    int writes = 0;
    sync->Receiver().Reserve = [](int, off_t) { return ENOSPC; };
    sync->Receiver().WriteAt = [&writes](int, const uint8_t*, size_t, off_t) {
      ++writes;
      return 0;
    };
    ServeFile("big.bin", Body(5000));
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(fs::exists(Temp("big.bin")));
    EXPECT_FALSE(link->Registered.load());
    const auto notices = Notices();
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "getfileok"), 0);
    Accept();
  }
}

// A real tmpfs of 64 KiB as temp/: a file larger than the room fails at once, one that fits is
// received whole afterwards.
TEST_F(ReceiverDiskFullTest, ARealSmallDiskFailsTheFileThatDoesNotFit) {
  test::SmallDisk disk(dir.path() / "temp", 64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
  sync->SetAwaitedFile("big.bmp");
  ServeFile("big.bmp", Body(200 * 1024));
  EXPECT_FALSE(fs::exists(Temp("big.bmp")));
  EXPECT_FALSE(sync->FileArrived.load());
  const auto notices = Notices();
  EXPECT_EQ(std::count(notices.begin(), notices.end(), kDiskFull), 1);
  EXPECT_EQ(std::count(notices.begin(), notices.end(), "getfileok"), 0);
  Accept();
  Events();
  ServeFile("small.bmp", Body(20 * 1024));
  EXPECT_EQ(test::ReadFileText(Temp("small.bmp")), Body(20 * 1024));
  EXPECT_EQ(Notices(), std::vector<std::string>{"getfileok"});
}

}  // namespace
}  // namespace ab
