#pragma once
// One HTTP/1.x request taken from the bytes of a connection, without a socket, with a bound on
// every byte it keeps:
// - everything that is not body (request line, header fields, chunk-size lines with their
//   extensions, the CRLF after each chunk, trailers) counts against HeaderLimit: beyond it the
//   request is refused with 431;
// - the body counts against BodyLimit (413), whether announced by Content-Length, chunked, or a
//   POST without either that lasts until the client closes its side;
// - every buffer is grown only after its bytes were taken from the shared budget (503 when the
//   budget has not got them), so nothing is allocated beyond it.
// Malformed input is refused with 400. The server and the fuzz target use it alike.
//
// Not thread-safe; one parser per connection. The request (with its body) lives as long as the
// parser, which gives its budget bytes back when destroyed.

#include <cstddef>
#include <memory>
#include <string_view>

#include "web/http_message.h"
#include "web/request_budget.h"
#include "web/request_text.h"

namespace ab {

struct RequestLimits {
  size_t HeaderLimit = 16 * 1024;
  size_t BodyLimit = 4 * 1024 * 1024;
};

class RequestParser {
 public:
  enum class Result {
    kNeedMore,   // give it more bytes
    kComplete,   // Request() is whole; later bytes are ignored
    kRefused,    // answer RefusalStatus() and close
    kTruncated,  // the client closed before the request was whole: no answer is owed
  };

  // The budget, when given, must outlive the parser.
  RequestParser(RequestLimits limits, RequestBudget* budget);
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // The next bytes the client sent, in order; any split is allowed.
  Result Feed(std::string_view bytes);
  // The client closed its sending side.
  Result FinishInput();
  Result State() const;

  // True once the request line and header fields are in; the accessors below need it.
  bool HeaderDone() const;
  AuthKind Authorization() const;
  bool HandledMethod() const;  // GET, POST or HEAD; others get the default empty answer
  bool Head() const;
  // "Expect: 100-continue" was asked and the body is still to come.
  bool WantsContinue() const;

  // Method, Path, Host, credentials and, once complete, Body. RemoteAddress is the caller's.
  HttpRequest& Request();
  // 400, 413, 431 or 503 after kRefused.
  int RefusalStatus() const;
  // Bytes taken from the budget (or that would have been, without one).
  size_t Held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ab
