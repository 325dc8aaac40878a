#pragma once
// The controller's state as the operators' listener reads it. Thread-safe: link figures are
// atomics, tables and the event cursor are read under the controller's Lock.

#include <string>

#include "core/controller_tables.h"
#include "link/client_udp.h"
#include "link/link_sync.h"
#include "util/queue.h"
#include "web/admin_resource.h"
#include "web/web_api.h"

namespace ab {

class AdminView final : public AdminSource {
 public:
  // Everything must outlive the view (the owner stops the listener before freeing them).
  AdminView(client_udp& link, LinkSync& sync, ControllerTables& tables, TFQueueC& bg,
            WebApi& web, std::string version, std::string build_id);

  AdminSnapshot Snapshot(bool full) override;

 private:
  client_udp& link_;
  LinkSync& sync_;
  ControllerTables& tables_;
  TFQueueC& bg_;
  WebApi& web_;
  std::string version_;
  std::string build_id_;
};

}  // namespace ab
