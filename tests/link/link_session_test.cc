#include "link/link_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session_rig.h"
#include "support/temp_dir.h"

namespace ab {
namespace {

using test::Received;
using test::ReceivedText;
using test::SessionRig;

// Well past the start of the tick count, as on a running machine.
constexpr uint64_t kT0 = 100000 * kTicksPerMs;

class TablesLoading : public TableSync {
 public:
  bool StartTableLoad() override { return true; }
  void HandleRecord(const Bytes& r) override { got.emplace_back(r.begin(), r.end()); }
  std::vector<std::string> got;
};

ReceivedDatagram Record(int64_t number, std::string_view data) {
  return Received(kKindRecord, number, 1, 1, 0, static_cast<int32_t>(data.size()), data);
}

// A server message is acknowledged as it arrives; if the queue it is handed to refuses it, only
// a new connection (queue positions asked again, tables reloaded) can bring it back.
TEST(LinkSessionTest, AMessageNoQueueTakesResetsTheLinkWithCode6) {
  auto fill_events = [](SessionRig& r) {
    while (r.queues.EventQueue.Push("filler")) {
    }
  };
  auto hold_records = [](SessionRig& r) {
    for (int64_t n = 2; r.session.HeldRecords() < LinkSession::kMaxHeldRecords; ++n) {
      r.session.OnDatagram(Record(n, "rec"), kT0);
    }
  };
  const int64_t next = 2 + static_cast<int64_t>(LinkSession::kMaxHeldRecords);
  struct Case {
    const char* what;
    bool tables_load;
    std::function<void(SessionRig&)> fill;
    std::function<void(SessionRig&)> arrive;
  };
  const Case cases[] = {
      {"command for the owner", false, fill_events,
       [](SessionRig& r) { r.session.OnDatagram(ReceivedText(2, "{\"$c$\":\"unknown\"}"), kT0); }},
      {"text in two chunks", false, fill_events,
       [](SessionRig& r) {
         r.session.OnDatagram(Received(kKindText, 2, 1, 2, 0, 6, "abc"), kT0);
         r.session.OnDatagram(Received(kKindText, 2, 2, 2, 3, 6, "def"), kT0);
       }},
      {"record while the tables load", true, hold_records,
       [next](SessionRig& r) { r.session.OnDatagram(Record(next, "late"), kT0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    SessionRig rig(dir.path());
    TablesLoading sync;
    if (c.tables_load) rig.settings.Sync = &sync;
    rig.Register(kT0);
    ASSERT_TRUE(rig.status.Registered.load());
    c.fill(rig);
    ASSERT_TRUE(rig.status.Registered.load());
    c.arrive(rig);
    EXPECT_FALSE(rig.status.Registered.load());
    EXPECT_TRUE(rig.Logged("disconnected, code 6"));
    // The registration goes out again at once.
    rig.session.Poll(kT0 + 1);
    const auto sent = rig.SentTexts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"$c$\":\"reg\""), std::string::npos);
    rig.settings.Sync = nullptr;
  }
}

TEST(LinkSessionTest, RecordsHeldWhileTablesLoadGoFirstInArrivalOrder) {
  test::TempDir dir;
  SessionRig rig(dir.path());
  TablesLoading sync;
  rig.settings.Sync = &sync;
  rig.Register(kT0);
  ASSERT_FALSE(rig.status.TablesReady.load());
  rig.session.OnDatagram(Record(2, "a"), kT0);
  rig.session.OnDatagram(Record(3, "b"), kT0);
  rig.session.Poll(kT0);
  EXPECT_TRUE(sync.got.empty());
  EXPECT_EQ(rig.session.HeldRecords(), 2u);
  // The tables are in; one more arrives before the next turn: it must not overtake.
  rig.status.TablesReady = true;
  EXPECT_EQ(rig.session.NextWake(kT0 + 5), kT0 + 5);
  rig.session.OnDatagram(Record(4, "c"), kT0);
  EXPECT_TRUE(sync.got.empty());
  rig.session.Poll(kT0);
  EXPECT_EQ(sync.got, (std::vector<std::string>{"a", "b", "c"}));
  // Nothing held: applied as it arrives, and its repeat is not applied again.
  rig.session.OnDatagram(Record(5, "d"), kT0);
  rig.session.OnDatagram(Record(5, "d"), kT0);
  EXPECT_EQ(sync.got, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(rig.session.ExpectedNumber(), 6);
  rig.settings.Sync = nullptr;
}

// What was produced before a reset still goes to the address it was produced for.
TEST(LinkSessionTest, EachDatagramCarriesTheAddressItWasMeantFor) {
  test::TempDir dir;
  SessionRig rig(dir.path(), "10.0.0.1,10.0.0.2,10.0.0.3");
  rig.Register(kT0);
  rig.session.SendCommand("{\"$c$\":\"before\"}");
  rig.session.Reset(0);
  rig.session.Poll(kT0 + 1);
  const auto sends = rig.session.Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(test::Decode(sends[0].Data).Data, "{\"$c$\":\"before\"}");
  EXPECT_EQ(sends[0].Address, 0);
  EXPECT_NE(test::Decode(sends[1].Data).Data.find("\"$c$\":\"reg\""), std::string::npos);
  // The reset and the new attempt each move one place on.
  EXPECT_EQ(sends[1].Address, 2);
  EXPECT_EQ(rig.session.AddressIndex(), 2);
}

}  // namespace
}  // namespace ab
