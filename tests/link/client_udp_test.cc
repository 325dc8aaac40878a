/*
 * Tests client_udp without threads or real time. Each LinkTest builds the link over an in-memory
 * socket pair and a ManualClock, and the test plays the server end. It takes the datagrams the
 * link sent and decodes them, injects replies, moves the clock by exact amounts and then calls
 * Step so that the link receives and iterates. Registration, keep-alives, resends, reassembly of
 * chunked texts and records, filtering of acknowledgements and the disconnect codes are all
 * checked through what the link sent, its event queue, its diagnostic log queue and the session's
 * window.
 */
#include "link/client_udp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/memory_socket.h"
#include "link_test_util.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace ab {
namespace {

using namespace std::chrono_literals;
using test::Decode;
using test::MakeChunk;
using test::MakeText;

// Passed as the link's client id; the registration sends it as "id".
constexpr char kClientId[] = "5f1e0c2a-6b7d-4e8f-9a0b-1c2d3e4f5a6b";
// FromServer sends from kServerEnd to kLinkEnd, the link's half of the pair.
constexpr Endpoint kLinkEnd{0x0A0000FE, 40000};
constexpr Endpoint kServerEnd{0x0A000001, 5000};
// The three addresses Make uses by default, in list order. Registration attempts cycle through
// them.
constexpr uint32_t kAddr1 = 0x0A000001, kAddr2 = 0x0A000002, kAddr3 = 0x0A000003;

// Reports a table load as started, so after regok the link stays registered but never becomes
// TablesReady.
class TablesLoading : public TableSync {
 public:
  bool StartTableLoad() override { return true; }
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { Make("10.0.0.1,10.0.0.2,10.0.0.3"); }

  // The old link is destroyed before the new pair is made. link_end keeps a raw pointer to the
  // half that the link owns, so tests can inject datagrams from other sources.
  void Make(const std::string& addresses) {
    link.reset();
    auto [a, b] = MakeMemorySocketPair(kLinkEnd, kServerEnd);
    link_end = a.get();
    server = std::move(b);
    link = std::make_unique<client_udp>(kClientId, 5000, addresses, std::move(a), clock, lock,
                                        dir.path(), false);
    link->UserName = "bridge";
    link->Password = "pw";
  }

  // Receives everything waiting, then iterates until the link has nothing left to do now.
  void Step() { test::StepLink(*link, clock, 100); }
  // Keeping clock moves separate from steps lets tests probe timing edges. For example, advancing
  // 4000 ms sends nothing, and 1 ms more sends the next registration.
  void Advance(std::chrono::nanoseconds d) {
    clock.Advance(d);
    Step();
  }
  // Drains every datagram the link has sent so far, so each call sees only new ones.
  std::vector<MemoryDatagram> Sent() {
    std::vector<MemoryDatagram> out;
    MemoryDatagram d;
    while (server->Take(d)) out.push_back(d);
    return out;
  }
  // Datagrams of kind 0 the link sent, decoded.
  std::vector<test::Decoded> SentTexts() {
    std::vector<test::Decoded> out;
    for (const auto& d : Sent()) {
      auto dec = Decode(d.Data);
      if (dec.Header.Kind == kKindText && dec.Header.PayloadLength > 0) out.push_back(dec);
    }
    return out;
  }
  void FromServer(const Bytes& d) { server->SendTo(kLinkEnd, d); }
  // Drains the event queue, so each call returns only events since the previous call.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    std::string e;
    while (link->EventQueue.Pop(e)) out.push_back(e);
    return out;
  }
  // True when a line of the link's diagnostic log queue equals `line` (the queue is drained).
  bool Logged(const std::string& line) {
    bool found = false;
    std::string l;
    while (link->Log.Queue.Pop(l)) found = found || l == line;
    return found;
  }
  // Enables the link and answers its first registration after `answer_after`.
  void Register(const std::string& tid = "0123abcd-4567-89ef-0123-456789abcdef",
                std::chrono::nanoseconds answer_after = 20ms) {
    link->SetEnabled(true);
    Step();
    clock.Advance(answer_after);
    // The server's first message is number 1, so tests send their own texts from 2 on.
    FromServer(MakeText(1, "{\"$c$\":\"regok\",\"tid\":\"" + tid + "\",\"version\":\"3.1\"}"));
    Step();
    ASSERT_TRUE(link->Registered.load());
  }

