// The real driver killed with SIGKILL at random moments, during start-up and while the double
// receives the outbox's messages: once it runs undisturbed, every one of the 100 stored
// messages has arrived, in store order, with at most one extra delivery per kill.
//
// AB_OUTBOX_KILLS sets the number of kills (20 by default; scripts/outbox_kills.sh runs the
// long form), AB_SEED replays the moments of a printed run.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/outbox_files.h"
#include "util/bytes.h"
#include "util/json.h"

namespace ab::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 100;
constexpr int kFiles = 4;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

void PlaceStore(const fs::path& dd8) {
  for (int f = 0; f < kFiles; ++f) {
    std::string file;
    for (int i = f * kMessages / kFiles; i < (f + 1) * kMessages / kFiles; ++i) {
      file += test::OutboxRecord("{\"$c$\":\"backmsg\",\"i\":\"" + std::to_string(1000 + i) +
                                 "\",\"pad\":\"" + std::string(static_cast<size_t>(i * 13 % 200), 'p') +
                                 "\"}");
    }
    test::WriteFileText(dd8 / ("bs" + std::to_string(f) + ".dat"), file);
  }
  test::WriteFileText(dd8 / "backsoob.dat", test::OutboxIndex(kMessages, 0, kFiles - 1));
}

std::vector<int> Ids(Bridge& bridge) {
  std::vector<int> out;
  for (const auto& m : bridge.Received("backmsg")) out.push_back(std::stoi(JsonGetValue(m, "i")) - 1000);
  return out;
}

int32_t StoredPending(const fs::path& dd8) {
  const std::string index = test::ReadFileText(dd8 / "backsoob.dat");
  return index.size() >= 8 ? GetI32(reinterpret_cast<const uint8_t*>(index.data()) + 4) : -1;
}

struct Round {
  int Kills = 0;
  int Deliveries = 0;
  int Lost = 0;
  int Duplicates = 0;
};

// One store of 100 messages drained by a driver killed up to `kills` times (fewer when the
// store empties first), then left to finish.
void RunRound(int kills, std::mt19937& rng, Round& r) {
  Bridge bridge;
  const fs::path dd8 = bridge.Dir() / "dd8";
  PlaceStore(dd8);
  for (; r.Kills < kills && StoredPending(dd8) != 0; ++r.Kills) {
    bridge.Launch();
    ASSERT_TRUE(bridge.Proc().Started());
    // One kill in four during start-up, the others while messages flow.
    if (rng() % 4 != 0) ASSERT_TRUE(bridge.WaitReady(60s)) << bridge.Proc().Text();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(rng)));
    ASSERT_EQ(bridge.Proc().Stop(SIGKILL, 10s), 128 + SIGKILL);
  }
  bridge.Launch();
  ASSERT_TRUE(bridge.WaitReady(60s)) << bridge.Proc().Text();
  ASSERT_TRUE(WaitFor([&] { return StoredPending(dd8) == 0; }, 120s))
      << "still pending: " << StoredPending(dd8);
  std::this_thread::sleep_for(1500ms);  // room for a late duplicate

  const std::vector<int> ids = Ids(bridge);
  ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end())) << ::testing::PrintToString(ids);
  for (int i = 0; i < kMessages; ++i) r.Lost += !std::binary_search(ids.begin(), ids.end(), i);
  r.Deliveries = static_cast<int>(ids.size());
  r.Duplicates = r.Deliveries - (kMessages - r.Lost);
}

TEST(OutboxKillTest, NoMessageIsLostWhenTheDriverIsKilledAtRandomMoments) {
  const int kills = EnvInt("AB_OUTBOX_KILLS", 20);
  const unsigned seed = std::getenv("AB_SEED") != nullptr
                            ? static_cast<unsigned>(std::strtoul(std::getenv("AB_SEED"), nullptr, 10))
                            : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // A store empties after about 20 kills: more kills take more rounds, each with a fresh store.
  Round total;
  int rounds = 0;
  while (rounds == 0 || total.Kills < kills) {
    Round r;
    RunRound(kills - total.Kills, rng, r);
    if (HasFatalFailure()) return;
    ++rounds;
    std::cout << "round " << rounds << ": kills " << r.Kills << ", deliveries " << r.Deliveries
              << ", lost " << r.Lost << ", duplicates " << r.Duplicates << "\n";
    EXPECT_EQ(r.Lost, 0);
    EXPECT_LE(r.Duplicates, r.Kills);
    total.Kills += r.Kills;
    total.Deliveries += r.Deliveries;
    total.Lost += r.Lost;
    total.Duplicates += r.Duplicates;
    if (r.Kills == 0) break;  // nothing to kill in: the store emptied at once
  }
  std::cout << "in all: " << rounds << " rounds of " << kMessages << " messages, kills "
            << total.Kills << ", deliveries " << total.Deliveries << ", lost " << total.Lost
            << ", duplicates " << total.Duplicates << ", seed " << seed << "\n";
  EXPECT_GT(total.Kills, 0);
}

}  // namespace
}  // namespace ab::e2e
