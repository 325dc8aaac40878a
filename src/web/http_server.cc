/*
 * Runs an HTTP/1.1 server on Boost.Asio and Beast. One I/O thread accepts connections, reads and
 * parses requests, and writes answers; the handler runs on at most MaxConnections handler threads.
 * Accept counts sessions per address and overall, and pauses at MaxOpenConnections. Read feeds
 * bytes to RequestParser until the request is complete, refused or cut short. Dispatch gives a
 * complete request to a handler thread or queues it in waiting_. The thread posts the answer back
 * for Answer, which writes it and closes the connection. mutex_ guards the state shared with
 * handler threads; start_mutex_ serializes Start, Stop and SetTls.
 */
#include "web/http_server.h"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "web/request_text.h"

namespace ab {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Everything here but the counters is used on the I/O thread only.
struct HttpServer::Io {
  asio::io_context ioc;
  // Keeps ioc.run() from returning while nothing is pending, until Stop resets it.
  asio::executor_work_guard<asio::io_context::executor_type> guard{ioc.get_executor()};
  tcp::acceptor acceptor{ioc};
  tcp::acceptor tls_acceptor{ioc};
  // Holds a reference to each open session; Close and Stop remove them.
  std::set<std::shared_ptr<Session>> sessions;
  // Open sessions per peer address; an entry is erased when its count reaches 0.
  std::map<asio::ip::address, int32_t> per_address;
  // Atomic because OpenConnections reads it from other threads.
  std::atomic<int32_t> open{0};
  // Indexed by the tls flag: [0] is plain, [1] is TLS. A true entry means that acceptor waits for
  // Close to restart it.
  bool accept_paused[2] = {false, false};  // plain, TLS
  // Set by Stop on the I/O thread; completion handlers then return without further work.
  bool closing = false;
};

// One connection's state, kept alive by the shared_ptr that each pending operation captures.
struct HttpServer::Session {
  Session(asio::io_context& ioc, RequestLimits limits, RequestBudget* budget,
          asio::ssl::context* tls)
      : parser(limits, budget), wait_timer(ioc) {
    // Exactly one of plain and secure is engaged, chosen by whether a TLS context is given.
    if (tls) {
      secure.emplace(ioc, *tls);
    } else {
      plain.emplace(ioc);
    }
  }