  // These members are declared before link, so the link, which is given the clock, the lock and
  // the folder, is destroyed first.
  test::TempDir dir;
  ManualClock clock;
  Mutex lock;
  MemorySocket* link_end = nullptr;
  std::unique_ptr<MemorySocket> server;
  std::unique_ptr<client_udp> link;
  // Scratch target for draining OutQueue.
  std::string command_text;
};

// The first registration goes to the first address with message number 1 and an empty connection
// id. Each later attempt waits more than 4000 ms and moves on one address, wrapping from the third
// back to the first.
TEST_F(LinkTest, RegistrationRepeatsEveryFourSecondsOnTheNextAddress) {
  link->SetEnabled(true);
  Step();
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].To, (Endpoint{kAddr1, 5000}));
  const auto reg = Decode(sent[0].Data);
  EXPECT_EQ(reg.Data,
            std::string("{\"$c$\":\"reg\",\"id\":\"") + kClientId +
                "\",\"username\":\"bridge\",\"password\":\"pw\",\"keepalive\":1,\"zip\":0,"
                "\"ver\":\"0.0.0.0\"}");
  EXPECT_EQ(reg.Header.MessageNumber, 1);
  EXPECT_EQ(reg.Header.ConnectionId, ConnectionIdBytes{});

  const uint32_t expected[] = {kAddr2, kAddr3, kAddr1};
  for (uint32_t address : expected) {
    Advance(4000ms);  // not more than the interval yet
    EXPECT_TRUE(Sent().empty());
    Advance(1ms);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].To.Address, address);
    EXPECT_EQ(Decode(sent[0].Data).Header.MessageNumber, 1);  // numbering restarts
  }
  EXPECT_FALSE(link->Registered.load());
}

// The registration names the kind of client by its GUID in the 36-character form, also when the
// owner wrote it with braces.
TEST_F(LinkTest, RegistrationIdIsTheBareGuid) {
  const std::string bare = "5B7E2C94-3A1D-4F08-9C62-E1D0A4B7F315";
  for (const std::string& given : {bare, "{" + bare + "}"}) {
    SCOPED_TRACE(given);
    // Each pass gets a fresh pair; assigning link replaces the previous one.
    auto [a, b] = MakeMemorySocketPair(kLinkEnd, kServerEnd);
    link = std::make_unique<client_udp>(given, 5000, "10.0.0.1", std::move(a), clock, lock,
                                        dir.path(), false);
    server = std::move(b);
    link->SetEnabled(true);
    Step();
    const auto texts = SentTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(JsonGetValue(texts[0].Data, "id"), bare);
  }
}

// A 10-byte text gives a payload length of 12, while the decoded Data holds only the 10 bytes. The
// other 57 bytes of the 69 lie outside the payload.
TEST_F(LinkTest, SendCommandOfTenBytesIsA69ByteDatagram) {
  link->Session().SendCommand("0123456789");
  Step();  // sends what the session produced
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Data.size(), 69u);
  const auto d = Decode(sent[0].Data);
  EXPECT_EQ(d.Header.PayloadLength, 12);
  EXPECT_EQ(d.Header.TotalSize, 12);
  EXPECT_EQ(d.Header.ChunkCount, 1);
  EXPECT_EQ(d.Header.ChunkNumber, 1);
  EXPECT_EQ(d.Data, "0123456789");
}

// A 36-character tid is read as 16 hex bytes with the dashes skipped, and uppercase is accepted. A
// pair that is not hex gives 0x00, so "zz" becomes the first byte 0x00. Any other length keeps the
// tid text but leaves the connection id default.
TEST_F(LinkTest, AcceptanceDerivesTheConnectionIdFromA36CharacterTid) {
  struct Case {
    std::string tid;
    ConnectionIdBytes id;
  };
  const Case cases[] = {
      {"0123abcd-4567-89EF-0123-456789abcdef",
       {0x01, 0x23, 0xab, 0xcd, 0x45, 0x67, 0x89, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
        0xef}},
      {"zz23abcd-4567-89ef-0123-456789abcdef",
       {0x00, 0x23, 0xab, 0xcd, 0x45, 0x67, 0x89, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
        0xef}},
      {"0123abcd456789ef0123456789abcdef", {}},        // 32 characters
      {"{0123abcd-4567-89ef-0123-456789abcdef}", {}},  // 38 characters
  };
  for (const Case& c : cases) {
    // One address and a fresh link, so each case registers from a clean start.
    Make("10.0.0.1");
    Register(c.tid);
    EXPECT_EQ(link->Session().Tid(), c.tid);
    EXPECT_EQ(link->Session().ConnectionId(), c.id) << c.tid;
    // Every later datagram carries it: the first keep-alive went out at once.
    auto texts = SentTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().Data, "{\"$c$\":\"testex\"}");
    EXPECT_EQ(texts.back().Header.ConnectionId, c.id) << c.tid;
  }
}

