/*
 * Builds the two operator answers from an AdminSnapshot and the Metrics counters. HealthProblem
 * turns the snapshot's link state into an empty string or a one-line reason. RenderMetrics writes
 * each gauge and counter as Prometheus exposition text through the local Writer. ServeAdmin routes
 * a GET request to one of the two. Writer remembers the family last opened, so each Sample call
 * must follow the Family call it belongs to. /healthz asks the source for a partial snapshot, and
 * /metrics asks for a full one.
 */
#include "web/admin_resource.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace ab {
namespace {

// Prepended to every family name by Writer::Family, so "link_registered" is exposed as
// alarm_bridge_link_registered.
constexpr char kPrefix[] = "alarm_bridge_";
// Codes the link reports; listed even at zero so that rate() works from the first scrape.
constexpr int kKnownCodes[] = {1, 2, 3, 4, 5, 7, 9, 12};

// Label values: backslash, double quote and line feed escaped as the format requires.
std::string LabelValue(const std::string& v) {
  // Escapes byte by byte; every other byte, including non-ASCII ones, is copied unchanged.
  // Example: a table named a"b becomes a\"b between the label's quotes.
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Accumulates the exposition text in text_; name_ holds the family last opened by Family, and each
// Sample writes under that name.
class Writer {
 public:
  void Family(const char* name, const char* type, const char* help) {
    name_ = std::string(kPrefix) + name;
    text_ += "# HELP " + name_ + " " + help + "\n# TYPE " + name_ + " " + type + "\n";
  }
  void Sample(const std::string& value,
              std::initializer_list<std::pair<const char*, std::string>> labels = {}) {
    text_ += name_;
    // Without labels the line is just "name value"; with {{"code","4"}} it becomes name{code="4"}
    // value, and several labels are joined by commas.
    if (labels.size() != 0) {
      text_ += '{';
      bool first = true;
      for (const auto& [k, v] : labels) {
        if (!first) text_ += ',';
        first = false;
        text_ += k;
        text_ += "=\"" + LabelValue(v) + "\"";
      }
      text_ += '}';
    }
    text_ += ' ' + value + '\n';
  }
  void One(const char* name, const char* type, const char* help, const std::string& value) {
    Family(name, type, help);
    Sample(value);
  }
  // Moves the accumulated text out, so it is called once, at the end of RenderMetrics.
  std::string Take() { return std::move(text_); }

 private:
  std::string name_;
  std::string text_;
};

std::string Num(int64_t v) { return std::to_string(v); }
std::string Num(uint64_t v) { return std::to_string(v); }
// Flags are exposed as 1 or 0 because a sample value must be numeric.
std::string Num(bool v) { return v ? "1" : "0"; }
std::string Fixed(double v) {
  char buf[64];
  // Always three decimals: a LoadPercent of 37 gives 0.370, and an RtoMs of 250 gives 0.250.
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

HttpAnswer Text(int status, std::string body, const char* type = "text/plain; charset=utf-8") {
  HttpAnswer a;
  a.Status = status;
  a.ContentType = type;
  a.Body = std::move(body);
  return a;
}

}  // namespace

std::string HealthProblem(const AdminSnapshot& s, int64_t last_code) {
  // Checked in order: fully ready is healthy, then a refusal outranks load progress. Example:
  // registered, tables not ready, LoadPercent 40 gives "loading tables (40%)".
  if (s.Registered && s.TablesReady) return "";
  if (s.AccessDenied) return "access denied by the message server";
  if (s.Registered) return "loading tables (" + std::to_string(s.LoadPercent) + "%)";
  std::string why = "not registered with the message server";
  // A code of 0 means no disconnection yet, so it is left out of the reason.
  if (last_code > 0) why += "; last disconnection code " + std::to_string(last_code);
  return why;
}

std::string RenderMetrics(const AdminSnapshot& s, const Metrics& m) {
  Writer w;
  w.Family("build_info", "gauge", "Version and build id of the running program.");
  // The info-metric form: a constant sample of 1, with the version and build id carried as labels.
  w.Sample("1", {{"version", s.Version}, {"build_id", s.BuildId}});

  w.One("link_registered", "gauge", "1 while registered with the message server.",
        Num(s.Registered));
  w.One("link_tables_ready", "gauge", "1 while registered with every table loaded.",
        Num(s.TablesReady));
  w.One("link_access_denied", "gauge", "1 when the server refused the last registration.",
        Num(s.AccessDenied));
  w.One("link_load_progress_ratio", "gauge", "Progress of the file being received, 0 to 1.",
        Fixed(s.LoadPercent / 100.0));
  w.One("link_registration_attempts_total", "counter", "Registrations sent to the server.",
        Num(m.RegistrationsSent.Value()));
  w.One("link_registrations_total", "counter", "Registrations the server accepted.",
        Num(m.RegistrationsAccepted.Value()));
  w.One("link_registrations_refused_total", "counter", "Registrations the server refused.",
        Num(m.RegistrationsRefused.Value()));

  w.Family("link_disconnections_total", "counter", "Losses of the link, by disconnection code.");
  // Codes run from 1 up to kDisconnectionCodes exclusive, so code 0 is never emitted. A listed
  // code always gets a sample; any other code only once it is non-zero. Example: code 6 at 0 is
  // skipped, and code 6 at 3 writes code="6" 3.
  for (size_t code = 1; code < Metrics::kDisconnectionCodes; ++code) {
    bool known = false;
    for (int k : kKnownCodes) known |= static_cast<size_t>(k) == code;
    const uint64_t n = m.Disconnections[code].Value();
    if (known || n != 0) w.Sample(Num(n), {{"code", std::to_string(code)}});
  }
  w.One("link_last_disconnection_code", "gauge", "Code of the last disconnection, 0 before any.",
        Num(m.LastDisconnectionCode.Value()));

  w.One("link_sent_datagrams_total", "counter", "Datagrams sent to the server.",
        Num(m.DatagramsSent.Value()));
  w.One("link_sent_bytes_total", "counter", "Bytes of the datagrams sent to the server.",
        Num(m.BytesSent.Value()));
  w.One("link_received_datagrams_total", "counter", "Datagrams received from the server.",
        Num(m.DatagramsReceived.Value()));
  w.One("link_received_bytes_total", "counter",
        "Bytes of the datagrams received from the server.", Num(m.BytesReceived.Value()));
  w.One("link_resends_total", "counter", "Chunks sent again for want of an acknowledgement.",
        Num(m.Resends.Value()));
  w.One("link_rto_seconds", "gauge", "Retransmission timeout of the sending window.",
        Fixed(static_cast<double>(m.RtoMs.Value()) / 1000.0));
  w.One("link_window_chunks", "gauge", "Size of the sending window in chunks.",
        Num(m.WindowSize.Value()));

  w.Family("table_rows", "gauge", "Rows held per replicated table.");
  for (const auto& t : s.Tables) w.Sample(Num(t.Rows), {{"table", t.Name}});
  w.Family("table_last_load_timestamp_seconds", "gauge",
           "Unix time of the last completed load, per table.");
  // A load time recorded without a label is still written, with an empty table label.
  for (const auto& [labels, v] : m.TableLoadTime.Values()) {
    w.Sample(Num(v), {{"table", labels.empty() ? "" : labels[0]}});
  }

  w.One("event_queue_entries", "gauge", "Entries the server's event queue holds.",
        Num(s.QueueCount));
  w.One("event_queue_position", "gauge", "Position confirmed by the Safe City consumer.",
        Num(s.QueuePosition));
  w.One("events_handed_total", "counter", "Event entries answered to the Safe City consumer.",
        Num(m.EventsHanded.Value()));

  w.Family("consumer_requests_total", "counter", "Consumer requests by resource and status.");
  for (const auto& [labels, v] : m.ConsumerRequests.Values()) {
    // Only entries with exactly a resource and a status label are written, so each sample carries
    // both labels.
    if (labels.size() != 2) continue;
    w.Sample(Num(v), {{"resource", labels[0]}, {"status", labels[1]}});
  }
  w.One("http_connections_open", "gauge", "Consumer connections open now.",
        Num(s.HttpOpenConnections));
  w.One("http_connections_refused_total", "counter",
        "Consumer requests refused by a limit and their connection closed.", Num(s.HttpRefused));

  w.One("outbox_pending_messages", "gauge", "Messages in the outbox waiting for delivery.",
        Num(s.OutboxPending));
  w.One("log_write_failures_total", "counter", "Failed writes of the diagnostic log.",
        Num(m.LogWriteFailures.Value()));
  return w.Take();
}

HttpAnswer ServeAdmin(const HttpRequest& r, AdminSource& source, const Metrics& metrics) {
  // The method is checked before the path: POST /unknown gets 405, not 404.
  if (r.Method != "GET") return Text(405, "method not allowed\n");
  if (r.Path == "/healthz") {
    // Snapshot(false) reads only the link's state, so health still answers while a long table load
    // holds the controller's Lock.
    const std::string problem =
        HealthProblem(source.Snapshot(false), metrics.LastDisconnectionCode.Value());
    // Any non-empty reason answers 503, so a checker sees the program as unhealthy during a table
    // load.
    if (problem.empty()) return Text(200, "ok");
    return Text(503, problem);
  }
  if (r.Path == "/metrics") {
    // version=0.0.4 names the Prometheus text exposition format in the content type.
    return Text(200, RenderMetrics(source.Snapshot(true), metrics),
                "text/plain; version=0.0.4; charset=utf-8");
  }
  return Text(404, "not found\n");
}

}  // namespace ab