  // The socket with its deadline, under TLS or not.
  beast::tcp_stream& tcp() { return secure ? secure->next_layer() : *plain; }
  // Runs f on the stream requests are read from and answers written to.
  template <class F>
  void With(F&& f) {
    if (secure) {
      f(*secure);
    } else {
      f(*plain);
    }
  }

  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  RequestParser parser;
  asio::ip::address address;
  bool counted = false;  // in per_address
  std::chrono::steady_clock::time_point deadline;
  bool header_seen = false;
  // One 16 KiB buffer, used both for request reads and for draining.
  std::array<char, 16384> chunk{};
  size_t drained = 0;
  bool closed = false;
  // Ends the wait for a handler thread at the request's deadline.
  asio::steady_timer wait_timer;
  // The answer's body, owned here or shared with whoever keeps it, while it is written.
  std::string body;
  std::shared_ptr<const std::string> shared_body;
  // The response body is a span over body or shared_body, so both are held here until the write
  // completes.
  std::optional<http::response<http::span_body<const char>>> response;
  std::optional<http::response_serializer<http::span_body<const char>>> serializer;
  std::optional<http::response<http::empty_body>> interim;
  std::optional<http::response_serializer<http::empty_body>> interim_serializer;
};

namespace {

HttpAnswer StatusAnswer(int status, std::string body) {
  HttpAnswer a;
  a.Status = status;
  a.Body = std::move(body);
  return a;
}

// Statuses other than 413, 431 and 503 are answered as 400.
HttpAnswer Refusal(int status) {
  switch (status) {
    case 413:
      return StatusAnswer(413, "Payload Too Large");
    case 431:
      return StatusAnswer(431, "Request Header Fields Too Large");
    case 503:
      return StatusAnswer(503, "Service Unavailable");
    default:
      return StatusAnswer(400, "Bad Request");
  }
}

}  // namespace

// budget_ is shared by every session's parser, up to RequestBufferBudget.
HttpServer::HttpServer(Handler handler, HttpServerLimits limits)
    : handler_(std::move(handler)), limits_(limits), budget_(limits.RequestBufferBudget) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(uint16_t port, const std::string& address) {
  std::lock_guard start_lock(start_mutex_);
  // Already running: returns true without rebinding, and the port is unchanged.
  if (io_) return true;
  auto io = std::make_unique<Io>();
  error_code ec;
  // IPv4 only; an address that does not parse gives false.
  auto addr = asio::ip::make_address_v4(address, ec);
  if (ec) return false;
  tcp::endpoint ep(addr, port);
  io->acceptor.open(ep.protocol(), ec);
  if (!ec) io->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) io->acceptor.bind(ep, ec);
  if (!ec) io->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  // Read back from the socket, so a requested port of 0 reports the port the system chose.
  port_ = io->acceptor.local_endpoint(ec).port();
  tls_port_ = 0;
  if (tls_context_) {
    tcp::endpoint tls_ep(addr, tls_port_wanted_);
    error_code tec;
    io->tls_acceptor.open(tls_ep.protocol(), tec);
    if (!tec) io->tls_acceptor.set_option(asio::socket_base::reuse_address(true), tec);
    if (!tec) io->tls_acceptor.bind(tls_ep, tec);
    if (!tec) io->tls_acceptor.listen(asio::socket_base::max_listen_connections, tec);
    if (!tec) tls_port_ = io->tls_acceptor.local_endpoint(tec).port();
    // A TLS bind failure is not fatal: the plain listener still runs, and TlsPort stays 0.
    if (tec) {
      tls_port_ = 0;
      io->tls_acceptor.close(tec);
    }
  }
  {
    std::lock_guard lk(mutex_);
    stopping_ = false;
    running_ = true;
  }
  // io_ is set before anything is posted, so the posted accepts and the I/O thread find it.
  io_ = std::move(io);
  const bool tls = tls_port_ != 0;
  asio::post(io_->ioc, [this, tls] {
    Accept(false);
    if (tls) Accept(true);
  });
  io_thread_ = std::thread([this] { io_->ioc.run(); });
  return true;
}

void HttpServer::Stop(const std::function<void()>& wake_handlers) {
  std::lock_guard start_lock(start_mutex_);
  if (!io_) return;
  {
    std::lock_guard lk(mutex_);
    // stopping_ keeps Dispatch from starting handlers and keeps threads from posting answers.
    // Queued requests are dropped, unanswered.
    stopping_ = true;
    waiting_.clear();
  }
  std::promise<void> closed;
  // Sockets and acceptors are closed on the I/O thread, the only thread that touches them. The
  // promise makes Stop wait for that before joining anything.
  asio::post(io_->ioc, [this, &closed] {
    io_->closing = true;
    error_code ec;
    io_->acceptor.close(ec);
    io_->tls_acceptor.close(ec);
    for (const auto& s : io_->sessions) {
      s->closed = true;
      s->tcp().socket().close(ec);
      s->wait_timer.cancel();
    }
    io_->sessions.clear();
    io_->per_address.clear();
    io_->open = 0;
    closed.set_value();
  });
  closed.get_future().wait();
  // Lets the caller wake handlers blocked in long waits, so the joins below can finish.
  if (wake_handlers) wake_handlers();
  std::list<HandlerThread> threads;
  {
    std::lock_guard lk(mutex_);
    threads.swap(threads_);
  }
  // Joined without mutex_ held, because a finishing thread locks mutex_.
  for (auto& t : threads) t.Thread.join();
  // Releasing the guard and stopping the context lets run() return, so the I/O thread can be
  // joined.
  io_->guard.reset();
  io_->ioc.stop();
  io_thread_.join();
  io_.reset();
  tls_port_ = 0;
  std::lock_guard lk(mutex_);
  running_ = false;
  handlers_ = 0;
}

