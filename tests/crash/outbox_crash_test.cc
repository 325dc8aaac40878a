// The outbox stopped after every write, rename, truncation and removal of a run of 50
// messages, by a kill or by a power cut, then restarted: every message is delivered at least
// once, in order, with at most one extra delivery per stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "support/fault_files.h"
#include "support/outbox_files.h"
#include "support/temp_dir.h"
#include "util/outbox_store.h"

namespace ab {
namespace {

namespace fs = std::filesystem;
using test::FaultFiles;

constexpr int kMessages = 50;

std::string Message(int i) {
  // Lengths vary so that rewritten remainders never line up with the records they replace.
  return "{\"$c$\":\"backmsg\",\"i\":\"" + std::to_string(1000 + i) + "\",\"pad\":\"" +
         std::string(static_cast<size_t>((i * 37) % 90), 'p') + "\"}";
}

int IdOf(const std::string& m) { return std::stoi(m.substr(m.find("\"i\":\"") + 5, 4)) - 1000; }

class OutboxCrashTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return dir_.path() / "dd8"; }

  // 50 messages in three data files, as a producer leaves them.
  void Place(FaultFiles& files) const {
    const int split[] = {0, 20, 40, kMessages};
    for (int f = 0; f < 3; ++f) {
      std::string file;
      for (int i = split[f]; i < split[f + 1]; ++i) file += test::OutboxRecord(Message(i));
      files.Put(Dir() / ("bs" + std::to_string(f) + ".dat"), file);
    }
    files.Put(Dir() / "backsoob.dat", test::OutboxIndex(kMessages, 0, 2));
  }

  // One life of the driver: read, deliver, remove, as the link drives the store, until the
  // store is empty or the files stop answering.
  void Drain(FileAccess& files, std::vector<int>& delivered, const FaultFiles* fault) {
    OutboxStore s(dir_.path(), files);
    s.SubDir = "dd8";
    s.SetOpenRetries(0, std::chrono::milliseconds(0));
    const auto dead = [&] { return fault != nullptr && fault->Dead(); };
    try {
      s.Load();
    } catch (const std::exception&) {
      ASSERT_TRUE(dead()) << "Load failed without a stop";
      return;
    }
    for (int guard = 0; guard < 10 * kMessages && s.Pending() > 0; ++guard) {
      std::string m;
      const bool ok = s.ReadCurrent(m);
      if (dead()) return;
      if (ok && !m.empty()) delivered.push_back(IdOf(m));
      s.RemoveCurrent();
      if (dead()) return;
    }
    ASSERT_EQ(s.Pending(), 0);
  }

  // Every message at least once, never out of order, extra deliveries at most `stops`.
  static void ExpectAllInOrder(const std::vector<int>& delivered, int stops) {
    ASSERT_TRUE(std::is_sorted(delivered.begin(), delivered.end()))
      << ::testing::PrintToString(delivered);
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_TRUE(std::binary_search(delivered.begin(), delivered.end(), i)) << "lost " << i;
    }
    EXPECT_LE(static_cast<int>(delivered.size()) - kMessages, stops);
  }

  // Nothing left behind: no temporary file, no data file but the emptied last one (or none,
  // when the reader found it empty while the count said otherwise and reset), a zero count.
  void ExpectCleanFolder(const FaultFiles& files) const {
    const std::string index = files.Text(Dir() / "backsoob.dat");
    EXPECT_TRUE(index == test::OutboxIndex(0, 2, 2) || index == test::OutboxIndex(0, 0, 0));
    for (const auto& name : files.Names()) {
      if (name == (Dir() / "backsoob.dat").string()) continue;
      EXPECT_EQ(name, (Dir() / "bs2.dat").string());
      EXPECT_EQ(files.Text(name), "");
    }
  }

  test::TempDir dir_;
};

TEST_F(OutboxCrashTest, EveryStepOfARunSurvivesAKillOrAPowerCut) {
  FaultFiles counting;
  Place(counting);
  std::vector<int> clean;
  Drain(counting, clean, &counting);
  ASSERT_EQ(clean.size(), static_cast<size_t>(kMessages));
  const int64_t steps = counting.Steps();
  ASSERT_GT(steps, 3 * kMessages);  // data file, index, folder per message at least

  int64_t extra[2] = {0, 0};
  for (const auto mode : {FaultFiles::Stop::Kill, FaultFiles::Stop::PowerCut}) {
    for (int64_t stop = 0; stop < steps; ++stop) {
      SCOPED_TRACE((mode == FaultFiles::Stop::Kill ? "kill at step " : "power cut at step ") +
                   std::to_string(stop));
      FaultFiles fault;
      Place(fault);
      fault.StopAt = stop;
      fault.Mode = mode;
      std::vector<int> delivered;
      Drain(fault, delivered, &fault);
      ASSERT_TRUE(fault.Dead());
      fault.Restart();
      Drain(fault, delivered, &fault);
      ExpectAllInOrder(delivered, 1);
      ExpectCleanFolder(fault);
      if (HasFatalFailure()) return;
      extra[mode == FaultFiles::Stop::Kill ? 0 : 1] +=
          static_cast<int64_t>(delivered.size()) - kMessages;
    }
  }
  std::cout << steps << " stop points each; extra deliveries: kills " << extra[0]
            << ", power cuts " << extra[1] << "\n";
}

// Stop after stop at random steps, each life a little further: the duplicates never exceed
// the number of stops.
TEST_F(OutboxCrashTest, RepeatedStopsLoseNothing) {
  const char* fixed = std::getenv("AB_SEED");  // to replay a printed seed
  const unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::stoul(fixed))
                                         : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 5; ++round) {
    FaultFiles fault;
    Place(fault);
    std::vector<int> delivered;
    int stops = 0;
    for (;; ++stops) {
      ASSERT_LT(stops, 1000);
      fault.StopAt = std::uniform_int_distribution<int64_t>(0, 40)(rng);
      fault.Mode = rng() % 2 ? FaultFiles::Stop::Kill : FaultFiles::Stop::PowerCut;
      Drain(fault, delivered, &fault);
      if (!fault.Dead()) break;
      fault.Restart();
    }
    ExpectAllInOrder(delivered, stops);
    ExpectCleanFolder(fault);
  }
}

}  // namespace
}  // namespace ab
