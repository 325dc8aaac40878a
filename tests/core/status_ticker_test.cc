/*
 * Tests StatusTicker. On each StatusTick it moves at most one notice from the link's event queue
 * into the memo, sets the labels and the icon from the link's state, and starts or stops the HTTP
 * server. InfoTick pushes an info report onto the link's out queue. The fixture builds the ticker
 * around a fake link, a fake HTTP server, web counters, a cursor and a manual clock in UTC. Tests
 * change fields on these fakes and then call a tick. StartServerIfReady applies the same start
 * rule outside a tick.
 */
#include "core/status_ticker.h"

#include <gtest/gtest.h>

#include "core/texts.h"
#include "core_test_support.h"

namespace ab {
namespace {

using namespace std::chrono_literals;
using test::W;

class StatusTickerTest : public ::testing::Test {
 protected:
  // display is built from clock, so clock has to be declared before display; members are
  // initialised in the order they are declared.
  StatusTickerTest() : clock(test::March5At140709()), display(clock) { test::UseUtc(); }

  // Both flags default to true and appear as "bg" and "mes" in the info report.
  StatusTicker MakeTicker(bool bg_on = true, bool mes_on = true) {
    return StatusTicker(link, http, display, counters, lock, cursor, clock, bg_on, mes_on);
  }

  // Registered with the tables loaded is the working state: the HTTP server starts and InfoTick
  // sends reports.
  void Working() {
    link.registered = true;
    link.tables_ready = true;
  }

  std::string PopOut() {
    std::string s;
    link.out.Pop(s);
    return s;
  }