bool HttpServer::Running() const {
  std::lock_guard lk(mutex_);
  return running_;
}

uint16_t HttpServer::Port() const { return port_; }

void HttpServer::SetTls(uint16_t tls_port, std::shared_ptr<asio::ssl::context> context) {
  std::lock_guard start_lock(start_mutex_);
  tls_port_wanted_ = tls_port;
  tls_context_ = std::move(context);
}

int32_t HttpServer::OpenConnections() const {
  // start_mutex_ is not mutable, hence the cast in this const method.
  std::lock_guard start_lock(const_cast<std::mutex&>(start_mutex_));
  return io_ ? io_->open.load() : 0;
}

int32_t HttpServer::ActiveHandlers() const {
  std::lock_guard lk(mutex_);
  return handlers_;
}

void HttpServer::Accept(bool tls) {
  RequestLimits request_limits{limits_.HeaderLimit, limits_.BodyLimit};
  auto s = std::make_shared<Session>(io_->ioc, request_limits, &budget_,
                                     tls ? tls_context_.get() : nullptr);
  tcp::acceptor& acceptor = tls ? io_->tls_acceptor : io_->acceptor;
  acceptor.async_accept(s->tcp().socket(), [this, s, tls](error_code ec) {
    // After Stop nothing is accepted again, and a socket accepted in the meantime is dropped.
    if (io_->closing) return;
    if (ec) {
      // Out of descriptors and the like: back off instead of spinning.
      auto timer = std::make_shared<asio::steady_timer>(io_->ioc, std::chrono::milliseconds(50));
      timer->async_wait([this, timer, tls](error_code) {
        if (!io_->closing) Accept(tls);
      });
      return;
    }
    error_code aec;
    auto ep = s->tcp().socket().remote_endpoint(aec);
    if (aec) {
      s->tcp().socket().close(aec);
      return Accept(tls);
    }
    // One address may not take the places the other consumer needs.
    int32_t& from_address = io_->per_address[ep.address()];
    if (from_address >= limits_.MaxConnectionsPerAddress) {
      refused_.fetch_add(1);
      s->tcp().socket().close(aec);
      return Accept(tls);
    }
    ++from_address;
    s->address = ep.address();
    s->counted = true;
    s->parser.Request().RemoteAddress = ep.address().to_string();
    io_->sessions.insert(s);
    io_->open = static_cast<int32_t>(io_->sessions.size());
    if (tls) {
      Handshake(s);
    } else {
      // A plain session's deadline starts at accept; a TLS session's deadline starts after its
      // handshake.
      s->deadline = std::chrono::steady_clock::now() + limits_.RequestDeadline;
      Read(s);
    }
    // Accepting continues while below MaxOpenConnections; otherwise Close resumes it.
    if (static_cast<int32_t>(io_->sessions.size()) < limits_.MaxOpenConnections) {
      Accept(tls);
    } else {
      io_->accept_paused[tls] = true;
    }
  });
}

void HttpServer::Handshake(const std::shared_ptr<Session>& s) {
  s->tcp().expires_after(limits_.HandshakeDeadline);
  s->secure->async_handshake(asio::ssl::stream_base::server, [this, s](error_code ec) {
    if (s->closed) return;
    // Not TLS, too slow, or no acceptable version: nothing can be answered.
    if (ec) return Close(s);
    s->deadline = std::chrono::steady_clock::now() + limits_.RequestDeadline;
    Read(s);
  });
}

void HttpServer::Close(const std::shared_ptr<Session>& s) {
  if (s->closed) return;
  s->closed = true;
  error_code ec;
  s->tcp().socket().close(ec);
  s->wait_timer.cancel();
  // counted makes the per-address decrement happen only once.
  if (s->counted) {
    s->counted = false;
    auto it = io_->per_address.find(s->address);
    if (it != io_->per_address.end() && --it->second <= 0) io_->per_address.erase(it);
  }
  io_->sessions.erase(s);
  io_->open = static_cast<int32_t>(io_->sessions.size());
  // Restarts each paused acceptor once a place is free, but not after Stop.
  for (bool tls : {false, true}) {
    if (io_->accept_paused[tls] && !io_->closing &&
        static_cast<int32_t>(io_->sessions.size()) < limits_.MaxOpenConnections) {
      io_->accept_paused[tls] = false;
      Accept(tls);
    }
  }
}