// The connected event wraps the whole regok text under "data", takes ver_serv from "version" and
// copies lkuser_n_abs to the top level.
TEST_F(LinkTest, ConnectedNoticeCarriesTheReplyAndLkuser) {
  link->SetEnabled(true);
  Step();
  const std::string reply =
      "{\"$c$\":\"regok\",\"tid\":\"t\",\"version\":\"2.0\",\"lkuser_n_abs\":5}";
  FromServer(MakeText(1, reply));
  Step();
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "{\"$c$\":\"connected\",\"ver_serv\":\"2.0\",\"data\":" + reply +
                           ",\"lkuser_n_abs\":5}");
}

// After accessdenied, the next registration waits more than 30000 ms instead of 4000 ms. A later
// regok clears the flag and restores the 4000 ms interval.
TEST_F(LinkTest, RefusalWaitsThirtySecondsAndAcceptanceRestoresFourSeconds) {
  link->SetEnabled(true);
  Step();
  Sent();
  FromServer(MakeText(1, "{\"$c$\":\"accessdenied\"}"));
  Step();
  Sent();  // its acknowledgement
  EXPECT_TRUE(link->AccessDenied.load());
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"accessdenied\"}"});
  Advance(30000ms);
  EXPECT_TRUE(Sent().empty());
  Advance(1ms);
  ASSERT_EQ(Sent().size(), 1u);
  FromServer(MakeText(1, "{\"$c$\":\"regok\",\"tid\":\"x\",\"version\":\"1\"}"));
  Step();
  EXPECT_TRUE(link->Registered.load());
  EXPECT_FALSE(link->AccessDenied.load());
  EXPECT_EQ(link->Session().RegisterInterval(), 4000);
}

// With one queue named bg, acceptance queues a getqueue request and sends a keep-alive carrying
// each queue's cursor. Keep-alives repeat only after more than 1000 ms, and RequestKeepalive makes
// the next Step send one at once.
TEST_F(LinkTest, KeepaliveEverySecondWithTheQueueCursor) {
  TAQueue queues;
  AddQueue(queues, "bg");
  link->Queues = &queues;
  Register();
  // Acceptance asked for the queue once.
  std::string head;
  ASSERT_TRUE(link->OutQueue.Peek(head));
  EXPECT_EQ(head, "{\"$c$\":\"getqueue\",\"name\":\"bg\"}");
  const std::string keepalive =
      "{\"$c$\":\"testex\",\"queue\":[{\"name\":\"bg\",\"current\":\"0\",\"full\":\"0\","
      "\"inpack\":\"0\"}]}";
  // Counts exact keep-alives among the texts sent since the previous call.
  auto keepalives = [&] {
    int n = 0;
    for (const auto& t : SentTexts()) {
      if (t.Data == keepalive) ++n;
      // Acknowledge the getqueue transfer so that it does not run out of resends.
      if (t.Data.find("getqueue") != std::string::npos) {
        FromServer(test::MakeAck(t.Header.MessageNumber, t.Header.ChunkNumber));
      }
    }
    return n;
  };
  EXPECT_EQ(keepalives(), 1);
  Advance(1000ms);
  EXPECT_EQ(keepalives(), 0);
  Advance(1ms);
  EXPECT_EQ(keepalives(), 1);
  // The acknowledged getqueue request no longer waits in OutQueue.
  EXPECT_FALSE(link->OutQueue.NotEmpty());
  // An HTTP thread asking for an immediate poll.
  Advance(100ms);
  EXPECT_EQ(keepalives(), 0);
  link->RequestKeepalive();
  Step();
  EXPECT_EQ(keepalives(), 1);
}

