/*
 * Builds the admin listener's snapshot: link figures come from atomics without a lock; a full
 * snapshot also takes table row counts and the event cursor under the controller's Lock, then HTTP
 * and outbox figures after releasing it.
 */
#include "core/admin_view.h"

#include "util/outbox_store.h"

namespace ab {

AdminView::AdminView(client_udp& link, LinkSync& sync, ControllerTables& tables, TFQueueC& bg,
                     WebApi& web, std::string version, std::string build_id)
    : link_(link),
      sync_(sync),
      tables_(tables),
      bg_(bg),
      web_(web),
      version_(std::move(version)),
      build_id_(std::move(build_id)) {}

AdminSnapshot AdminView::Snapshot(bool full) {
  AdminSnapshot s;
  s.Registered = link_.Registered.load();
  s.TablesReady = link_.TablesReady.load();
  s.AccessDenied = link_.AccessDenied.load();
  s.LoadPercent = link_.LoadPercent.load();
  s.Version = version_;
  s.BuildId = build_id_;
  // A short snapshot ends here and never takes Lock.
  if (!full) return s;
  {
    ControllerLockGuard guard(tables_.Lock);
    for (const auto& t : tables_.Tables) {
      // Null table slots are skipped, not listed.
      if (t) s.Tables.push_back({t->NameTable, t->Count()});
    }
    s.QueueCount = bg_.Count;
    s.QueuePosition = bg_.Position;
  }
  s.HttpOpenConnections = web_.OpenConnections();
  s.HttpRefused = web_.RefusedRequests();
  OutboxStore* outbox = sync_.Outbox().Outbox();
  // With no outbox store, pending reads as 0.
  s.OutboxPending = outbox != nullptr ? outbox->Pending() : 0;
  return s;
}

}  // namespace ab
