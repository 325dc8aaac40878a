/*
 * Wraps Beast's basic_parser in Impl, which holds the limits, a budget lease and the request being
 * filled. Feed gives the caller's bytes straight to the parser while nothing is pending; bytes the
 * parser leaves untaken go into pending, and later input is appended there and parsed again. Every
 * buffer growth goes through Reserve, which charges the lease before allocating. Once state leaves
 * kNeedMore it no longer changes and Feed returns it as it is. FinishInput decides between
 * complete and truncated.
 */
#include "web/request_parser.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ab {

namespace http = boost::beast::http;
using boost::system::error_code;
using Result = RequestParser::Result;

struct RequestParser::Impl final : http::basic_parser<true> {
  Impl(RequestLimits l, RequestBudget* budget) : limits(l), lease(budget) {
    // Beast's header limit is 32-bit, so a larger HeaderLimit saturates. Parse checks its own
    // limit, which also covers chunk lines and trailers.
    header_limit(static_cast<uint32_t>(
        std::min<size_t>(limits.HeaderLimit, std::numeric_limits<uint32_t>::max())));
    body_limit(limits.BodyLimit);
    // eager lets one put call run on into as much of the body as it has bytes for.
    eager(true);
  }

  RequestLimits limits;
  BudgetLease lease;
  Result state = Result::kNeedMore;
  // The refusal status stays 0 until Refuse sets it.
  int refusal = 0;

  bool header_done = false;
  bool until_close = false;  // a POST without length: the body lasts until the client closes
  bool out_of_budget = false;
  http::verb method = http::verb::unknown;
  bool host_seen = false, auth_seen = false, expect_seen = false;
  bool expect_continue = false;
  std::string authorization;
  AuthKind auth = AuthKind::kNone;
  HttpRequest request;

  // Unparsed bytes: an unfinished line, header or trailer. Never more than twice HeaderLimit.
  std::string pending;
  // charged counts the capacity already bought from the lease, not the bytes in use.
  size_t pending_charged = 0;
  size_t body_charged = 0;
  size_t body_ceiling = 0;
  uint64_t consumed = 0;    // bytes the parser took
  uint64_t body_bytes = 0;  // of which body

  uint64_t NonBody() const { return consumed - body_bytes; }

  Result Refuse(int status) {
    state = Result::kRefused;
    refusal = status;
    // Swapping with empty strings frees the buffers, but their bytes stay charged to the lease
    // until the parser is destroyed.
    std::string().swap(pending);
    std::string().swap(request.Body);
    return state;
  }

  // Grows s to hold `needed` bytes, taking the growth from the budget first. The fresh
  // allocation is sized exactly, so what is charged is what is held.
  bool Reserve(std::string& s, size_t& charged, size_t needed, size_t ceiling) {
    if (needed <= charged) return true;
    // Capacity at least doubles, with a floor of 256, capped by ceiling but never below needed.
    // With charged 0 and needed 10 under a 4096 ceiling, the target is 256. With charged 256 and
    // needed 300, it is 512.
    size_t target = std::max(needed, std::min(std::max<size_t>(2 * charged, 256), ceiling));
    if (!lease.Grow(target - charged)) return false;
    std::string fresh;
    fresh.reserve(target);
    fresh.append(s);
    s.swap(fresh);
    charged = target;
    return true;
  }

  bool AppendBody(std::string_view bytes) {
    std::string& body = request.Body;
    // A failure here is only a budget failure. out_of_budget records it so that Parse answers 503,
    // not the 413 implied by the error on_body_impl sets.
    if (!Reserve(body, body_charged, body.size() + bytes.size(), body_ceiling)) {
      out_of_budget = true;
      return false;
    }
    body.append(bytes);
    body_bytes += bytes.size();
    return true;
  }