// While a table load runs, no testex goes out. The 30 s limit counts from the first registration
// datagram, 20 ms before regok: at 30000 ms the link still holds, and at 30001 ms it resets with
// code 7.
TEST_F(LinkTest, NoKeepaliveWhileTablesLoadAndCode7AfterThirtySeconds) {
  TablesLoading sync;
  link->Sync = &sync;
  Register();
  EXPECT_FALSE(link->TablesReady.load());
  for (const auto& t : SentTexts()) EXPECT_EQ(t.Data.find("testex"), std::string::npos);
  Events();
  Advance(30000ms - 20ms);
  EXPECT_TRUE(link->Registered.load());
  Advance(21ms);
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"disconnected\",\"p\":7}"});
  EXPECT_TRUE(Logged("disconnected, code 7"));
  // Registered on entry 0; the reset and the next attempt move two places on.
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].To.Address, kAddr3);
}

// More than 10000 ms without reception after regok gives code 1. The reset and the next attempt
// each move one address on from the first, so the new registration goes to the third.
TEST_F(LinkTest, SilenceForTenSecondsIsCode1AndReregistersTwoAddressesOn) {
  Register();
  Sent();
  Events();
  Advance(10000ms);  // regok arrived 10 s ago: not more than 10 s yet
  EXPECT_TRUE(link->Registered.load());
  Sent();
  Advance(1ms);
  EXPECT_FALSE(link->Registered.load());
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"disconnected\",\"p\":1}"});
  EXPECT_TRUE(Logged("disconnected, code 1"));
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].To.Address, kAddr3);
  EXPECT_NE(Decode(sent[0].Data).Data.find("\"$c$\":\"reg\""), std::string::npos);
}

// With a single address, moving on wraps to that same address.
TEST_F(LinkTest, SingleAddressResetStaysOnIt) {
  Make("10.0.0.1");
  Register();
  Sent();
  Advance(10000ms);
  Sent();
  Advance(1ms);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(Decode(sent[0].Data).Data.find("\"$c$\":\"reg\""), std::string::npos);
  EXPECT_EQ(sent[0].To.Address, kAddr1);
}

// Server keep-alive datagrams every 900 ms for 27 s keep the link registered, far beyond the 10 s
// silence limit.
TEST_F(LinkTest, ServerKeepaliveDatagramKeepsTheLinkAlive) {
  Register();
  for (int i = 0; i < 30; ++i) {
    DatagramHeader h;
    h.Kind = kKindKeepalive;
    Bytes d(kPrefixSize);
    EncodePrefix(h, d);
    FromServer(d);
    Advance(900ms);
  }
  EXPECT_TRUE(link->Registered.load());
}

// 961 bytes take two chunks. The first fills kMaxSentDatagram with 960 bytes of text (payload
// 962); the second carries "b" at offset 960 (payload 3). The message leaves OutQueue only when
// both chunks are acknowledged.
TEST_F(LinkTest, MessageIsChunkedAcknowledgedAndRemoved) {
  Register();
  Sent();
  link->OutQueue.Push(std::string(960, 'a') + "b");
  Step();
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  const auto c1 = Decode(sent[0].Data), c2 = Decode(sent[1].Data);
  EXPECT_EQ(c1.Header.PayloadLength, 962);
  EXPECT_EQ(c2.Header.PayloadLength, 3);
  EXPECT_EQ(c2.Header.ChunkOffset, 960);
  EXPECT_EQ(c2.Header.TotalSize, 961);
  EXPECT_EQ(c2.Header.ChunkCount, 2);
  EXPECT_EQ(c2.Data, "b");
  EXPECT_EQ(sent[0].Data.size(), static_cast<size_t>(kMaxSentDatagram));
  FromServer(test::MakeAck(c1.Header.MessageNumber + 1, 1));  // another message: frees nothing
  FromServer(test::MakeAck(c1.Header.MessageNumber, 1));
  Step();
  EXPECT_TRUE(link->OutQueue.NotEmpty());
  FromServer(test::MakeAck(c1.Header.MessageNumber, 2));
  Step();
  EXPECT_FALSE(link->OutQueue.NotEmpty());
  EXPECT_FALSE(link->Session().Window().TransferActive());
}

