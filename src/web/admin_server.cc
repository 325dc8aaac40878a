#include "web/admin_server.h"

namespace ab {

HttpServerLimits AdminServer::Limits() {
  HttpServerLimits l;
  l.HeaderLimit = 4 * 1024;
  l.BodyLimit = 0;  // GET only: any body is refused
  l.RequestDeadline = std::chrono::milliseconds(5000);
  l.MaxConnections = 2;
  l.MaxOpenConnections = 8;
  l.MaxConnectionsPerAddress = 8;  // scrapers come from few addresses, often the same one
  l.RequestBufferBudget = 64 * 1024;
  l.PassEveryMethod = true;  // so that anything but GET gets its 405
  return l;
}

AdminServer::AdminServer(AdminSource& source, const Metrics& metrics)
    : source_(source),
      metrics_(metrics),
      server_([this](const HttpRequest& r) { return ServeAdmin(r, source_, metrics_); },
              Limits()) {}

AdminServer::~AdminServer() { Stop(); }

bool AdminServer::Start(uint16_t port, const std::string& address) {
  return server_.Start(port, address);
}

void AdminServer::Stop() { server_.Stop(); }

}  // namespace ab
