/*
 * Tests how /GetPicture turns a picture id into a getfile command over the link, waits on a
 * LinkSignal for the file to appear in WorkDir/temp, and sends back its bytes. The fixture plays
 * the link: Deliver writes the file, sets Arrived and notifies the signal, either from OnPush as
 * the command goes out or from a second thread once AwaitWaiter sees a request blocked. ctx_.Time
 * is a clock advanced by hand to reach the ten-second limit. The refusals covered are unknown ids,
 * names that leave temp, a cancelled signal, and more queued requests than kMaxPictureWaiters.
 */
#include "web/picture_resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fake_context.h"
#include "support/temp_dir.h"

namespace ab {
namespace {

using namespace std::chrono_literals;

class PictureTest : public ::testing::Test {
 protected:
  // signal_ is built on ctx_.Time, so ctx_ must be declared before signal_, as the field order
  // ensures.
  PictureTest() : signal_(ctx_.Time) {
    ctx_.Config.WorkDir = dir_.path();
    std::filesystem::create_directory(dir_.path() / "temp");
    AddPicture(5, "plan1.png");
    AddPicture(7, "\xcf\xeb\xe0\xed 2.jpg");  // Cyrillic name, kept as Windows-1251 bytes
    // Ids 8 and 9 carry names with path separators and are used by the refusal test.
    AddPicture(8, "..\\..\\setup.ini");
    AddPicture(9, "sub/inner.png");
  }

  void AddPicture(int32_t id, const std::string& name) {
    int32_t row = ctx_.Pictures.AddRow(id);
    ctx_.Pictures.SetText(row, 8, name);
  }

  // What the link does when a file has been received completely.
  void Deliver(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.path() / "temp" / name, std::ios::binary) << bytes;
    ctx_.Arrived = true;
    signal_.Notify();
  }

  // Spins until a request is blocked on the signal, so a delivery made afterwards cannot get ahead
  // of the wait.
  void AwaitWaiter() {
    while (signal_.Waiters() == 0) std::this_thread::yield();
  }

  std::string Get(const std::string& path) { return pictures_.Get(ctx_, signal_, path).Body; }

