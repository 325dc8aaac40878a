// The outbox on a full disk: removals that cannot be stored are kept in memory, so no message
// goes out twice while the process runs; once there is room again and the process restarts,
// the messages whose removal was not stored go out again, in order, and none is lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fault_files.h"
#include "support/outbox_files.h"
#include "support/temp_dir.h"
#include "util/outbox_store.h"

namespace ab {
namespace {

namespace fs = std::filesystem;

std::string Message(int i) { return "{\"i\":\"" + std::to_string(10 + i) + "\"}"; }
int IdOf(const std::string& m) { return std::stoi(m.substr(6, 2)) - 10; }

TEST(OutboxDiskFullTest, NothingStoredIsLostAndNothingIsSentTwiceWhileFull) {
  const struct {
    const char* name;
    int files;      // the 6 messages spread over this many data files
    int full_from;  // messages removed before the disk fills
  } cases[] = {
      {"one file, full from the start", 1, 0},
      {"one file, full after two", 1, 2},
      {"three files, full from the start", 3, 0},
      {"three files, full after three", 3, 3},
  };
  constexpr int kMessages = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path dd8 = dir.path() / "dd8";
    test::FaultFiles files;
    const int per_file = kMessages / c.files;
    for (int f = 0; f < c.files; ++f) {
      std::string text;
      for (int i = f * per_file; i < (f + 1) * per_file; ++i) text += test::OutboxRecord(Message(i));
      files.Put(dd8 / ("bs" + std::to_string(f) + ".dat"), text);
    }
    files.Put(dd8 / "backsoob.dat", test::OutboxIndex(kMessages, 0, c.files - 1));

    std::vector<int> delivered;
    int64_t failures = 0;
    for (const bool room : {false, true}) {  // a life on a full disk, then one with room
      files.Full = nullptr;
      OutboxStore s(dir.path(), files);
      s.SubDir = "dd8";
      s.SetOpenRetries(0, std::chrono::milliseconds(0));
      s.Load();
      for (int guard = 0; guard < 50 && s.Pending() > 0; ++guard) {
        if (!room && static_cast<int>(delivered.size()) >= c.full_from) {
          files.Full = [](const fs::path&) { return true; };
        }
        std::string m;
        if (s.ReadCurrent(m)) delivered.push_back(IdOf(m));
        s.RemoveCurrent();
      }
      EXPECT_EQ(s.Pending(), 0);
      if (!room) {
        std::vector<int> once(delivered);
        once.erase(std::unique(once.begin(), once.end()), once.end());
        EXPECT_EQ(once, delivered) << "a message went out twice within one run";
        EXPECT_EQ(delivered.size(), static_cast<size_t>(kMessages));
        failures = s.StoreFailures();
        EXPECT_GT(failures, 0);
      }
    }
    ASSERT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
    for (int i = 0; i < kMessages; ++i) {
      EXPECT_TRUE(std::binary_search(delivered.begin(), delivered.end(), i)) << "lost " << i;
    }
    // Only what could not be stored goes out again.
    EXPECT_LE(static_cast<int64_t>(delivered.size()) - kMessages, failures);
  }
}

}  // namespace
}  // namespace ab
