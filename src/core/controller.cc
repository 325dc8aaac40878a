#include "core/controller.h"

#include <algorithm>

#include "core/descriptor_limit.h"
#include "core/link_adapter.h"
#include "link/udp_socket.h"
#include "util/codepage.h"
#include "util/metrics.h"
#include "util/thread_annotations.h"
#include "web/base_client_table.h"
#include "web/tls_context.h"

namespace ab {

// The HTTP server as the status tick drives it.
// The tick and, once the tables are in, the link thread both start it: one at a time, and
// never again after Close.
class Controller::HttpPort final : public HttpServerPort {
 public:
  // tls_unbound reports a TLS port that could not be bound while the plain one was.
  HttpPort(WebApi& api, uint16_t port, std::function<void(uint16_t)> tls_unbound)
      : api_(api), port_(port), tls_unbound_(std::move(tls_unbound)) {}
  bool Start() override {
    MutexLock guard(mutex_);
    if (closed_ || !api_.Start(port_)) return false;
    if (api_.TlsWanted() && api_.TlsPort() == 0 && tls_unbound_) tls_unbound_(api_.Port());
    return true;
  }
  void Stop() override {
    MutexLock guard(mutex_);
    api_.Stop();
  }
  bool IsRunning() const override { return api_.Running(); }
  void Close() {
    MutexLock guard(mutex_);
    closed_ = true;
  }

 private:
  WebApi& api_;
  uint16_t port_;
  std::function<void(uint16_t)> tls_unbound_;
  Mutex mutex_;
  bool closed_ AB_GUARDED_BY(mutex_) = false;
};

// Table readers for the HTTP resources; positions are shared, so only used under Lock. The
// tables are registered before this is made and live until shutdown.
class Controller::TableViews {
 public:
  explicit TableViews(ControllerTables& t) AB_NO_THREAD_SAFETY_ANALYSIS
      : objects_table_(*t.Tables[static_cast<size_t>(t.ObjectTableIndex)]),
        persons_table_(*t.Tables[static_cast<size_t>(t.PersonTableIndex)]),
        links_table_(*t.Tables[static_cast<size_t>(t.PersonLinkTableIndex)]),
        pictures_table_(*t.Tables[static_cast<size_t>(t.MapTableIndex)]),
        objects_(objects_table_),
        persons_(persons_table_),
        pictures_(pictures_table_) {}

  WebTableSet Set(ControllerTables& t) AB_REQUIRES(t.Lock) {
    return WebTableSet{&objects_,         &persons_,        &pictures_,
                       t.MinObjectRecord, &t.ObjectPersons, &t.ObjectPictures};
  }

  std::optional<SourceKey> Key(ControllerTables& t) AB_REQUIRES(t.Lock) {
    // Views read by view row must hold exactly Count rows, or a read may fall outside them.
    if (!Settled(objects_table_) || !Settled(pictures_table_)) return std::nullopt;
    return SourceKey{objects_table_.ChangeCount(), persons_table_.ChangeCount(),
                     links_table_.ChangeCount(), pictures_table_.ChangeCount(), t.ListsVersion};
  }

 private:
  static bool Settled(const TBaseClient& table) {
    return table.Count() >= 0 && static_cast<size_t>(table.Count()) == table.View().size();
  }