  // Bytes after the header of a POST without length, up to the body limit.
  Result AppendUntilClose(std::string_view bytes) {
    if (bytes.empty()) return state;
    // Beast no longer sees these bytes, so the body limit is checked here.
    if (request.Body.size() + bytes.size() > limits.BodyLimit) return Refuse(413);
    if (!AppendBody(bytes)) return Refuse(503);
    return state;
  }

  // One pass of the parser over bytes; returns how many it took.
  size_t Parse(std::string_view bytes) {
    error_code ec;
    size_t n = put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
    consumed += n;
    // This is tested before ec, because a budget failure shows up in ec as body_limit.
    if (out_of_budget) {
      Refuse(503);
      return n;
    }
    // Framing counts even when it arrived in one piece with the rest of the request.
    if (NonBody() > limits.HeaderLimit) {
      Refuse(431);
      return n;
    }
    if (ec == http::error::need_more) return n;
    if (ec == http::error::header_limit) {
      Refuse(431);
    } else if (ec == http::error::body_limit) {
      Refuse(413);
    } else if (ec) {
      Refuse(400);
    } else if (is_done()) {
      // Beast finishes a request without length or chunking at its header. For a POST, the bytes
      // that follow are then taken as the body until the client closes.
      if (method == http::verb::post && !content_length() && !chunked()) {
        until_close = true;
        body_ceiling = limits.BodyLimit;
      } else {
        state = Result::kComplete;
      }
    }
    return n;
  }

  // Once the chunk parser has seen the last chunk's size line it asserts that its next call
  // brings at least five bytes; "0\r\n" and one more byte would break that, so it waits.
  bool LastChunkLineAndOneByte(std::string_view unparsed) const {
    return unparsed.size() == 4 && unparsed.substr(0, 3) == "0\r\n" && is_header_done() &&
           chunked();
  }

  Result Feed(std::string_view bytes) {
    while (state == Result::kNeedMore && !bytes.empty()) {
      if (until_close) return AppendUntilClose(bytes);
      if (pending.empty()) {
        // Straight from the caller's bytes: body bytes are never copied twice.
        size_t n = Parse(bytes);
        bytes.remove_prefix(n);
        if (state != Result::kNeedMore || until_close || bytes.empty()) continue;
        // The limit is checked before the leftover is copied, so pending never holds more than the
        // header allowance.
        if (NonBody() + bytes.size() > limits.HeaderLimit) return Refuse(431);
        if (!Reserve(pending, pending_charged, bytes.size(), 2 * limits.HeaderLimit)) {
          return Refuse(503);
        }
        pending.assign(bytes);
        return state;
      }
      // Each pass adds at most HeaderLimit to a pending that the check below keeps within
      // HeaderLimit, so pending stays within its 2 * HeaderLimit ceiling.
      size_t take = std::min(bytes.size(), limits.HeaderLimit);
      if (!Reserve(pending, pending_charged, pending.size() + take, 2 * limits.HeaderLimit)) {
        return Refuse(503);
      }
      pending.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      // Without more bytes the loop ends and the four bytes wait in pending for the next Feed.
      if (LastChunkLineAndOneByte(pending)) continue;
      size_t n = Parse(pending);
      if (state != Result::kNeedMore) break;
      pending.erase(0, n);
      // Whatever the parser left after the header of a length-less POST is already body.
      if (until_close) {
        std::string rest;
        rest.swap(pending);
        if (AppendUntilClose(rest) != Result::kNeedMore) break;
        continue;
      }
      if (NonBody() + pending.size() > limits.HeaderLimit) return Refuse(431);
    }
    return state;
  }

  Result FinishInput() {
    if (state != Result::kNeedMore) return state;
    // Only a length-less POST is whole when the client closes; anything else unfinished is
    // truncated.
    state = until_close ? Result::kComplete : Result::kTruncated;
    return state;
  }

  // basic_parser callbacks.
  void on_request_impl(http::verb v, boost::beast::string_view method_text,
                       boost::beast::string_view target, int, error_code&) override {
    method = v;
    request.Method.assign(method_text.data(), method_text.size());
    // Path is percent-decoded, while Query keeps the raw text after the first '?'.
    request.Path = PathOfTarget(std::string_view(target.data(), target.size()));
    if (size_t q = target.find('?'); q != boost::beast::string_view::npos)
      request.Query.assign(target.data() + q + 1, target.size() - q - 1);
  }

