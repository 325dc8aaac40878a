#pragma once
// HTTP/1.1 server: one request per connection (closed after the answer), GET/POST/HEAD handed
// to the handler alike, HEAD answered without body bytes. Requests are received by one I/O
// thread, so a client that connects and sends slowly or nothing costs a socket, not a thread;
// each complete request is then served on a thread of its own, at most MaxConnections at once
// (more wait their turn, keeping the deadline they had). Bounded against hostile clients: header
// and body limits on every byte kept for a request (RequestParser), one budget for the bytes of
// all connections together, a deadline for receiving a request and another for sending the
// answer, a cap on open connections (more wait in the listen backlog) and one per source
// address (more are closed at once).
// Optionally the same resources are served over TLS on a second port, under the same limits;
// the handshake has a deadline of its own and, like a request, holds no thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "web/http_message.h"
#include "web/request_budget.h"
#include "web/request_parser.h"

namespace boost::asio::ssl {
class context;
}

namespace ab {

struct HttpServerLimits {
  // Everything of a request but its body: request line, fields, chunk lines, trailers.
  size_t HeaderLimit = 16 * 1024;
  size_t BodyLimit = 4 * 1024 * 1024;
  // Request bytes all connections together may keep; beyond it a request is refused with 503.
  size_t RequestBufferBudget = 64 * 1024 * 1024;
  // Time to receive the whole request (and to wait for a free handler thread after it), and
  // again to send the answer.
  std::chrono::milliseconds RequestDeadline{30000};
  // Time for a TLS client to complete its handshake; the request deadline starts after it.
  std::chrono::milliseconds HandshakeDeadline{10000};
  // Requests served at once, each on its own thread.
  int32_t MaxConnections = 256;
  // Connections open at once, including those still sending their request.
  int32_t MaxOpenConnections = 256;
  // Connections one source address may hold open; more from it are closed when accepted.
  int32_t MaxConnectionsPerAddress = 64;
  // Hand every method to the handler (otherwise methods other than GET, POST and HEAD get an
  // empty answer without it).
  bool PassEveryMethod = false;
};

class HttpServer {
 public:
  // Called on the request's own thread; may block. An exception becomes status 500 with its
  // message as the body.
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  explicit HttpServer(Handler handler, HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on address:port (port 0 picks a free one) with address reuse. False, and still
  // stopped, when the port cannot be bound. No-op returning true while running.
  bool Start(uint16_t port, const std::string& address = "0.0.0.0");
  // From the next Start on, also listens on address:tls_port (0 picks a free one) for TLS
  // clients of the given context; a null context turns it off. A TLS port that cannot be
  // bound leaves the plain one serving (TlsPort() stays 0).
  void SetTls(uint16_t tls_port, std::shared_ptr<boost::asio::ssl::context> context);
  bool TlsWanted() const { return tls_context_ != nullptr; }
  // Stops accepting, closes open connections and joins every thread. Idempotent. A handler
  // still running finishes, but its answer is not sent. wake_handlers runs after the
  // connections are marked closed and before the joins, to end handlers that wait.
  void Stop(const std::function<void()>& wake_handlers = nullptr);
  bool Running() const;
  // The bound port while running.
  uint16_t Port() const;
  // The bound TLS port while running; 0 when off or not bound.
  uint16_t TlsPort() const { return tls_port_.load(); }
  // Connections open now / requests being served now.
  int32_t OpenConnections() const;
  int32_t ActiveHandlers() const;
  // Connections and requests refused by a limit (closed at once, or answered with an error
  // and closed), ever.
  int64_t Refused() const { return refused_.load(); }
  // Request bytes held by all connections now.
  size_t BufferedBytes() const { return budget_.InUse(); }

 private:
  struct Io;
  struct Session;

  void Accept(bool tls);
  void Handshake(const std::shared_ptr<Session>& s);
  void Read(const std::shared_ptr<Session>& s);
  void Dispatch(const std::shared_ptr<Session>& s);
  void Answer(const std::shared_ptr<Session>& s, HttpAnswer answer, bool head, bool drain);
  // Reads and discards what a refused client still sends, up to a bound, then closes.
  void Drain(const std::shared_ptr<Session>& s);
  void Close(const std::shared_ptr<Session>& s);
  void ReapHandlers();

  Handler handler_;
  HttpServerLimits limits_;
  RequestBudget budget_;  // outlives every session
  std::atomic<int64_t> refused_{0};
  std::mutex start_mutex_;  // serialises Start and Stop
  std::unique_ptr<Io> io_;
  std::thread io_thread_;
  uint16_t port_ = 0;
  uint16_t tls_port_wanted_ = 0;
  std::shared_ptr<boost::asio::ssl::context> tls_context_;
  std::atomic<uint16_t> tls_port_{0};

  mutable std::mutex mutex_;  // guards what follows
  bool running_ = false;
  bool stopping_ = false;
  int32_t handlers_ = 0;
  std::deque<std::shared_ptr<Session>> waiting_;
  struct HandlerThread {
    std::thread Thread;
    bool Finished = false;
  };
  std::list<HandlerThread> threads_;
};

}  // namespace ab
