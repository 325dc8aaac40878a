/*
 * Tests the date and time text helpers, the StatusDisplay memo, the DailyLog file writer and the
 * link icon drawing. Each test sets UTC and uses a ManualClock, so the formatted times are fixed.
 * StatusDisplay puts the clock time in front of each line, escapes control bytes, keeps at most
 * 1001 memo lines and passes each line to OnLine. PostStatusLine queues a line, and only
 * DrainPosted adds it to the memo.
 */
#include "core/status_display.h"

#include <gtest/gtest.h>

#include "core/daily_log.h"
#include "core/date_time_text.h"
#include "core_test_support.h"
#include "support/temp_dir.h"

#include <fstream>
#include <sstream>

namespace ab {
namespace {

using namespace std::chrono_literals;

// Reads in binary mode so that the \r\n line ends stay exactly as written.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// FormatDay gives yyyymmdd, the form used in the log file names. At exactly midnight
// FormatDateTime prints only the date; one second later it prints the time again.
TEST(DateTimeTextTest, FixedFormatAndMidnight) {
  test::UseUtc();
  EXPECT_EQ(FormatDateTime(test::March5At140709()), "05.03.2024 14:07:09");
  EXPECT_EQ(FormatDay(test::March5At140709()), "20240305");
  const Clock::WallTime midnight(std::chrono::seconds(1709596800));  // 05.03.2024 00:00:00
  EXPECT_EQ(FormatDateTime(midnight), "05.03.2024");
  EXPECT_EQ(FormatDateTime(midnight + 1s), "05.03.2024 00:00:01");
}

// When the 1002nd line arrives the oldest line, "0", is dropped, so the memo starts at "1". OnLine
// still fires once for every line added, which makes 1002 calls.
TEST(StatusDisplayTest, MemoKeepsAtMost1001Lines) {
  test::UseUtc();
  ManualClock clock(test::March5At140709());
  StatusDisplay display(clock);
  std::vector<std::string> seen;
  display.OnLine = [&](const std::string& l) { seen.push_back(l); };
  for (int i = 0; i < 1001; ++i) display.AddStatusLine(std::to_string(i));
  EXPECT_EQ(display.Memo().size(), 1001u);
  display.AddStatusLine("new");
  EXPECT_EQ(display.Memo().size(), 1001u);
  EXPECT_EQ(display.Memo().front(), "05.03.2024 14:07:09 1");
  EXPECT_EQ(display.Memo().back(), "05.03.2024 14:07:09 new");
  EXPECT_EQ(seen.size(), 1002u);
}

// Each control byte becomes \xNN in lower-case hex, so a CR LF inside the text cannot start a
// second line that looks like a real timestamped line.
TEST(StatusDisplayTest, ControlBytesOfALineAreEscaped) {
  test::UseUtc();
  ManualClock clock(test::March5At140709());
  StatusDisplay display(clock);
  std::vector<std::string> seen;
  display.OnLine = [&](const std::string& l) { seen.push_back(l); };
  display.AddStatusLine("user\r\n05.03.2024 14:07:09 forged\t\x01");
  EXPECT_EQ(seen, std::vector<std::string>{
                      "05.03.2024 14:07:09 user\\x0d\\x0a05.03.2024 14:07:09 forged\\x09\\x01"});
}

TEST(StatusDisplayTest, PostedLinesArriveOnDrain) {
  test::UseUtc();
  ManualClock clock(test::March5At140709());
  StatusDisplay display(clock);
  display.PostStatusLine("GetObjects");
  EXPECT_TRUE(display.Memo().empty());
  display.DrainPosted();
  ASSERT_EQ(display.Memo().size(), 1u);
  EXPECT_EQ(display.Memo().back(), "05.03.2024 14:07:09 GetObjects");
}

// The clock starts one second before midnight. Each entry goes to us<yyyymmdd>.log for its own
// day, written as "time - text" followed by CR LF, and later entries are appended.
TEST(DailyLogTest, EntriesOnEitherSideOfMidnightGoToTwoFiles) {
  test::UseUtc();
  test::TempDir dir;
  ManualClock clock(Clock::WallTime(std::chrono::seconds(1709596800 - 1)));  // 04.03 23:59:59
  DailyLog log(dir.path(), clock);
  log.WriteDailyLog("before\r\nbody");
  clock.Advance(2s);
  log.WriteDailyLog("after");
  log.WriteDailyLog("again");
  // A line break inside an entry is written escaped: one entry, one line.
  EXPECT_EQ(ReadFile(dir.path() / "us20240304.log"),
            "04.03.2024 23:59:59 - before\\x0d\\x0abody\r\n");
  EXPECT_EQ(ReadFile(dir.path() / "us20240305.log"),
            "05.03.2024 00:00:01 - after\r\n05.03.2024 00:00:01 - again\r\n");
}

// The clock is default-constructed here. Writing into a folder that does not exist drops the entry
// and does not create the folder.
TEST(DailyLogTest, UnwritableFolderDropsTheEntry) {
  ManualClock clock;
  DailyLog log("/nonexistent-folder/for/sure", clock);
  log.WriteDailyLog("lost");  // must neither throw nor crash
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder"));
}

// Here LinkIconColour(true, false) gives green, (false, false) gives red, and a true second
// argument gives black. Pixels[8][3] is white in phase 0 and the stroke colour in phase 1, so the
// phase moves the pattern, while Pixels[0][0] is the same in both phases.
TEST(LinkIconTest, StrokeColourByStateAndMovingPhase) {
  EXPECT_EQ(LinkIconColour(true, false), 0x00A000u);
  EXPECT_EQ(LinkIconColour(false, false), 0xE00000u);
  EXPECT_EQ(LinkIconColour(true, true), 0x000000u);
  const LinkIcon a = DrawLinkIcon(true, false, 0);
  const LinkIcon b = DrawLinkIcon(true, false, 1);
  EXPECT_EQ(a.Pixels[8][2], 0x00A000u);
  EXPECT_EQ(a.Pixels[8][3], 0xFFFFFFu);
  EXPECT_EQ(b.Pixels[8][3], 0x00A000u);
  EXPECT_EQ(a.Pixels[0][0], b.Pixels[0][0]);  // frame stays
  const LinkIcon c = DrawLinkIcon(false, false, 4);
  EXPECT_EQ(c.Pixels[8][2], 0xE00000u);
}

}  // namespace
}  // namespace ab