// With regok arriving after 100 ms, the RTO is 300 ms. The never-acknowledged chunk goes out 20
// times, 300 ms apart; then the link disconnects with code 2 and empties OutQueue, including the
// second message.
TEST_F(LinkTest, ChunkNeverAcknowledgedIsSentTwentyTimesThenCode2) {
  Register("0123abcd-4567-89ef-0123-456789abcdef", 100ms);
  EXPECT_EQ(link->Session().Window().Rto, 300u);
  link->OutQueue.Push("{\"$c$\":\"info\"}");
  link->OutQueue.Push("{\"$c$\":\"second\"}");
  Step();
  Events();
  std::vector<uint64_t> times;
  auto collect = [&] {
    for (const auto& d : SentTexts()) {
      if (d.Data == "{\"$c$\":\"info\"}") times.push_back(TickCount(clock));
    }
  };
  collect();
  // Each round splits 300 ms into 299 + 1 ms, so a resend at any other tick shows up as a gap
  // other than 300 ms.
  for (int i = 0; i < 25 && link->Registered.load(); ++i) {
    // Server keep-alives hold off the loss detection.
    FromServer(MakeChunk(kKindKeepalive, 0, 0, 0, 0, 0, ""));
    Advance(299ms);
    collect();
    Advance(1ms);
    collect();
  }
  ASSERT_EQ(times.size(), 20u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 300 * kTicksPerMs);
  EXPECT_FALSE(link->Registered.load());
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"disconnected\",\"p\":2}"});
  EXPECT_FALSE(link->OutQueue.NotEmpty());
}

TEST_F(LinkTest, ReceivePathFiltersAndAcknowledges) {
  Register();
  Sent();
  Events();
  const uint64_t before = link->LastReceiveTime();
  // A zero-length datagram only refreshes the time of last reception.
  clock.Advance(5ms);
  FromServer({});
  Step();
  EXPECT_GT(link->LastReceiveTime(), before);
  EXPECT_TRUE(Sent().empty());
  // Foreign sources are dropped unread: no acknowledgement, no effect.
  link_end->Inject({0xC0A80001, 5000}, MakeText(2, "{\"$c$\":\"forged\"}"));
  Step();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Events().empty());
  // A new text is handed over and acknowledged; its repeat is acknowledged, not handed over.
  const int64_t data_before = link->DataDatagrams();
  FromServer(MakeText(2, "{\"$c$\":\"hello\"}"));
  Step();
  FromServer(MakeText(2, "{\"$c$\":\"hello\"}"));
  Step();
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"hello\"}"});
  int acks = 0;
  for (const auto& d : Sent()) {
    const auto dec = Decode(d.Data);
    if (dec.Header.Kind == kKindAck && dec.Header.MessageNumber == 2) ++acks;
  }
  EXPECT_EQ(acks, 2);
  EXPECT_EQ(link->DataDatagrams(), data_before + 2);
}

// Each routed text arrives as two chunks with the second half first, so reassembly by offset is
// exercised too. After message 5 completes, the expected number is 6, and a repeat of 5 is
// acknowledged but produces no event.
TEST_F(LinkTest, TextRouting) {
  Register();
  Events();
  auto two_chunks = [&](int64_t number, const std::string& text) {
    const int32_t total = static_cast<int32_t>(text.size());
    const int32_t half = total / 2;
    FromServer(MakeChunk(kKindText, number, 2, 2, half, total, text.substr(half)));
    FromServer(MakeChunk(kKindText, number, 1, 2, 0, total, text.substr(0, half)));
    Step();
  };
  FromServer(MakeText(2, "{\"$c$\":\"newlk\"}"));
  Step();
  EXPECT_TRUE(Events().empty());
  // Both words: to the dispatcher, which passes an unknown command on.
  two_chunks(3, "{\"$c$\":\"newlk\",\"a\":\"testex\"}");
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"newlk\",\"a\":\"testex\"}"});
  two_chunks(4, "{\"$c$\":\"newlk\",\"a\":\"b\"}");
  EXPECT_TRUE(Events().empty());
  // Neither word: straight to the owner, even what looks like a command.
  two_chunks(5, "{\"$c$\":\"regok\",\"tid\":\"other\"}");
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"regok\",\"tid\":\"other\"}"});
  EXPECT_NE(link->Session().Tid(), "other");
  EXPECT_EQ(link->Session().ExpectedNumber(), 6);
  // A chunk of a completed message is acknowledged but not handed over again.
  two_chunks(5, "{\"$c$\":\"regok\",\"tid\":\"other\"}");
  EXPECT_TRUE(Events().empty());
}