  test::TempDir dir_;
  test::FakeContext ctx_;
  LinkSignal signal_;
  PictureResource pictures_;
};

TEST_F(PictureTest, UnknownOrMissingIdsAnswerFileNotFoundWithoutCommand) {
  // Zero, non-numeric, empty, negative, a missing parameter, a mangled path and an id with no row
  // all answer FileNotFound before any command is sent.
  for (const char* path : {"/GetPicture&n=0", "/GetPicture&n=abc", "/GetPicture", "/GetPictureXYZ",
                           "/GetPicture&n=", "/GetPicture&n=6", "/GetPicture&n=-5"}) {
    EXPECT_EQ(Get(path), "FileNotFound") << path;
  }
  EXPECT_TRUE(ctx_.Commands().empty());
  EXPECT_EQ(ctx_.AwaitedFile, "");
}

TEST_F(PictureTest, DeliveredFileIsSentByteForByte) {
  // The length constructor keeps the embedded NUL bytes, so the byte-for-byte comparison covers
  // them.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\0\xff", 11);
  ctx_.OnPush = [&](const std::string&) { Deliver("plan1.png", bytes); };
  EXPECT_EQ(Get("/GetPicture&n=5"), bytes);
  // The file is asked for under maps with a backslash, which appears in the JSON as an escaped
  // double backslash.
  EXPECT_EQ(ctx_.Commands(),
            std::vector<std::string>{"{\"$c$\":\"getfile\",\"nameinserv\":\"maps\\\\plan1.png\","
                                     "\"name\":\"plan1.png\"}"});
  EXPECT_EQ(ctx_.AwaitedFile, "plan1.png");
  EXPECT_FALSE(ctx_.LockHeld);
}

TEST_F(PictureTest, FileDeliveredWhileWaitingIsSent) {
  std::thread link([&] {
    AwaitWaiter();
    // The request must not hold the record lock while it waits; 9999ms stays just under the limit.
    EXPECT_FALSE(ctx_.LockHeld);
    ctx_.Time.Advance(9999ms);
    Deliver("\xcf\xeb\xe0\xed 2.jpg", "JPEG");
  });
  EXPECT_EQ(Get("/GetPicture&n=7"), "JPEG");
  link.join();
  EXPECT_EQ(ctx_.Commands().at(0),
            "{\"$c$\":\"getfile\",\"nameinserv\":\"maps\\\\\xcf\xeb\xe0\xed 2.jpg\","
            "\"name\":\"\xcf\xeb\xe0\xed 2.jpg\"}");
}

TEST_F(PictureTest, NoDeliveryWithinTenSecondsIsAnErrorAndALateFileIsNotSent) {
  std::thread link([&] {
    AwaitWaiter();
    // Advancing exactly ten seconds reaches the limit, so this wake-up ends the wait as an error.
    ctx_.Time.Advance(10s);
    signal_.Notify();
  });
  EXPECT_EQ(Get("/GetPicture&n=5"), "Error");
  link.join();
  // The late file lands; the next request asks again and waits afresh.
  Deliver("plan1.png", "old");
  std::thread link2([&] {
    AwaitWaiter();
    // The test expects the new request to have cleared Arrived before waiting, so the flag left by
    // the late delivery is not taken as this request's file.
    EXPECT_FALSE(ctx_.Arrived);
    Deliver("plan1.png", "new");
  });
  EXPECT_EQ(Get("/GetPicture&n=5"), "new");
  link2.join();
  EXPECT_EQ(ctx_.Commands().size(), 2u);
}

// Arrived without a file in temp is an error, not an empty answer.
TEST_F(PictureTest, ArrivedFlagWithoutFileIsAnError) {
  ctx_.OnPush = [&](const std::string&) {
    ctx_.Arrived = true;
    signal_.Notify();
  };
  EXPECT_EQ(Get("/GetPicture&n=5"), "Error");
}

TEST_F(PictureTest, NamesReachingOutsideTempAreRefusedWithoutCommand) {
  // A real file is placed outside temp, so the refusal cannot come from the file being missing.
  std::ofstream(dir_.path() / "setup.ini") << "[main]\nPassword=secret\n";
  EXPECT_EQ(Get("/GetPicture&n=8"), "Error");
  EXPECT_EQ(Get("/GetPicture&n=9"), "Error");
  EXPECT_TRUE(ctx_.Commands().empty());
  // Empty names, dot names, separators, a drive colon, quotes and control characters are refused;
  // leading dots other than . and .., inner double dots and high bytes are allowed.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x", "a\"b", "a\nb"}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
  for (const char* good : {"plan1.png", "a b.jpg", ".hidden", "plan..v2.png", "\xcf\xeb\xe0\xed.png"}) {
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  }
}

TEST_F(PictureTest, SecondRequestSendsItsCommandOnlyAfterTheFirstIsAnswered) {
  ctx_.OnPush = [&](const std::string& command) {
    // The first request must have left its wait before the second asks for a file.
    if (command.find("2.jpg") != std::string::npos) {
      EXPECT_EQ(signal_.Waiters(), 0);
    }
  };
  std::string first, second;
  // b starts while a is still waiting; the check in OnPush asserts that b's command goes out only
  // after a's wait has ended.
  std::thread a([&] { first = Get("/GetPicture&n=5"); });
  AwaitWaiter();
  std::thread b([&] { second = Get("/GetPicture&n=7"); });
  Deliver("plan1.png", "one");
  a.join();
  // Now the second request runs: wait for it, then deliver its file.
  for (;;) {
    AwaitWaiter();
    std::lock_guard lk(ctx_.RecordMutex);
    if (ctx_.AwaitedFile == "\xcf\xeb\xe0\xed 2.jpg") break;
  }
  Deliver("\xcf\xeb\xe0\xed 2.jpg", "two");
  b.join();
  EXPECT_EQ(first, "one");
  EXPECT_EQ(second, "two");
  EXPECT_EQ(ctx_.Commands().size(), 2u);
}

TEST_F(PictureTest, BeyondSixteenWaitingRequestsTheNextIsAnErrorAtOnce) {
  std::vector<std::thread> clients;
  // One request holds the link and kMaxPictureWaiters more queue behind it; the request after
  // those is refused at once and sends no command.
  std::vector<std::string> answers(1 + kMaxPictureWaiters);
  clients.emplace_back([&] { answers[0] = Get("/GetPicture&n=5"); });
  AwaitWaiter();  // the first holds the link's slot, waiting for its file
  for (int i = 1; i <= kMaxPictureWaiters; ++i) {
    clients.emplace_back([&, i] { answers[i] = Get("/GetPicture&n=5"); });
  }
  while (pictures_.Waiting() < kMaxPictureWaiters) std::this_thread::yield();
  EXPECT_EQ(Get("/GetPicture&n=7"), "Error");
  EXPECT_EQ(ctx_.Commands().size(), 1u);
  // The queue drains; then a request waits again instead of being refused.
  signal_.Cancel();
  for (auto& c : clients) c.join();
  EXPECT_EQ(pictures_.Waiting(), 0);
  signal_.Resume();
  ctx_.OnPush = [&](const std::string&) { Deliver("plan1.png", "ok"); };
  EXPECT_EQ(Get("/GetPicture&n=5"), "ok");
}

TEST_F(PictureTest, CancelledSignalAnswersErrorAtOnce) {
  signal_.Cancel();
  // With the signal cancelled, a known id fails at once while an unknown id is still FileNotFound,
  // so the id lookup comes before the wait.
  EXPECT_EQ(Get("/GetPicture&n=5"), "Error");
  EXPECT_EQ(Get("/GetPicture&n=0"), "FileNotFound");
}

}  // namespace
}  // namespace ab