void HttpServer::Read(const std::shared_ptr<Session>& s) {
  // The same absolute deadline is set before every read, so a slowly trickled request cannot
  // extend its time.
  s->tcp().expires_at(s->deadline);
  auto received = [this, s](error_code ec, size_t n) {
    if (s->closed) return;
    using Result = RequestParser::Result;
    RequestParser& p = s->parser;
    // Without bytes, r keeps the parser's state unless end of input lets the parser judge what it
    // has.
    Result r = p.State();
    if (n > 0) {
      r = p.Feed(std::string_view(s->chunk.data(), n));
    } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      r = p.FinishInput();
    }
    // Checked once, as soon as the header is parsed.
    if (p.HeaderDone() && !s->header_seen) {
      s->header_seen = true;
      // Any scheme but Basic: dropped without an answer, whatever the path.
      if (p.Authorization() == AuthKind::kOther) return Close(s);
    }
    // A refusal is answered, then the connection is drained.
    if (r == Result::kRefused) return Answer(s, Refusal(p.RefusalStatus()), false, true);
    if (r == Result::kComplete) return Dispatch(s);
    // Timed out, reset, or closed before the request was whole: no answer is owed.
    if (r == Result::kTruncated || ec) return Close(s);
    // A client that expects 100 Continue gets the interim header once; reading resumes after it is
    // written.
    if (p.WantsContinue() && !s->interim) {
      s->interim.emplace(http::status::continue_, 11);
      s->interim_serializer.emplace(*s->interim);
      s->With([&](auto& stream) {
        http::async_write_header(stream, *s->interim_serializer,
                                 [this, s](error_code wec, size_t) {
                                   if (s->closed) return;
                                   if (wec) return Close(s);
                                   Read(s);
                                 });
      });
      return;
    }
    Read(s);
  };
  s->With([&](auto& stream) { stream.async_read_some(asio::buffer(s->chunk), received); });
}