  ManualClock clock;
  StatusDisplay display;
  test::FakeLink link;
  test::FakeHttp http;
  WebCounters counters;
  ControllerMutex lock;
  TFQueueC cursor;
};

// Each known notice adds one memo line: the display's time prefix, then the time again from the
// ticker, then the text. When "size" is absent, the text after "Размер-" is left empty.
TEST_F(StatusTickerTest, NoticesBecomeMemoLinesWithTheTimeTwice) {
  struct Case {
    const char* notice;
    std::string expected;  // after "<time> <time>"
  };
  const Case cases[] = {
      {R"({"$c$":"connected"})", W(" Соединение установлено")},
      {R"({"$c$":"disconnected","code":1})", W(" Потеря соединения")},
      {R"({"$c$":"accessdenied"})", W(" Доступ запрещен")},
      {R"({"$c$":"getfileok","name":"a.jpg"})", W(" Получен файл a.jpg")},
      {R"({"$c$":"tableload","name":"object","size":1234,"count":17})",
       W(" Загружена таблица object Размер-1234 Кол. записей-17")},
      {R"({"$c$":"tableload","name":"otvl","count":3})",
       W(" Загружена таблица otvl Размер- Кол. записей-3")},
  };
  auto ticker = MakeTicker();
  for (const auto& c : cases) {
    ASSERT_TRUE(link.events.Push(c.notice));
    ticker.StatusTick();
    ASSERT_FALSE(display.Memo().empty()) << c.notice;
    EXPECT_EQ(display.Memo().back(), "05.03.2024 14:07:09 05.03.2024 14:07:09" + c.expected)
        << c.notice;
  }
  EXPECT_EQ(display.Memo().size(), std::size(cases));
}

// The "tosoob" notice is consumed without adding a line. Only one notice is taken per tick, so ten
// "connected" notices need ten ticks, after which the queue is empty.
TEST_F(StatusTickerTest, OtherNoticesAreDroppedSilentlyAndOnePerTick) {
  auto ticker = MakeTicker();
  ASSERT_TRUE(link.events.Push(R"({"$c$":"tosoob","data":"x"})"));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(link.events.Push(R"({"$c$":"connected"})"));
  ticker.StatusTick();
  EXPECT_TRUE(display.Memo().empty());
  for (int i = 1; i <= 10; ++i) {
    ticker.StatusTick();
    EXPECT_EQ(display.Memo().size(), static_cast<size_t>(i));
  }
  EXPECT_FALSE(link.events.NotEmpty());
}

// The link state is shown in Label4. Not registered is red, registered but loading is blue with
// the load percent, and working is green. In the working state the server is started once, and
// later ticks do not start it again.
TEST_F(StatusTickerTest, HttpServerFollowsTheLinkState) {
  auto ticker = MakeTicker();
  ticker.StatusTick();
  EXPECT_EQ(display.Label4.Text, W("Соединение..."));
  EXPECT_EQ(display.Label4.Colour, LabelColour::Red);
  EXPECT_EQ(http.starts, 0);

  link.registered = true;
  link.load_percent = 42;
  ticker.StatusTick();
  EXPECT_EQ(display.Label4.Text, W("Загрузка данных - 42%"));
  EXPECT_EQ(display.Label4.Colour, LabelColour::Blue);
  EXPECT_EQ(http.starts, 0);

  link.tables_ready = true;
  ticker.StatusTick();
  EXPECT_EQ(display.Label4.Text, W("Работа"));
  EXPECT_EQ(display.Label4.Colour, LabelColour::Green);
  EXPECT_TRUE(http.running);
  EXPECT_EQ(display.Label5.Colour, LabelColour::Green);
  ticker.StatusTick();
  EXPECT_EQ(http.starts, 1);

  // Loading again (tables being reloaded) keeps the server as it is.
  link.tables_ready = false;
  ticker.StatusTick();
  EXPECT_TRUE(http.running);

  link.registered = false;
  ticker.StatusTick();
  EXPECT_FALSE(http.running);
  EXPECT_EQ(http.stops, 1);
  EXPECT_EQ(display.Label4.Text, W("Соединение..."));
}

// A start happens only when the link is registered, the tables are ready and the server is not
// already running.
TEST_F(StatusTickerTest, ServerStartsBetweenTicksOnlyWhenTheTickWould) {
  struct Case {
    const char* name;
    bool registered, tables_ready, running;
    int starts;
  };
  const Case cases[] = {
      {"not registered", false, true, false, 0},
      {"tables still loading", true, false, false, 0},
      {"registered, tables in", true, true, false, 1},
      {"already running", true, true, true, 0},
  };
  for (const Case& c : cases) {
    test::FakeLink l;
    test::FakeHttp h;
    l.registered = c.registered;
    l.tables_ready = c.tables_ready;
    h.running = c.running;
    StartServerIfReady(l, h);
    EXPECT_EQ(h.starts, c.starts) << c.name;
  }
}

// The tick finds the server already running, so it does not start it again, but still turns Label5
// and Label11 green.
TEST_F(StatusTickerTest, TickAfterAnEarlyStartShowsItWithoutStartingAgain) {
  auto ticker = MakeTicker();
  Working();
  StartServerIfReady(link, http);
  ASSERT_TRUE(http.running);
  ticker.StatusTick();
  EXPECT_EQ(http.starts, 1);
  EXPECT_EQ(display.Label5.Colour, LabelColour::Green);
  EXPECT_EQ(display.Label11.Colour, LabelColour::Green);
}

// While starting fails, every tick tries again (two ticks make two starts) and both captions stay
// red. The first successful start turns Label11 green.
TEST_F(StatusTickerTest, FailedStartTurnsCaptionsRedAndIsRetriedEveryTick) {
  auto ticker = MakeTicker();
  Working();
  http.fail_start = true;
  ticker.StatusTick();
  ticker.StatusTick();
  EXPECT_EQ(http.starts, 2);
  EXPECT_EQ(display.Label5.Colour, LabelColour::Red);
  EXPECT_EQ(display.Label11.Colour, LabelColour::Red);
  http.fail_start = false;
  ticker.StatusTick();
  EXPECT_TRUE(http.running);
  EXPECT_EQ(display.Label11.Colour, LabelColour::Green);
}

// The rates are given in bits per second and shown in Mb/s with four decimals: 1,500,000 gives
// 1.5000 and 25,000 gives 0.0250. The repeat share is duplicates / datagrams × 100, so 1 / 8 gives
// 12.5000%. Label1 shows cursor Count − Position = 10 − 4 = 6. Label6 and Label12 show the BG and
// MES request counts. Label14 shows the last MES request time, given in nanoseconds since the
// epoch.
TEST_F(StatusTickerTest, RatesAndCounts) {
  auto ticker = MakeTicker();
  Working();
  link.in_bps = 1'500'000;
  link.out_bps = 25'000;
  ticker.StatusTick();
  // No data datagrams yet: a zero repeat share rather than a division by zero.
  EXPECT_EQ(display.Label10.Text, W("Вх.-1.5000 Мб/с Исх.-0.0250 Мб/с Повт.-0.0000%"));
  link.duplicates = 1;
  link.datagrams = 8;
  counters.BgRequests = 7;
  counters.MesRequests = 3;
  cursor.Count = 10;
  cursor.Position = 4;
  ticker.StatusTick();
  EXPECT_EQ(display.Label10.Text, W("Вх.-1.5000 Мб/с Исх.-0.0250 Мб/с Повт.-12.5000%"));
  EXPECT_EQ(display.Label6.Text, "7");
  EXPECT_EQ(display.Label12.Text, "3");
  EXPECT_EQ(display.Label1.Text, "6");
  EXPECT_EQ(display.Label8.Text, "");
  counters.MesLastRequestWall =
      std::chrono::nanoseconds(clock.WallNow().time_since_epoch()).count();
  ticker.StatusTick();
  EXPECT_EQ(display.Label14.Text, "05.03.2024 14:07:09");
  EXPECT_EQ(display.Label8.Text, "");
  // While the link is down the rates keep their last text.
  link.registered = false;
  link.in_bps = 0;
  ticker.StatusTick();
  EXPECT_EQ(display.Label10.Text, W("Вх.-1.5000 Мб/с Исх.-0.0250 Мб/с Повт.-12.5000%"));
}

// Nothing is sent until the link is working. With the flags false and true, the report carries bg
// 0 and mes 1.
TEST_F(StatusTickerTest, InfoReportOnlyWhileWorkingWithFlags) {
  auto ticker = MakeTicker(/*bg_on=*/false, /*mes_on=*/true);
  ticker.InfoTick();
  EXPECT_FALSE(link.out.NotEmpty());
  Working();
  ticker.InfoTick();
  EXPECT_EQ(PopOut(), R"({"$c$":"info","data":[{"bg":0,"online":0},{"mes":1,"online":0}]})");
}

// Each InfoTick works out whether MES is online, but the report it sends carries the figure from
// the previous tick. A request 9999 ms old still counts as online; at 10001 ms it does not. The
// first PopOut after that discards the report sent at 9999 ms, so the next one shows the 1
// computed there, and only the following report shows 0.
TEST_F(StatusTickerTest, MesOnlineFollowsRequestsOneTickLate) {
  auto ticker = MakeTicker();
  Working();
  counters.MesLastRequestTicks = TickCount(clock);
  ticker.InfoTick();  // carries the figure of the previous tick: 0
  EXPECT_EQ(PopOut(), R"({"$c$":"info","data":[{"bg":1,"online":0},{"mes":1,"online":0}]})");
  // A request every 5 s keeps it at 1.
  for (int i = 0; i < 4; ++i) {
    clock.Advance(5s);
    counters.MesLastRequestTicks = TickCount(clock);
    ticker.InfoTick();
    EXPECT_EQ(PopOut(), R"({"$c$":"info","data":[{"bg":1,"online":0},{"mes":1,"online":1}]})");
  }
  clock.Advance(9999ms);
  ticker.InfoTick();
  EXPECT_TRUE(ticker.MesOnline());
  clock.Advance(2ms);
  ticker.InfoTick();  // computed 0 now, reported on the next one
  EXPECT_FALSE(ticker.MesOnline());
  PopOut();
  EXPECT_EQ(PopOut(), R"({"$c$":"info","data":[{"bg":1,"online":0},{"mes":1,"online":1}]})");
  ticker.InfoTick();
  EXPECT_EQ(PopOut(), R"({"$c$":"info","data":[{"bg":1,"online":0},{"mes":1,"online":0}]})");
}

// BgLastRequestTicks drives the bg "online" figure in the same way, one tick late, so the second
// report is the first to show 1.
TEST_F(StatusTickerTest, SafeCityRequestsDriveTheBgOnlineFigure) {
  auto ticker = MakeTicker();
  Working();
  counters.BgLastRequestTicks = TickCount(clock);
  ticker.InfoTick();
  PopOut();
  ticker.InfoTick();
  EXPECT_EQ(PopOut(), R"({"$c$":"info","data":[{"bg":1,"online":1},{"mes":1,"online":0}]})");
}

// IconConnected follows the link's registered flag, and IconPhase takes the link's activity value.
TEST_F(StatusTickerTest, IconInputsComeFromTheLink) {
  auto ticker = MakeTicker();
  link.registered = true;
  link.activity = 5;
  ticker.StatusTick();
  EXPECT_TRUE(display.IconConnected);
  EXPECT_FALSE(display.IconAccessDenied);
  EXPECT_EQ(display.IconPhase, 5);
}

}  // namespace
}  // namespace ab