  // Repeated lines of a list-valued field make one list.
  static void AddToList(std::optional<std::string>& list, boost::beast::string_view value) {
    if (list) {
      list->append(", ");
    } else {
      list.emplace();
    }
    list->append(value.data(), value.size());
  }

  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}

  void on_field_impl(http::field f, boost::beast::string_view, boost::beast::string_view value,
                     error_code&) override {
    if (header_done) return;  // trailer fields mean nothing here
    // The first of repeated fields counts.
    if (f == http::field::host && !host_seen) {
      host_seen = true;
      request.Host.assign(value.data(), value.size());
    } else if (f == http::field::authorization && !auth_seen) {
      auth_seen = true;
      authorization.assign(value.data(), value.size());
    } else if (f == http::field::if_none_match) {
      AddToList(request.IfNoneMatch, value);
    } else if (f == http::field::accept_encoding) {
      AddToList(request.AcceptEncoding, value);
    } else if (f == http::field::expect && !expect_seen) {
      expect_seen = true;
      // Expect is compared without regard to letter case, and only the first Expect field counts.
      expect_continue = boost::beast::iequals(value, "100-continue");
    }
  }

  void on_header_impl(error_code&) override {
    header_done = true;
    Credentials c = ParseAuthorization(authorization);
    auth = c.Kind;
    request.UserName = std::move(c.UserName);
    request.Password = std::move(c.Password);
    // The raw header value is dropped once parsed, keeping only the decoded credentials.
    std::string().swap(authorization);
  }

  void on_body_init_impl(const boost::optional<uint64_t>& length, error_code&) override {
    body_ceiling = limits.BodyLimit;
    // A smaller Content-Length lowers the ceiling, so Reserve never buys more than the announced
    // body. With a length of 100, the first growth is max(needed, min(256, 100)).
    if (length && *length < body_ceiling) body_ceiling = static_cast<size_t>(*length);
  }

  size_t on_body_impl(boost::beast::string_view body, error_code& ec) override {
    if (!AppendBody(std::string_view(body.data(), body.size()))) {
      // body_limit stops the parser; Parse then sees out_of_budget and refuses with 503.
      ec = http::error::body_limit;
      return 0;
    }
    return body.size();
  }

  void on_chunk_header_impl(uint64_t, boost::beast::string_view, error_code&) override {}

  size_t on_chunk_body_impl(uint64_t, boost::beast::string_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }

  void on_finish_impl(error_code&) override {}
};

RequestParser::RequestParser(RequestLimits limits, RequestBudget* budget)
    : impl_(std::make_unique<Impl>(limits, budget)) {}

RequestParser::~RequestParser() = default;

Result RequestParser::Feed(std::string_view bytes) { return impl_->Feed(bytes); }
Result RequestParser::FinishInput() { return impl_->FinishInput(); }
Result RequestParser::State() const { return impl_->state; }
bool RequestParser::HeaderDone() const { return impl_->header_done; }
AuthKind RequestParser::Authorization() const { return impl_->auth; }

bool RequestParser::HandledMethod() const {
  auto m = impl_->method;
  return m == http::verb::get || m == http::verb::post || m == http::verb::head;
}

bool RequestParser::Head() const { return impl_->method == http::verb::head; }

bool RequestParser::WantsContinue() const {
  // This is false after completion or refusal, so no 100 Continue follows a finished request.
  return impl_->header_done && impl_->expect_continue && impl_->state == Result::kNeedMore;
}

HttpRequest& RequestParser::Request() { return impl_->request; }
int RequestParser::RefusalStatus() const { return impl_->refusal; }
size_t RequestParser::Held() const { return impl_->lease.Held(); }

}  // namespace ab
