// The simulator with the demo data set against a real link and the controller's tables over
// an in-memory channel, stepped with a manual clock: the tables load as the driver reads them,
// and operator commands reach the driver's tables.

#include "msgserver/simulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/controller_tables.h"
#include "link/client_udp.h"
#include "link/link_sync.h"
#include "link/memory_socket.h"
#include "support/link_with_double.h"
#include "support/temp_dir.h"
#include "util/codepage.h"
#include "util/json.h"

namespace ab::sim {
namespace {

using namespace std::chrono_literals;

// The memory socket pair joins these two ends: the first goes to the driver's client, the second
// to the message server.
constexpr Endpoint kLinkEnd{0x0A0000FE, 40000};
constexpr Endpoint kServerEnd{0x0A000001, 5000};
// 2025-12-10 12:00:00 UTC
const Clock::WallTime kStart{std::chrono::seconds(1765368000)};

// Turns a UTF-8 literal into the tables' code page, so expected texts compare byte for byte with
// what the driver's tables store.
std::string W(const char* utf8) { return Utf8ToCp1251(utf8); }

class SimulatorTest : public ::testing::Test {
 protected:
  // dir and clock are declared before tables, server, sim and link, so they are already built when
  // those take the path and the clock.
  SimulatorTest() : clock(kStart), tables(dir.path()) {
    auto [a, b] = MakeMemorySocketPair(kLinkEnd, kServerEnd);
    server = std::make_unique<MsgServer>(std::move(b), clock);
    DataSetRead demo = ReadBuiltInDemo(1765000000);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a constructor.
    EXPECT_EQ(demo.Error, "");
    data = demo.Data;
    // The simulator logs to out, which the tests search and print when a wait fails.
    sim = std::make_unique<Simulator>(*server, demo.Data, clock, out, false, 1);
    // Installed before the link is enabled, so the first request from the driver already finds it.
    sim->Install();
    tables.RegisterTables();
    // Gives the link one queue, which the event test later reads as queues[0].
    AddQueue(queues, "bg");
    link = std::make_unique<client_udp>("5f1e0c2a-6b7d-4e8f-9a0b-1c2d3e4f5a6b", 5000, "10.0.0.1",
                                        std::move(a), clock, tables.Lock, dir.path(), false);
    link->Queues = &queues;
    // LinkSync writes received tables into tables.Tables under tables.Lock and reports each
    // refreshed table by name to the controller's tables.
    sync = std::make_unique<LinkSync>(link->Session(), &tables.Tables, tables.Lock,
                                      [this](const std::string& n) { tables.TableRefreshed(n); });
    link->Sync = sync.get();
    link->SetEnabled(true);
  }
  // Members are destroyed in reverse order, so sync goes before link; clearing the pointer first
  // keeps link from holding a destroyed LinkSync.
  ~SimulatorTest() override { link->Sync = nullptr; }

  // Steps the link and the server once on the manual clock.
  void Tick() { test::TickWithDouble(*link, *server, clock); }
  template <typename F>
  bool RunUntil(F done, std::chrono::milliseconds limit) {
    // Keeps stepping both sides until done returns true or the limit runs out, and reports which
    // happened.
    return test::RunWithDoubleUntil(*link, *server, clock, done, limit);
  }
  // Loading counts as finished only when the tables have arrived and the registration has gone
  // through.
  bool Loaded() { return link->TablesReady.load() && link->Registered.load(); }
  // The table's view row of a record number; 0 when it is not in the view.
  int32_t ViewRow(TBaseClient& t, int32_t number) {
    // View rows count from 1, and field 1 holds the record number; the lookup is a linear scan.
    for (int32_t v = 1; v <= t.Count(); ++v) {
      if (AsInteger(t.FieldByNumberAt(1, v)) == number) return v;
    }
    return 0;
  }
  TBaseClient& Object() { return *tables.Tables[static_cast<size_t>(tables.ObjectTableIndex)]; }
  TBaseClient& Persons() { return *tables.Tables[static_cast<size_t>(tables.PersonTableIndex)]; }