// Message 3 completes while message 2 is half received. It is handed over at once, but the
// expected number stays 2. When 2 completes, the number jumps to 4, past the 3 already delivered.
TEST_F(LinkTest, ShortMessageOvertakingALongOneDoesNotLoseIt) {
  Register();
  Events();
  const std::string longer = "{\"$c$\":\"long\",\"x\":\"0123456789\"}";
  const int32_t total = static_cast<int32_t>(longer.size());
  FromServer(MakeChunk(kKindText, 2, 1, 2, 0, total, longer.substr(0, 10)));
  FromServer(MakeText(3, "{\"$c$\":\"short\"}"));
  Step();
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"short\"}"});
  EXPECT_EQ(link->Session().ExpectedNumber(), 2);
  FromServer(MakeText(3, "{\"$c$\":\"short\"}"));  // a repeat: acknowledged, not run again
  FromServer(MakeChunk(kKindText, 2, 2, 2, 10, total, longer.substr(10)));
  Step();
  EXPECT_EQ(Events(), std::vector<std::string>{longer});
  EXPECT_EQ(link->Session().ExpectedNumber(), 4);
}

// One datagram from the server's address with a number far beyond what the server can have
// sent must not make every later genuine message look old (acknowledged and dropped).
TEST_F(LinkTest, FarAheadMessageNumbersAreDroppedUnacknowledged) {
  Register();
  Sent();
  Events();
  // With 2 expected, any number more than kMaxAheadMessages ahead is ignored without an
  // acknowledgement, for texts and record chunks alike.
  const int64_t forged[] = {int64_t{1} << 62, INT64_MAX, 2 + client_udp::kMaxAheadMessages + 1};
  for (const int64_t n : forged) {
    FromServer(MakeText(n, "{\"$c$\":\"forged\"}"));
    FromServer(MakeChunk(kKindRecord, n, 1, 2, 0, 4, "ab"));
    Step();
    EXPECT_TRUE(Sent().empty()) << n;  // not acknowledged
    EXPECT_TRUE(Events().empty()) << n;
    EXPECT_EQ(link->Session().ExpectedNumber(), 2) << n;
  }
  // The genuine messages that follow are still new.
  FromServer(MakeText(2, "{\"$c$\":\"genuine\"}"));
  FromServer(MakeText(3, "{\"$c$\":\"next\"}"));
  Step();
  EXPECT_EQ(Events(), (std::vector<std::string>{"{\"$c$\":\"genuine\"}", "{\"$c$\":\"next\"}"}));
  // The furthest a message may lie ahead is still taken.
  FromServer(MakeText(4 + client_udp::kMaxAheadMessages, "{\"$c$\":\"edge\"}"));
  Step();
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"edge\"}"});
  int acks = 0;
  for (const auto& d : Sent()) acks += Decode(d.Data).Header.Kind == kKindAck;
  // Three acknowledgements: genuine, next and edge.
  EXPECT_EQ(acks, 3);
}

// Acknowledgements are the server's word on chunks the link has in flight; others change nothing.
TEST_F(LinkTest, AcknowledgementsOfChunksNotInFlightChangeNothing) {
  Register();
  Sent();
  // Empties OutQueue so that the only transfer is the 1500-byte one.
  while (link->OutQueue.Pop(command_text)) {
  }
  ASSERT_TRUE(link->OutQueue.Push(std::string(1500, 'm')));
  Step();
  ASSERT_TRUE(link->Session().Window().TransferActive());
  const int64_t number = link->Session().Window().TransferNumber();
  struct Case {
    int64_t number;
    int32_t chunk;
  };
  // Chunk numbers out of range, other message numbers and extreme values must neither free one of
  // the two used slots nor add an RTT sample.
  const Case cases[] = {{number, 3},         {number, 0},           {number, -1},
                        {number + 1, 1},     {number - 1, 1},       {INT64_MAX, 1},
                        {number, INT32_MAX}, {INT64_MIN, INT32_MIN}};
  for (const Case& c : cases) FromServer(test::MakeAck(c.number, c.chunk));
  Step();
  int used = 0;
  for (const auto& s : link->Session().Window().Slots()) used += s.Used();
  EXPECT_EQ(used, 2);
  EXPECT_EQ(link->Session().Window().SampleCount, 0u);
  FromServer(test::MakeAck(number, 1));
  FromServer(test::MakeAck(number, 1));  // a late duplicate
  Step();
  used = 0;
  for (const auto& s : link->Session().Window().Slots()) used += s.Used();
  EXPECT_EQ(used, 1);
  // The duplicate frees nothing more and adds no second sample.
  EXPECT_EQ(link->Session().Window().SampleCount, 1u);
}

