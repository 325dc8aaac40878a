#pragma once
// The operators' pages: GET /healthz and GET /metrics (Prometheus text format). Pure: a request
// and a snapshot of the program's state in, an answer out, so they are tested without sockets.

#include <cstdint>
#include <string>
#include <vector>

#include "util/metrics.h"
#include "web/http_message.h"

namespace ab {

// What the pages show that is state rather than a counter, read at the moment of the request.
struct AdminSnapshot {
  bool Registered = false;
  bool TablesReady = false;
  bool AccessDenied = false;
  int32_t LoadPercent = 100;
  struct Table {
    std::string Name;
    int64_t Rows = 0;
  };
  std::vector<Table> Tables;
  int64_t QueueCount = 0;     // event queue "bg": entries the server holds
  int64_t QueuePosition = 0;  // and the position the consumer has confirmed
  int64_t HttpOpenConnections = 0;
  int64_t HttpRefused = 0;
  int64_t OutboxPending = 0;
  std::string Version;
  std::string BuildId;
};

// Gives the snapshot; called on the admin listener's threads, so it must be thread-safe.
class AdminSource {
 public:
  virtual ~AdminSource() = default;
  // full false: only the link's state (no lock is taken, so health answers even while a long
  // table load holds the controller's Lock).
  virtual AdminSnapshot Snapshot(bool full) = 0;
};

// Empty when healthy (registered and every table loaded); otherwise one line saying why not.
std::string HealthProblem(const AdminSnapshot& s, int64_t last_disconnection_code);

// The exposition text: every metric under the prefix "alarm_bridge_", in base units.
std::string RenderMetrics(const AdminSnapshot& s, const Metrics& m);

// GET /healthz, GET /metrics; 405 for any other method, 404 for any other path.
HttpAnswer ServeAdmin(const HttpRequest& request, AdminSource& source, const Metrics& metrics);

}  // namespace ab