  TBaseClient& objects_table_;
  TBaseClient& persons_table_;
  TBaseClient& links_table_;
  TBaseClient& pictures_table_;
  BaseClientTable objects_;
  BaseClientTable persons_;
  BaseClientTable pictures_;
};

Controller::Controller(ControllerOptions options)
    : options_(std::move(options)),
      clock_(*options_.clock),
      tables_(options_.WorkDir),
      display_(clock_),
      daily_log_(options_.WorkDir, clock_) {}

Controller::~Controller() { Shutdown(); }

void Controller::Start() {
  if (created_) return;
  created_ = true;
  // The tick counter runs at a known rate (nanoseconds); no calibration sleep is needed.
  std::vector<std::string> messages;
  settings_ = LoadSettings(options_.WorkDir / "setup.ini", messages);
  for (const auto& m : messages) display_.AddStatusLine(m);

  web_settings_.PublicAddress = settings_.PublicAddress();
  web_settings_.CompanyName = settings_.CompanyName;
  web_settings_.CompanyPhone = settings_.CompanyPhone;
  web_settings_.CompanyAddress = settings_.CompanyAddress;
  web_settings_.HttpUserName = settings_.HttpUserName;
  web_settings_.HttpPassword = settings_.HttpPassword;
  web_settings_.WorkDir = options_.WorkDir;
  web_settings_.SpiNamespace = settings_.SpiNamespace;
  web_settings_.EventsCodePage = settings_.EventsCodePage;

  tables_.RegisterTables();
  views_ = std::make_unique<TableViews>(tables_);
  AddQueue(queues_, "bg");
  counters_.BgRequests = 0;
  counters_.MesRequests = 0;

  std::unique_ptr<DatagramSocket> socket =
      options_.OpenSocket ? options_.OpenSocket() : OpenUdpSocket();
  link_ = std::make_unique<client_udp>(
      kClientTypeId, static_cast<uint16_t>(settings_.ServerPort & 0xFFFF), settings_.ServerAddress,
      std::move(socket), clock_, tables_.Lock, options_.WorkDir, options_.StartThreads);
  link_->UserName = kProgramName;
  link_->Password = Cp1251ToUtf8(settings_.Pud);
  link_->Version = options_.Version;
  link_->Queues = &queues_;
  link_->OnLoop = options_.OnLinkLoop;
  link_port_ = std::make_unique<ClientLinkPort>(*link_);

  web_ = std::make_unique<WebApi>(*this, HttpLimits());
  sync_ = std::make_unique<LinkSync>(
      link_->Session(), &tables_.Tables, tables_.Lock,
      [this](const std::string& table) { tables_.TableRefreshed(table); });
  sync_->OnLinkChanged = [this] { web_->NotifyLinkChanged(); };
  link_->Sync = sync_.get();
  ConfigureTls();
  http_port_ = std::make_unique<HttpPort>(
      *web_, static_cast<uint16_t>(settings_.HttpPort), [this](uint16_t) {
        display_.PostStatusLine(Utf8ToCp1251("HTTPS: порт " + std::to_string(settings_.TlsPort) +
                                             " занят, HTTPS не работает"));
      });
  // The port objects live until the link thread has stopped.
  sync_->OnTablesReady = [this] { StartServerIfReady(*link_port_, *http_port_); };
  ticker_ =
      std::make_unique<StatusTicker>(*link_port_, *http_port_, display_, counters_, tables_.Lock,
                                     *queues_[0], clock_, settings_.BGOn, settings_.MESOn);

  StartAdmin();
  link_->SetEnabled(true);
  if (options_.StartThreads) link_->Start();
}

void Controller::StartAdmin() {
  if (settings_.AdminPort <= 0) return;
  admin_view_ = std::make_unique<AdminView>(*link_, *sync_, tables_, *queues_[0], *web_,
                                            options_.Version, options_.BuildId);
  admin_server_ = std::make_unique<AdminServer>(*admin_view_, GlobalMetrics());
  const std::string where = settings_.AdminAddress + ":" + std::to_string(settings_.AdminPort);
  if (admin_server_->Start(static_cast<uint16_t>(settings_.AdminPort), settings_.AdminAddress)) {
    display_.AddStatusLine(Utf8ToCp1251("Служебный порт " + where + " открыт"));
  } else {
    // The service runs on without it; the operator learns why the scrape fails.
    display_.AddStatusLine(Utf8ToCp1251("Служебный порт " + where + " не открыт"));
    admin_server_.reset();
  }
}

void Controller::ConfigureTls() {
  if (settings_.TlsPort <= 0) return;
  // Relative names are taken from the working folder, where setup.ini is.
  auto path = [this](const std::string& name) {
    return name.empty() ? std::filesystem::path() : options_.WorkDir / Cp1251ToUtf8(name);
  };
  std::string error;
  auto context = LoadTlsContext(path(settings_.TlsCertificate), path(settings_.TlsKey), error);
  const std::string port = std::to_string(settings_.TlsPort);
  if (!context) {
    // The plain port serves on; the operator learns why HTTPS does not.
    display_.AddStatusLine(Utf8ToCp1251("HTTPS: порт " + port + " не открыт: " + error));
    return;
  }
  web_->SetTls(static_cast<uint16_t>(settings_.TlsPort), std::move(context));
  display_.AddStatusLine(Utf8ToCp1251("HTTPS: порт " + port));
}

HttpServerLimits Controller::HttpLimits() {
  HttpServerLimits limits;
  const uint64_t descriptors = RaiseDescriptorLimit();
  const int32_t wanted = limits.MaxOpenConnections;
  limits.MaxOpenConnections = HttpConnectionCap(descriptors, wanted);
  if (limits.MaxOpenConnections < wanted) {
    display_.AddStatusLine(
        Utf8ToCp1251("HTTP: не более " + std::to_string(limits.MaxOpenConnections) +
                     " соединений, лимит открытых файлов " + std::to_string(descriptors)));
  }
  limits.MaxConnectionsPerAddress =
      std::min(settings_.MaxConnectionsPerAddress, limits.MaxOpenConnections);
  limits.RequestBufferBudget = static_cast<size_t>(settings_.RequestBufferBudget);
  return limits;
}

void Controller::Shutdown() {
  if (!created_ || closed_) return;
  closed_ = true;
  // The front end has stopped its timers already; from here no tick runs.
  ticker_.reset();
  admin_server_.reset();  // it reads the link and the tables
  admin_view_.reset();
  if (http_port_) http_port_->Close();  // the link thread may not start it from here on
  if (web_) web_->Stop();
  if (link_) {
    link_->SetEnabled(false);
    link_->Stop();
  }
  http_port_.reset();
  web_.reset();
  link_port_.reset();
  link_.reset();
  sync_.reset();
  views_.reset();
  {
    ControllerLockGuard guard(tables_.Lock);
    tables_.Tables.clear();
  }
  queues_.clear();
}

void Controller::StatusTick() {
  if (ticker_) ticker_->StatusTick();
}

void Controller::InfoTick() {
  if (ticker_) ticker_->InfoTick();
}

void Controller::LockController() AB_NO_THREAD_SAFETY_ANALYSIS { tables_.Lock.lock(); }
void Controller::UnlockController() AB_NO_THREAD_SAFETY_ANALYSIS { tables_.Lock.unlock(); }

TFQueueC& Controller::BgQueue() { return *queues_[0]; }

WebTableSet Controller::Tables() AB_NO_THREAD_SAFETY_ANALYSIS {
  // The web side holds Lock through LockController, which the analysis cannot follow.
  return views_->Set(tables_);
}

std::optional<SourceKey> Controller::TablesKey() AB_NO_THREAD_SAFETY_ANALYSIS {
  return views_->Key(tables_);
}

void Controller::WriteDailyLog(std::string_view text) { daily_log_.WriteDailyLog(text); }

bool Controller::PushOutQueue(std::string_view command) {
  return link_ && link_->OutQueue.Push(command);
}

void Controller::PollNow() {
  if (link_) link_->RequestKeepalive();
}

void Controller::SetAwaitedFile(const std::string& name) {
  if (!sync_) return;
  sync_->SetAwaitedFile(name);
  sync_->FileArrived = false;
}

bool Controller::FileArrived() { return sync_ && sync_->FileArrived.load(); }

void Controller::AddStatusLine(std::string_view text) {
  display_.PostStatusLine(std::string(text));
}

}  // namespace ab
