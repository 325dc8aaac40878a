#pragma once
// The operators' listener: /healthz and /metrics on an address and port of its own, separate
// from the consumers' server and up whether or not the link is. Bounded harder than the
// consumers' side: a handful of connections, small requests, short deadlines.

#include <cstdint>
#include <string>

#include "web/admin_resource.h"
#include "web/http_server.h"

namespace ab {

class AdminServer {
 public:
  static HttpServerLimits Limits();

  // source and metrics must outlive the server.
  AdminServer(AdminSource& source, const Metrics& metrics);
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // False when the address cannot be bound.
  bool Start(uint16_t port, const std::string& address);
  void Stop();
  uint16_t Port() const { return server_.Port(); }

 private:
  AdminSource& source_;
  const Metrics& metrics_;
  HttpServer server_;
};

}  // namespace ab