  test::TempDir dir;
  ManualClock clock;
  std::ostringstream out;
  DataSet data;
  ControllerTables tables;
  TAQueue queues;
  std::unique_ptr<MsgServer> server;
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<client_udp> link;
  std::unique_ptr<LinkSync> sync;
};

TEST_F(SimulatorTest, DemoTablesLoadIntoTheDriversTablesAndIndex) {
  // On a timeout the simulator's log is printed to show how far loading got.
  ASSERT_TRUE(RunUntil([&] { return Loaded(); }, 20000ms)) << out.str();
  ControllerLockGuard l(tables.Lock);
  TBaseClient& o = Object();
  ASSERT_EQ(o.Count(), static_cast<int32_t>(data.Objects.size()));
  for (const ObjectRow& want : data.Objects) {
    SCOPED_TRACE(want.Id);
    const int32_t v = ViewRow(o, want.Id);
    ASSERT_GT(v, 0);
    EXPECT_EQ(AsString(o.FieldByNumberAt(8, v)), want.Name);
    EXPECT_EQ(AsString(o.FieldByNumberAt(9, v)), want.Street);
    EXPECT_EQ(AsString(o.FieldByNumberAt(10, v)), want.District);
    EXPECT_EQ(AsString(o.FieldByNumberAt(12, v)), want.House);
    EXPECT_EQ(AsString(o.FieldByNumberAt(13, v)), want.Phone);
    EXPECT_EQ(AsString(o.FieldByNumberAt(21, v)), want.Type);
    // The field stores a float, so the demo value is narrowed the same way before the exact
    // comparison.
    EXPECT_EQ(o.FieldByNumberAt(25, v)->AsFloat(), static_cast<float>(want.Lon));
    EXPECT_EQ(o.FieldByNumberAt(26, v)->AsFloat(), static_cast<float>(want.Lat));
    // The bit is set for an inactive object, so it is compared with the negated Active.
    EXPECT_EQ((o.FieldByNumberAt(29, v)->AsBytes()[1] & 0x40) != 0, !want.Active);
    EXPECT_EQ((o.FieldByNumberAt(139, v)->AsBytes()[0] & 0x20) != 0, want.Served);
    EXPECT_EQ(o.FieldByNumberAt(206, v)->AsInteger(), want.State);
    EXPECT_EQ(o.FieldByNumberAt(207, v)->AsCardinal(), want.StateTime);
    EXPECT_EQ(o.FieldByNumberAt(208, v)->AsCardinal(), want.Updated);
    // Field 4 carries the same update time as field 208.
    EXPECT_EQ(o.FieldByNumberAt(4, v)->AsCardinal(), want.Updated);
    EXPECT_EQ(AsString(o.FieldByNumberAt(209, v)), want.SensorId);
    EXPECT_EQ(AsString(o.FieldByNumberAt(210, v)), want.SensorLocation);
    EXPECT_EQ(AsString(o.FieldByNameAt("number", v)), std::to_string(want.Number));
    EXPECT_EQ(AsString(o.FieldByNameAt("typeo", v)), std::to_string(want.Typeo));
    EXPECT_EQ(AsString(o.FieldByNameAt("name", v)), want.Name);

    // The per-object lists the passports are built from.
    const auto k = static_cast<size_t>(want.Id - tables.MinObjectRecord);
    ASSERT_LT(k, tables.ObjectPersons.size());
    std::vector<std::string> persons;
    for (const int32_t row : tables.ObjectPersons[k]) {
      persons.push_back(AsString(Persons().FieldAtRow(7, row)));
    }
    std::vector<std::string> expected;
    // Expected names follow the order of data.Links, so the driver's list must keep the link order
    // too.
    for (const auto& link_row : data.Links) {
      if (link_row.Object != want.Id) continue;
      for (const auto& p : data.Persons) {
        if (p.Id == link_row.Person) expected.push_back(p.Name);
      }
    }
    EXPECT_EQ(persons, expected);
    size_t pictures = 0;
    for (const auto& p : data.Pictures) pictures += p.Object == want.Id ? 1 : 0;
    EXPECT_EQ(tables.ObjectPictures[k].size(), pictures);
  }
}

TEST_F(SimulatorTest, CommandsChangeAndDeleteRowsInTheDriversTables) {
  ASSERT_TRUE(RunUntil([&] { return Loaded(); }, 20000ms)) << out.str();
  const int32_t id = data.Objects[0].Id;
  const int32_t person = data.Links[0].Person;
  EXPECT_TRUE(sim->Command("change " + std::to_string(id) + " name = Новое имя \"А/Б\""));
  EXPECT_TRUE(sim->Command("change " + std::to_string(id) + " lat=55.5"));
  EXPECT_TRUE(sim->Command("change " + std::to_string(id) + " served=0"));
  EXPECT_TRUE(sim->Command("change " + std::to_string(id) + " state=3"));
  EXPECT_TRUE(sim->Command("delete otvl " + std::to_string(person)));
  const auto person_gone = [&] {
    ControllerLockGuard l(tables.Lock);
    return ViewRow(Persons(), person) == 0;
  };
  // Commands reach the driver over the link, so the test waits for the deletion to show in the
  // person table.
  ASSERT_TRUE(RunUntil(person_gone, 5000ms)) << out.str();
  // The field changes have no event of their own to wait for, so the link runs a further half
  // second with a condition that never holds.
  RunUntil([] { return false; }, 500ms);
  {
    ControllerLockGuard l(tables.Lock);
    TBaseClient& o = Object();
    const int32_t v = ViewRow(o, id);
    ASSERT_GT(v, 0);
    EXPECT_EQ(AsString(o.FieldByNumberAt(8, v)), W("Новое имя \"А/Б\""));
    EXPECT_EQ(o.FieldByNumberAt(26, v)->AsFloat(), 55.5f);
    EXPECT_EQ(o.FieldByNumberAt(139, v)->AsBytes()[0] & 0x20, 0);
    EXPECT_EQ(o.FieldByNumberAt(206, v)->AsInteger(), 3);
    // The stamp is wall-clock seconds minus kUnix2000, the scale fields 207 and 208 use; it may
    // differ by up to 10 seconds because the clock moves while the link runs.
    const auto stamp = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock.WallNow().time_since_epoch())
            .count() -
        kUnix2000);
    EXPECT_NEAR(o.FieldByNumberAt(207, v)->AsCardinal(), stamp, 10);
    EXPECT_NEAR(o.FieldByNumberAt(208, v)->AsCardinal(), stamp, 10);
    EXPECT_EQ(Persons().Count(), static_cast<int32_t>(data.Persons.size()) - 1);
  }
  // A driver that loads the tables again gets them as changed.
  EXPECT_EQ(sim->Data().Objects[0].State, 3);
  // In the simulator's own data set the person is only flagged Deleted, and no other person is.
  for (const auto& p : sim->Data().Persons) EXPECT_EQ(p.Deleted, p.Id == person) << p.Id;

