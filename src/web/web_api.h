#pragma once
// The HTTP API: the request handler with its dispatch on the path, the credentials check of the
// SPI branch, the counters and the daily-log lines, plus the server that runs it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "web/events_resource.h"
#include "web/http_message.h"
#include "web/http_server.h"
#include "web/link_signal.h"
#include "web/picture_resource.h"
#include "web/request_text.h"
#include "web/web_context.h"

namespace ab {

class WebApi {
 public:
  // The context must outlive the API.
  explicit WebApi(WebContext& ctx, HttpServerLimits limits = {});
  ~WebApi();
  WebApi(const WebApi&) = delete;
  WebApi& operator=(const WebApi&) = delete;

  // Every request with method GET, POST or HEAD. Throws for a failing resource (the server
  // turns that into 500 with the message).
  HttpAnswer HandleRequest(const HttpRequest& request);

  // Started and stopped by the status tick. Stop also ends handlers waiting for the link.
  bool Start(uint16_t port, const std::string& address = "0.0.0.0");
  void Stop();
  bool Running() const { return server_.Running(); }
  uint16_t Port() const { return server_.Port(); }
  // HTTPS beside the plain port, from the next Start on (see HttpServer::SetTls).
  void SetTls(uint16_t port, std::shared_ptr<boost::asio::ssl::context> context) {
    server_.SetTls(port, std::move(context));
  }
  bool TlsWanted() const { return server_.TlsWanted(); }
  uint16_t TlsPort() const { return server_.TlsPort(); }
  // Connections open now and requests refused by a limit, for the operators' figures.
  int32_t OpenConnections() const { return server_.OpenConnections(); }
  int32_t ActiveHandlers() const { return server_.ActiveHandlers(); }
  int64_t RefusedRequests() const { return server_.Refused(); }

  // The controller calls this whenever the link stores a package in a cursor or completes a
  // file, to wake handlers waiting for either.
  void NotifyLinkChanged() { signal_.Notify(); }
  LinkSignal& Signal() { return signal_; }

 private:
  void CountBgRequest();
  // The handler with the operators' request figures around it.
  HttpAnswer Counted(const HttpRequest& request);
  HttpAnswer ServeSpiBranch(const HttpRequest& request);

  // Digests of the configured credentials, taken once the settings are fixed (first /spi
  // request), so a request's comparison costs the same whatever their lengths.
  struct Secrets {
    std::optional<Sha256Digest> User, Password;
  };
  const Secrets& ExpectedCredentials();

  WebContext& ctx_;
  std::once_flag secrets_once_;
  Secrets secrets_;
  LinkSignal signal_;
  PictureResource pictures_;
  EventsNotices events_notices_;
  HttpServer server_;
};

}  // namespace ab