// Joins threads that have marked themselves Finished, outside mutex_. Called from Dispatch on the
// I/O thread.
void HttpServer::ReapHandlers() {
  std::list<HandlerThread> done;
  {
    std::lock_guard lk(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->Finished) {
        done.splice(done.end(), threads_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : done) t.Thread.join();
}

void HttpServer::Dispatch(const std::shared_ptr<Session>& s) {
  // The handler may take its time; the answer gets a deadline of its own.
  s->tcp().expires_never();
  // A method the parser does not handle, without PassEveryMethod, is answered at once with a
  // default HttpAnswer and no handler thread.
  if (!s->parser.HandledMethod() && !limits_.PassEveryMethod) return Answer(s, HttpAnswer{}, s->parser.Head(), false);
  ReapHandlers();
  std::lock_guard lk(mutex_);
  // Once Stop has begun, the request is left for Stop to close.
  if (stopping_) return;
  // Every thread is busy: the request waits in waiting_, and is answered 503 if still queued at
  // its deadline.
  if (handlers_ >= limits_.MaxConnections) {
    waiting_.push_back(s);
    // A request waiting for a thread keeps the deadline it had.
    s->wait_timer.expires_at(s->deadline);
    s->wait_timer.async_wait([this, s](error_code ec) {
      if (ec || s->closed) return;
      {
        std::lock_guard wait_lock(mutex_);
        auto it = std::find(waiting_.begin(), waiting_.end(), s);
        if (it == waiting_.end()) return;  // a handler thread has taken it
        waiting_.erase(it);
      }
      refused_.fetch_add(1);
      Answer(s, Refusal(503), false, false);
    });
    return;
  }
  ++handlers_;
  threads_.emplace_back();
  auto it = std::prev(threads_.end());
  // The thread keeps its own list iterator; std::list iterators stay valid while other elements
  // are added or spliced.
  it->Thread = std::thread([this, s, it] {
    std::shared_ptr<Session> current = s;
    for (;;) {
      HttpAnswer answer;
      try {
        // Runs without mutex_, so other requests are dispatched meanwhile.
        answer = handler_(current->parser.Request());
      } catch (const std::exception& e) {
        answer = StatusAnswer(500, e.what());
      } catch (...) {
        answer = StatusAnswer(500, "Internal error");
      }
      std::lock_guard done_lock(mutex_);
      if (!stopping_) {
        // Answer runs on the I/O thread, which owns the session's socket.
        asio::post(io_->ioc, [this, current, a = std::move(answer)]() mutable {
          Answer(current, std::move(a), current->parser.Head(), false);
        });
      }
      // The next waiting request is taken under the same lock that the wait timer's handler uses,
      // so a request is either taken here or refused there, never both.
      if (stopping_ || waiting_.empty()) {
        --handlers_;
        it->Finished = true;
        return;
      }
      current = waiting_.front();
      waiting_.pop_front();
    }
  });
}

void HttpServer::Answer(const std::shared_ptr<Session>& s, HttpAnswer a, bool head, bool drain) {
  if (io_->closing || s->closed) return;
  if (drain) refused_.fetch_add(1);
  // Always HTTP/1.1, with keep-alive off: each connection carries one request and answer.
  s->response.emplace(static_cast<http::status>(a.Status), 11);
  auto& res = *s->response;
  // A 304 carries no type: a cache would put it on the answer it keeps.
  if (a.Status != 304) {
    res.set(http::field::content_type,
            a.ContentType.empty() ? std::string(kDefaultContentType) : a.ContentType);
  }
  if (!a.ContentEncoding.empty()) res.set(http::field::content_encoding, a.ContentEncoding);
  for (const auto& [name, value] : a.Headers) res.insert(name, value);
  res.keep_alive(false);
  s->shared_body = std::move(a.SharedBody);
  s->body = std::move(a.Body);
  const std::string& text = s->shared_body ? *s->shared_body : s->body;
  res.body() = {text.data(), text.size()};
  // Sets Content-Length from the body. For HEAD only the header is written, with the same length.
  res.prepare_payload();
  s->serializer.emplace(res);
  // The answer gets a fresh RequestDeadline for its write.
  s->tcp().expires_after(limits_.RequestDeadline);
  auto written = [this, s, drain](error_code ec, size_t) {
    if (s->closed) return;
    if (s->secure) {
      if (ec) return Close(s);
      // close_notify tells the client the answer is whole; a peer that never confirms it is
      // left at the deadline.
      s->tcp().expires_after(limits_.HandshakeDeadline);
      s->secure->async_shutdown([this, s](error_code) { Close(s); });
      return;
    }
    error_code sec;
    // Shutting down the send side signals the end of the answer to the client.
    s->tcp().socket().shutdown(tcp::socket::shutdown_send, sec);
    // Only a refusal is drained; every other answer closes at once.
    if (ec || !drain) return Close(s);
    // After a refusal, read a little of what the client still sends, so that closing with
    // unread data does not reset the connection before the client has read the refusal.
    s->tcp().expires_after(std::chrono::seconds(1));
    Drain(s);
  };
  s->With([&](auto& stream) {
    if (head) {
      http::async_write_header(stream, *s->serializer, written);
    } else {
      http::async_write(stream, *s->serializer, written);
    }
  });
}

void HttpServer::Drain(const std::shared_ptr<Session>& s) {
  s->tcp().async_read_some(asio::buffer(s->chunk), [this, s](error_code ec, size_t n) {
    if (s->closed) return;
    s->drained += n;
    // Ends at error or end of input, after 64 KiB, or at the one-second deadline.
    if (ec || s->drained >= 64 * 1024) return Close(s);
    Drain(s);
  });
}

}  // namespace ab