  const struct {
    const char* Line;
    const char* Says;
  } refused[] = {
      {"change 99999 name=x", "!! no object 99999"},
      {"change 101 colour=red", "!! unknown field 'colour'"},
      {"change 101 lat=north", "!! 'lat' takes a number from -90 to 90"},
      {"change 101 state=-1", "!! 'state' takes a whole number"},
      {"change 101", "!! usage: change"},
      {"delete otvl 999999", "!! no record 999999 in \"otvl\""},
      {"delete things 1", "!! no table 'things'"},
      {"silent maybe", "!! usage: silent on|off"},
      {"loss 2", "!! usage: loss"},
      {"fly", "!! unknown command 'fly'"},
  };
  // A refused command still returns true so the simulator keeps running; clearing out first means
  // the search sees only that command's message.
  for (const auto& r : refused) {
    out.str("");
    EXPECT_TRUE(sim->Command(r.Line));
    EXPECT_NE(out.str().find(r.Says), std::string::npos) << r.Line << " printed " << out.str();
  }
  // Only quit returns false.
  EXPECT_FALSE(sim->Command("quit"));
}

TEST_F(SimulatorTest, PrintsWhatTheDriverSendsInUtf8AndQueuesEvents) {
  ASSERT_TRUE(RunUntil([&] { return Loaded(); }, 20000ms)) << out.str();
  const std::string log = out.str();
  EXPECT_NE(log.find("<- registration: user"), std::string::npos) << log;
  EXPECT_NE(log.find("<- table request \"object\""), std::string::npos) << log;
  EXPECT_NE(log.find("-> table \"object\" ready"), std::string::npos) << log;
  // Keep-alives happen during loading but must not appear in the log.
  EXPECT_EQ(log.find("keep-alive"), std::string::npos) << "keep-alives are only counted";

  out.str("");
  // Built in the tables' code page, as the driver would send it; the simulator must print it in
  // UTF-8, as the check below shows.
  const std::string ack =
      W("{\"$c$\":\"netwritesoobe\",\"command\":\"netwritesoobe\",\"data\":["
        "{\"ty\":\"7F01\",\"so\":{\"sy:by\":\"1\",\"nu:in\":\"1000\","
        "\"co:st,4\":\"0077\",\"cl:wo\":\"32\",\"na:st\":\"Школа\","
        "\"de:st\":\"Отправлен наряд в МЧС\",\"us:st\":\"admin\"}}]}");
  // Pushing onto the link's out queue makes it look as if the driver sent the message.
  ASSERT_TRUE(link->OutQueue.Push(ack));
  const int64_t before = server->QueueCount();
  EXPECT_TRUE(sim->Command("event 101 Проверка связи"));
  // The event command queues at once, without waiting for the link.
  EXPECT_EQ(server->QueueCount(), before + 1);
  ASSERT_TRUE(RunUntil(
      [&] { return out.str().find("<- message to the console") != std::string::npos; }, 3000ms));
  EXPECT_NE(
      out.str().find("object 1000 \"Школа\": Отправлен наряд в МЧС (type 7F01, operator admin)"),
      std::string::npos)
      << out.str();
  // The queued event's number is the queue count before it was added.
  EXPECT_NE(out.str().find("== event " + std::to_string(before) + " queued: object 101"),
            std::string::npos)
      << out.str();
  // The event reaches the driver's cursor with the text in the tables' code page, once the
  // packages before it are confirmed.
  ASSERT_TRUE(RunUntil(
      [&] {
        MutexLock l(tables.Lock);
        TFQueueC& q = *queues[0];
        // Each package is acknowledged up to its last element's inc_counter so the server sends
        // the next one; the keep-alive request makes the link pass the acknowledgement on.
        if (!q.PackReady) return false;
        if (q.Pack.find(W("Проверка связи")) != std::string::npos) return true;
        std::string zap = JsonGetValue(q.Pack, "zap");
        std::string last;
        for (std::string e = JsonNextElement(zap); !e.empty(); e = JsonNextElement(zap)) last = e;
        q.Acknowledge(std::stoi(JsonGetValue(last, "inc_counter")));
        link->RequestKeepalive();
        return false;
      },
      5000ms));
  EXPECT_NE(out.str().find("-> package of"), std::string::npos);

  out.str("");
  EXPECT_TRUE(sim->Command("status"));
  EXPECT_NE(out.str().find("registrations 1,"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("console messages 1,"), std::string::npos) << out.str();
}

TEST_F(SimulatorTest, GeneratesAnEventEveryPeriodAndNoBurstAfterAPause) {
  const int64_t before = server->QueueCount();
  // The link is never stepped here, so only the simulator's own generator changes the count. With
  // a period of 5: ticks at 5, 10, 15 and 20 seconds queue 4 events.
  sim->Tick(5);  // starts the period
  EXPECT_EQ(server->QueueCount(), before);
  for (int i = 0; i < 20; ++i) {
    clock.Advance(1s);
    sim->Tick(5);
  }
  EXPECT_EQ(server->QueueCount(), before + 4);
  // After a 60-second gap one event is queued, not the twelve periods that passed.
  clock.Advance(60s);
  sim->Tick(5);
  EXPECT_EQ(server->QueueCount(), before + 5);
  // With a period of 0 no events are generated, however much time passes.
  sim->Tick(0);
  clock.Advance(60s);
  sim->Tick(0);
  EXPECT_EQ(server->QueueCount(), before + 5);
}

}  // namespace
}  // namespace ab::sim
