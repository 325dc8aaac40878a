/*
 * Integration tests that run an HttpServer on a loopback port chosen by the OS and talk to it over
 * real sockets, checking request decoding, answer headers, body framing, size limits, deadlines
 * and the caps on handlers and connections. Each test calls StartServer, which installs one
 * handler whose behaviour is picked by the request path: it counts calls, records the last
 * request, throws on "/throw", parks "/block" requests until Release, logs start events and echoes
 * the body behind "answer:". The tests then read calls_, Last(), events_ and the server's own
 * counters to see what reached the handler, and TearDown stops the server.
 */
#include "web/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "http_client.h"

namespace ab {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using test::Fetch;
using test::RawExchange;

// A server whose handler records the request it was given and answers with a fixed text.
class HttpServerTest : public ::testing::Test {
 protected:
  // The handler runs on server threads while the test thread reads its results, so last_, events_,
  // waiting_ and released_ are touched only under mutex_ and calls_ is atomic. Port 0 makes the OS
  // pick a free port, which is read back into port_.
  void StartServer(HttpServerLimits limits = {}) {
    server_ = std::make_unique<HttpServer>(
        [this](const HttpRequest& r) {
          // Counted before any path check, so throwing and blocking requests count too; a count of
          // zero is how tests show that a request never reached the handler.
          ++calls_;
          {
            std::lock_guard lk(mutex_);
            last_ = r;
          }
          // The server is expected to turn this into a 500 whose body is the message.
          if (r.Path == "/throw") throw std::runtime_error("resource failed");
          if (r.Path == "/block" || r.Path == "/third") {
            std::unique_lock lk(mutex_);
            events_.push_back("start " + r.Path);
            if (r.Path == "/block") {
              // Each blocked request takes the next ticket and sleeps until released_ exceeds it,
              // so the first Release frees ticket 0 and the second frees ticket 1. waiting_ rises
              // before the wait, so a test that sees waiting_ == 2 knows both handlers are inside.
              int ticket = waiting_++;
              // The wait gives up mutex_ while sleeping, which is what lets Release, Last and the
              // tests' polling loops take it.
              cv_.wait(lk, [&] { return released_ > ticket; });
            }
          }
          HttpAnswer a;
          if (r.Path == "/typed") {
            a.ContentType = "text/json; charset=utf-8";
            a.ContentEncoding = "utf-8";
          }
          // "answer:" is seven bytes; LimitsAnswered and the HEAD test count on that when checking
          // lengths.
          a.Body = "answer:" + r.Body;
          if (r.Path == "/shared") a.SharedBody = shared_;
          return a;
        },
        limits);
    ASSERT_TRUE(server_->Start(0, "127.0.0.1"));
    port_ = server_->Port();
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  HttpRequest Last() {
    std::lock_guard lk(mutex_);
    return last_;
  }

  std::unique_ptr<HttpServer> server_;
  uint16_t port_ = 0;
  // Sent for "/shared" in place of the answer's own body.
  std::shared_ptr<const std::string> shared_ = [] {
    std::string text(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
    return std::make_shared<const std::string>(std::move(text));
  }();
  std::atomic<int> calls_{0};
  // Lets one blocked "/block" request go on.
  void Release() {
    std::lock_guard lk(mutex_);
    events_.push_back("released");
    // Raising released_ by one admits exactly the lowest ticket still waiting; notify_all wakes
    // every waiter so that one can see it.
    ++released_;
    cv_.notify_all();
  }

  std::mutex mutex_;
  HttpRequest last_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  int waiting_ = 0;
  int released_ = 0;
};

TEST_F(HttpServerTest, RequestReachesHandlerDecodedAndConnectionCloses) {
  StartServer();
  // "%50" must decode to 'P' and "%31" to '1', and everything from '?' on must be dropped from
  // Path. The Basic credentials are expected to arrive split into user name and password.
  auto r = Fetch(port_, http::verb::get, "/Get%50icture&n=%31?x=%41", "{\"a\":1}",
                 {{"Authorization", "Basic YWRtaW46cWx1bWI="}});
  ASSERT_TRUE(r.Answered);
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Body, "answer:{\"a\":1}");
  // With the handler leaving them empty, the server answers text/html and sends no
  // Content-Encoding.
  EXPECT_EQ(r.Headers["Content-Type"], "text/html");
  EXPECT_EQ(r.Headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(r.Headers["Connection"], "close");
  HttpRequest seen = Last();
  EXPECT_EQ(seen.Method, "GET");
  EXPECT_EQ(seen.Path, "/GetPicture&n=1");
  EXPECT_EQ(seen.Host, "bridge:" + std::to_string(port_));
  EXPECT_EQ(seen.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(seen.UserName, "admin");
  EXPECT_EQ(seen.Password, "qlumb");
}

TEST_F(HttpServerTest, ContentTypeAndEncodingAsTheHandlerSets) {
  StartServer();
  auto r = Fetch(port_, http::verb::post, "/typed", "x");
  EXPECT_EQ(r.Headers["Content-Type"], "text/json; charset=utf-8");
  EXPECT_EQ(r.Headers["Content-Encoding"], "utf-8");
  EXPECT_EQ(r.Body, "answer:x");
}

TEST_F(HttpServerTest, HeadGetsHeadersWithoutBodyBytes) {
  StartServer();
  // A body on HEAD is still read and handed over. The answer announces 10 bytes, the length of
  // "answer:abc", yet must end right after the header block.
  std::string raw =
      RawExchange(port_, "HEAD /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", false);
  EXPECT_NE(raw.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Content-Length: 10\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n") << raw;
  EXPECT_EQ(Last().Method, "HEAD");
  EXPECT_EQ(Last().Body, "abc");
}

TEST_F(HttpServerTest, SharedBodyIsSentInPlaceOfTheOwnOne) {
  StartServer();
  auto r = Fetch(port_, http::verb::get, "/shared", "x");
  ASSERT_TRUE(r.Answered);
  EXPECT_EQ(r.Headers["Content-Length"], std::to_string(shared_->size()));
  EXPECT_TRUE(r.Body == *shared_) << r.Body.size();
  std::string raw = RawExchange(port_, "HEAD /shared HTTP/1.1\r\nHost: h\r\n\r\n", false);
  EXPECT_NE(raw.find("Content-Length: " + std::to_string(shared_->size()) + "\r\n"),
            std::string::npos)
      << raw;
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n") << raw;
  // A later path without a shared body gets its own echo again.
  EXPECT_EQ(Fetch(port_, http::verb::get, "/own", "y").Body, "answer:y");
}

TEST_F(HttpServerTest, BodyForms) {
  StartServer();
  struct Case {
    const char* name;
    std::string request;
    // When set, the client stops sending after the request, which is the only way a POST without
    // length or chunking can end its body.
    bool close_send;
    std::string body;
  } cases[] = {
      {"post without length reads until close",
       "POST /p HTTP/1.1\r\nHost: h\r\n\r\n{\"inc_counter\":5}", true, "{\"inc_counter\":5}"},
      {"chunked",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false, "abc"},
      {"get without length has none", "GET /p HTTP/1.1\r\nHost: h\r\n\r\n", false, ""},
      {"http/1.0", "GET /p HTTP/1.0\r\n\r\n", false, ""},
  };
  for (const auto& c : cases) {
    std::string raw = RawExchange(port_, c.request, c.close_send);
    EXPECT_NE(raw.find("HTTP/1.1 200 OK"), std::string::npos) << c.name;
    // Compares everything after the first blank line, i.e. the whole body. HTTP/1.0 without a Host
    // line is still served.
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "answer:" + c.body) << c.name;
  }
}

TEST_F(HttpServerTest, ExpectContinueGetsInterimAnswerBeforeTheBody) {
  StartServer();
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port_});
  asio::write(socket, asio::buffer(std::string(
                          "POST /p HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                          "Content-Length: 2\r\n\r\n")));
  // The client holds the body back until the interim answer arrives.
  std::string interim;
  // Reads only up to the interim answer's blank line; the final answer is read after the body is
  // sent.
  asio::read_until(socket, asio::dynamic_buffer(interim), "\r\n\r\n");
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(socket, asio::buffer(std::string("ok")));
  std::string rest;
  boost::system::error_code ec;
  // Reads until the server closes, so an error code is expected and ignored.
  asio::read(socket, asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(rest.rfind("HTTP/1.1 200 OK", 0), 0u) << rest;
  EXPECT_EQ(Last().Body, "ok");
}

TEST_F(HttpServerTest, NonBasicSchemeIsDroppedWithoutAnswer) {
  StartServer();
  // Any Authorization scheme other than Basic closes the connection with no bytes written, and the
  // handler is never called.
  for (const char* scheme : {"Bearer abc", "Digest x", "Negotiate y"}) {
    std::string raw = RawExchange(
        port_,
        std::string("GET /GetObjects HTTP/1.1\r\nHost: h\r\nAuthorization: ") + scheme + "\r\n\r\n",
        false);
    EXPECT_EQ(raw, "") << scheme;
  }
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerTest, LimitsAnswered) {
  StartServer();
  std::string big_header =
      "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(17 * 1024, 'a') + "\r\n\r\n";
  EXPECT_EQ(RawExchange(port_, big_header, false).rfind("HTTP/1.1 431", 0), 0u);
  // Announced too large: refused before the body is read.
  std::string announced = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4194305\r\n\r\n";
  EXPECT_EQ(RawExchange(port_, announced, false).rfind("HTTP/1.1 413", 0), 0u);
  // Exactly the limit is accepted.
  auto ok = Fetch(port_, http::verb::post, "/", std::string(4 * 1024 * 1024, 'b'));
  EXPECT_EQ(ok.Status, 200);
  EXPECT_EQ(ok.Body.size(), 7 + 4u * 1024 * 1024);
  // Chunked and unannounced bodies are cut at the limit too.
  std::string chunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Four chunks of 0x100000 bytes make exactly 4 MiB, and the extra one-byte chunk pushes the
  // total one byte past the limit.
  for (int i = 0; i < 4; ++i) chunked += "100000\r\n" + std::string(0x100000, 'c') + "\r\n";
  chunked += "1\r\nc\r\n0\r\n\r\n";
  EXPECT_EQ(RawExchange(port_, chunked, false).rfind("HTTP/1.1 413", 0), 0u);
  std::string unannounced = "POST / HTTP/1.1\r\nHost: h\r\n\r\n" + std::string(4194305, 'd');
  EXPECT_EQ(RawExchange(port_, unannounced, true).rfind("HTTP/1.1 413", 0), 0u);
  // Only the exactly-at-limit Fetch reached the handler; every refusal was answered by the server
  // itself.
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(HttpServerTest, HandlerErrorBecomes500WithMessage) {
  StartServer();
  auto r = Fetch(port_, http::verb::get, "/throw");
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Body, "resource failed");
}

TEST_F(HttpServerTest, OtherMethodsGetTheDefaultEmptyAnswer) {
  StartServer();
  // These methods are answered with an empty 200 without calling the handler, while a line that is
  // not a request at all gets 400.
  for (auto verb : {http::verb::put, http::verb::delete_, http::verb::options}) {
    auto r = Fetch(port_, verb, "/GetObjects");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "");
    EXPECT_EQ(r.Headers["Content-Type"], "text/html");
  }
  EXPECT_EQ(calls_.load(), 0);
  EXPECT_EQ(RawExchange(port_, "NONSENSE\r\n\r\n", false).rfind("HTTP/1.1 400", 0), 0u);
}

TEST_F(HttpServerTest, SilentAndSlowClientsAreClosedAtTheDeadline) {
  HttpServerLimits limits;
  limits.RequestDeadline = std::chrono::milliseconds(200);
  StartServer(limits);
  // Silent, half-sent headers and a body shorter than announced are each closed with no answer
  // once 200 ms pass.
  EXPECT_EQ(RawExchange(port_, "", false), "");
  EXPECT_EQ(RawExchange(port_, "GET / HTTP/1.1\r\nHost:", false), "");
  EXPECT_EQ(RawExchange(port_, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab", false),
            "");
  EXPECT_EQ(calls_.load(), 0);
  // Their threads are gone: a fresh request is served.
  EXPECT_EQ(Fetch(port_, http::verb::get, "/").Status, 200);
}

// MaxConnections caps concurrent handlers: with both slots held by "/block", the third request
// must wait and start only after the first Release. The expected events are start, start,
// released, start /third, released.
TEST_F(HttpServerTest, RequestsBeyondTheHandlerCapWaitForAFreeSlot) {
  HttpServerLimits limits;
  limits.MaxConnections = 2;
  StartServer(limits);
  std::vector<test::Reply> replies(3);
  std::thread first([&] { replies[0] = Fetch(port_, http::verb::get, "/block"); });
  std::thread second([&] { replies[1] = Fetch(port_, http::verb::get, "/block"); });
  // Busy-waits, taking the lock on each pass, until both blocked handlers have taken tickets.
  for (;;) {  // both handlers inside, not merely dispatched
    std::lock_guard lk(mutex_);
    if (waiting_ == 2) break;
  }
  EXPECT_EQ(server_->ActiveHandlers(), 2);
  std::thread third([&] { replies[2] = Fetch(port_, http::verb::get, "/third"); });
  while (server_->OpenConnections() < 3) std::this_thread::yield();
  Release();  // one blocked request ends; the third takes its slot
  third.join();
  Release();
  first.join();
  second.join();
  for (const auto& r : replies) EXPECT_EQ(r.Status, 200);
  std::lock_guard lk(mutex_);
  ASSERT_EQ(events_.size(), 5u);
  EXPECT_EQ(events_[2], "released");
  EXPECT_EQ(events_[3], "start /third");
}

TEST_F(HttpServerTest, IdleConnectionsDoNotHoldHandlerSlots) {
  HttpServerLimits limits;
  // One handler slot, yet 20 idle sockets, one holding half a request line, must not stop a fresh
  // request from being served; the slot is only taken by a complete request.
  limits.MaxConnections = 1;
  StartServer(limits);
  asio::io_context ioc;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 20; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({asio::ip::make_address_v4("127.0.0.1"), port_});
  }
  asio::write(idle[0], asio::buffer(std::string("GET / HTTP/1.1\r\nHo")));
  EXPECT_EQ(Fetch(port_, http::verb::get, "/served").Body, "answer:");
  EXPECT_GE(server_->OpenConnections(), 20);
}

TEST_F(HttpServerTest, OpenConnectionsBeyondTheCapWaitInTheBacklog) {
  HttpServerLimits limits;
  // This cap is on accepted sockets: with three open, the fourth stays unaccepted and the count
  // never exceeds 3, and it is served once idle[0] closes.
  limits.MaxOpenConnections = 3;
  StartServer(limits);
  asio::io_context ioc;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect({asio::ip::make_address_v4("127.0.0.1"), port_});
  }
  while (server_->OpenConnections() < 3) std::this_thread::yield();
  test::Reply fourth;
  std::thread client([&] { fourth = Fetch(port_, http::verb::get, "/fourth"); });
  EXPECT_LE(server_->OpenConnections(), 3);
  idle[0].close();
  client.join();
  EXPECT_EQ(fourth.Body, "answer:");
  EXPECT_LE(server_->OpenConnections(), 3);
}

// A socket connected from the given loopback address.
asio::ip::tcp::socket ConnectFrom(asio::io_context& ioc, const char* from, uint16_t port) {
  asio::ip::tcp::socket socket(ioc);
  // The socket has to be open before bind; binding to port 0 lets the OS choose the local port,
  // and the chosen address gives the connection its source address.
  socket.open(asio::ip::tcp::v4());
  socket.bind({asio::ip::make_address_v4(from), 0});
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  return socket;
}

// True when the server closed the connection without a byte of answer.
bool ClosedSilently(asio::ip::tcp::socket& socket) {
  char c;
  boost::system::error_code ec;
  // Blocks until one byte arrives or the connection ends; only a clean end or a reset with no byte
  // counts as silent, so any answer byte or other error gives false.
  size_t n = socket.read_some(asio::buffer(&c, 1), ec);
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

TEST_F(HttpServerTest, OneAddressHoldsAtMostItsShare) {
  HttpServerLimits limits;
  limits.MaxConnectionsPerAddress = 3;
  StartServer(limits);
  asio::io_context ioc;
  std::vector<asio::ip::tcp::socket> held;
  for (int i = 0; i < 3; ++i) held.push_back(ConnectFrom(ioc, "127.0.0.2", port_));
  while (server_->OpenConnections() < 3) std::this_thread::yield();
  auto fourth = ConnectFrom(ioc, "127.0.0.2", port_);
  EXPECT_TRUE(ClosedSilently(fourth));
  EXPECT_EQ(server_->OpenConnections(), 3);
  // Another address is served meanwhile.
  EXPECT_EQ(Fetch(port_, http::verb::get, "/other").Body, "answer:");
  // A place given back can be taken again.
  held[0].close();
  while (server_->OpenConnections() > 2) std::this_thread::yield();
  auto again = ConnectFrom(ioc, "127.0.0.2", port_);
  asio::write(again, asio::buffer(std::string("GET /again HTTP/1.1\r\n\r\n")));
  std::string answer;
  boost::system::error_code ec;
  asio::read(again, asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
}

TEST_F(HttpServerTest, RequestWaitingForAHandlerKeepsItsDeadline) {
  HttpServerLimits limits;
  // With the single slot held, the second request is complete but cannot start; after 300 ms it
  // gets 503 and its handler never runs, which the empty "start /third" count confirms.
  limits.MaxConnections = 1;
  limits.RequestDeadline = std::chrono::milliseconds(300);
  StartServer(limits);
  test::Reply first;
  std::thread blocked([&] { first = Fetch(port_, http::verb::get, "/block"); });
  for (;;) {
    std::lock_guard lk(mutex_);
    if (waiting_ == 1) break;
  }
  // Whole request in, no thread free: answered 503 once its deadline passes, not served later.
  auto second = Fetch(port_, http::verb::get, "/third");
  EXPECT_EQ(second.Status, 503);
  Release();
  blocked.join();
  EXPECT_EQ(first.Status, 200);
  std::lock_guard lk(mutex_);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "start /third"), 0);
}

TEST_F(HttpServerTest, BufferedBytesOfAllConnectionsStayWithinTheBudget) {
  HttpServerLimits limits;
  // Budget 256 KiB: the first client's 200 KiB is buffered, and another 200 KiB would bring the
  // total to 400 KiB, so the second is refused with 503.
  limits.RequestBufferBudget = 256 * 1024;
  StartServer(limits);
  asio::io_context ioc;
  // Two clients announce 1 MiB each and send 200 KiB of it: the second finds the budget short.
  auto first = ConnectFrom(ioc, "127.0.0.1", port_);
  auto second = ConnectFrom(ioc, "127.0.0.1", port_);
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n";
  const std::string part(200 * 1024, 'p');
  asio::write(first, asio::buffer(head + part));
  while (server_->BufferedBytes() < part.size()) std::this_thread::yield();
  boost::system::error_code ec;
  // The server may close before all bytes are written, so the write error is kept and ignored.
  asio::write(second, asio::buffer(head + part), ec);
  std::string refused;
  asio::read(second, asio::dynamic_buffer(refused), ec);
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused.substr(0, 40);
  EXPECT_LE(server_->BufferedBytes(), limits.RequestBufferBudget);
  // Closing the first gives its bytes back; the next request is served.
  first.close();
  // The count drops at close; the bytes come back once the connection's last pending
  // operation lets go of it, a moment later.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls up to five seconds for both the connection count and the buffered bytes to fall to zero.
  while ((server_->OpenConnections() > 0 || server_->BufferedBytes() > 0) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_EQ(server_->BufferedBytes(), 0u);
  EXPECT_EQ(Fetch(port_, http::verb::post, "/", part).Status, 200);
}

TEST_F(HttpServerTest, EndlessChunkLineOrTrailerIsCutAtTheHeaderLimit) {
  StartServer();
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // One request never ends a chunk extension after "1;", the other never ends a trailer line; both
  // must count against the header limit.
  for (const std::string& start : {head + "1;", head + "0\r\nX-T: "}) {
    asio::io_context ioc;
    auto socket = ConnectFrom(ioc, "127.0.0.1", port_);
    asio::write(socket, asio::buffer(start));
    // Keep sending until the server gives up; it must do so within a few limits' worth.
    const std::string endless(4096, 'e');
    boost::system::error_code ec;
    size_t sent = 0;
    size_t peak = 0;
    // Sends 4 KiB pieces until the server's close makes the write fail, giving up after 8 MiB;
    // peak samples the buffered bytes while sending, and must stay within twice the default header
    // limit plus 1 KiB.
    while (!ec && sent < 8 * 1024 * 1024) {
      sent += asio::write(socket, asio::buffer(endless), ec);
      peak = std::max(peak, server_->BufferedBytes());
    }
    std::string answer;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 40);
    EXPECT_LT(sent, 8u * 1024 * 1024);
    EXPECT_LE(peak, 2 * HttpServerLimits{}.HeaderLimit + 1024);
  }
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerTest, StopEndsOpenConnectionsAndTheServerRestarts) {
  StartServer();
  asio::io_context ioc;
  asio::ip::tcp::socket idle(ioc);
  idle.connect({asio::ip::make_address_v4("127.0.0.1"), port_});
  // Half a request line keeps the connection open in the server when Stop is called.
  asio::write(idle, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  while (server_->OpenConnections() < 1) std::this_thread::yield();
  server_->Stop();
  EXPECT_FALSE(server_->Running());
  char c;
  boost::system::error_code ec;
  // A stopped server must close the connection: the read ends with no byte and an error.
  size_t n = idle.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(ec);
  // Start again with port 0, so the new port is read from Port() rather than port_.
  ASSERT_TRUE(server_->Start(0, "127.0.0.1"));
  EXPECT_EQ(Fetch(server_->Port(), http::verb::get, "/again").Body, "answer:");
}

TEST_F(HttpServerTest, PortInUseFailsToStart) {
  StartServer();
  HttpServer other([](const HttpRequest&) { return HttpAnswer{}; });
  // The port is held by the running server, so binding fails and the second server reports that it
  // is not running.
  EXPECT_FALSE(other.Start(port_, "127.0.0.1"));
  EXPECT_FALSE(other.Running());
}

}  // namespace
}  // namespace ab