// With ReceiveQueue full, the datagram is read but not acknowledged, so it is the server's resend
// that gets it delivered once there is room.
TEST_F(LinkTest, FullReceiveQueueWithholdsTheAcknowledgement) {
  Register();
  Sent();
  Events();
  const ReceivedDatagram filler;
  while (link->ReceiveQueue.Push(filler)) {
  }
  FromServer(MakeText(2, "{\"$c$\":\"late\"}"));
  // Only a receive pass runs, without Iterate, so the queue stays full while the datagram is read.
  EXPECT_TRUE(link->ReceivePass());
  EXPECT_TRUE(Sent().empty());  // not acknowledged
  while (link->ReceiveQueue.NotEmpty()) link->ReceiveQueue.Drop();
  FromServer(MakeText(2, "{\"$c$\":\"late\"}"));  // the server's resend
  Step();
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Decode(sent[0].Data).Header.Kind, kKindAck);
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"late\"}"});
}

// Record chunks of either kind reach Sync's HandleRecord once whole, in any arrival order: "abc"
// at 0 and "de" at 3 of total 5 give "abcde". A chunk ending past its total, "yz" at 3 of total 4,
// ends the link with code 5.
TEST_F(LinkTest, RecordChunksReassembleAndAMisfitIsCode5) {
  class Records : public TableSync {
   public:
    std::vector<Bytes> got;
    void HandleRecord(const Bytes& r) override { got.push_back(r); }
  } sync;
  link->Sync = &sync;
  Register();
  Events();
  FromServer(MakeChunk(kKindRecord, 2, 1, 1, 0, 4, "ABCD"));
  FromServer(MakeChunk(kKindRecord2, 3, 2, 2, 3, 5, "de"));
  FromServer(MakeChunk(kKindRecord2, 3, 1, 2, 0, 5, "abc"));
  Step();
  ASSERT_EQ(sync.got.size(), 2u);
  EXPECT_EQ(std::string(sync.got[0].begin(), sync.got[0].end()), "ABCD");
  EXPECT_EQ(std::string(sync.got[1].begin(), sync.got[1].end()), "abcde");
  // Data that would end past the buffer resets the link.
  FromServer(MakeChunk(kKindRecord, 4, 1, 2, 0, 4, "wx"));
  FromServer(MakeChunk(kKindRecord, 4, 2, 2, 3, 4, "yz"));
  Step();
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"disconnected\",\"p\":5}"});
  EXPECT_FALSE(link->Registered.load());
}

// After a second with traffic, both rates are above zero. In a second with nothing received,
// InBytesPerSecond falls to 0 and ActivityCounter stays as it was.
TEST_F(LinkTest, PerSecondFigures) {
  Register();
  Advance(1001ms);
  EXPECT_GT(link->OutBytesPerSecond.load(), 0);
  EXPECT_GT(link->InBytesPerSecond.load(), 0);
  const int32_t activity = link->ActivityCounter.load();
  Advance(1001ms);  // nothing received in this second
  EXPECT_EQ(link->InBytesPerSecond.load(), 0);
  EXPECT_EQ(link->ActivityCounter.load(), activity);
}

// Stop itself sends closeclient; no Step is needed.
TEST_F(LinkTest, StopSendsCloseclient) {
  Register();
  Sent();
  link->Stop();
  auto texts = SentTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Data, "{\"$c$\":\"closeclient\"}");
}

// With a null socket, enabling the link and iterating through 15 s neither sends nor registers
// anything, and Usable stays false.
TEST(LinkNotUsableTest, WithoutASocketNothingHappens) {
  test::TempDir dir;
  ManualClock clock;
  Mutex lock;
  client_udp link(kClientId, 5000, "10.0.0.1", nullptr, clock, lock, dir.path(), false);
  link.SetEnabled(true);
  for (int i = 0; i < 3; ++i) {
    link.Iterate();
    clock.Advance(5s);
  }
  EXPECT_FALSE(link.Usable());
  EXPECT_FALSE(link.Registered.load());
  link.Start();  // no threads without a socket
  link.Stop();
}

}  // namespace
}  // namespace ab
