/*
 * Turns the server's named commands into actions on the owner's tables, queues and file transfers,
 * and drives the table load. HandleCommand finds the name in kCommands and passes the whole text
 * to its handler. Record messages go through ApplyRecord. Finished files come back from receiver_
 * into Deliver, which sends each one to the archive store, a table load, or the owner's
 * FileArrived flag. Periodic runs TableCycle, which requests one unloaded table at a time and
 * marks the tables ready once all are in, then reports changed tables and drives outbox_. Table
 * and queue fields are touched under the shared lock_, while awaited_file_ has a mutex of its own.
 */
#include "link/link_sync.h"

#include <exception>
#include <system_error>

#include "link/archive_store.h"
#include "link/record_message.h"
#include "link/safe_names.h"
#include "link/server_channel.h"
#include "link/sync_texts.h"
#include "util/file_names.h"
#include "util/func.h"
#include "util/json.h"
#include "util/metrics.h"
#include "util/number_text.h"

namespace ab {

// Compared in this order, exactly; the acceptance, the refusal and anything not listed are
// left to the link (the latter go to EventQueue).
const LinkSync::Command LinkSync::kCommands[] = {
    {"testex", &LinkSync::Testex},
    {"refreshtid", &LinkSync::Consume},
    {"newlk", &LinkSync::PassOn},
    {"netyesadddatadatabase", &LinkSync::PassOn},
    {"queuezag", &LinkSync::QueueInfo},
    {"getarchiveok", &LinkSync::ArchiveReady},
    {"historyfromfile", &LinkSync::HistoryReady},
    {"tablerawfromfile", &LinkSync::TableFileReady},
    {"filetoserverok", &LinkSync::Consume},
    {"refreshdatadatabase", &LinkSync::RowChangeText},
    {"sendfilenotfind", &LinkSync::PassOn},
    {"sendfile", &LinkSync::Announce},
    {"startrecivefileerror", &LinkSync::ReceiveError},
    {"startrecivefileerror2", &LinkSync::ReceiveError2},
    {"startrecivefile", &LinkSync::SendAccepted},
    {"filetoserver", &LinkSync::FileToServer},
    {"mobiltech", &LinkSync::MobilTech},
};

// receiver_ calls Deliver with a finished file's name and size, and Refused with a refused name;
// outbox_ lives under the link's base directory.
LinkSync::LinkSync(SessionPort& link, TBaseC* tables, Mutex& lock, TableRefreshedFn table_refreshed)
    : link_(link),
      tables_(tables),
      lock_(lock),
      table_refreshed_(std::move(table_refreshed)),
      receiver_(
          link, [this](const std::string& name, int32_t size) { Deliver(name, size); },
          [this](const std::string& name) { Refused(name); }),
      sender_(link),
      outbox_(link.BaseDir()) {
  // An unusable outbox is only logged, and construction goes on.
  if (!outbox_.Usable()) Log("outbox dd8 cannot be opened");
}

void LinkSync::Log(std::string line) { link_.LogLine(std::move(line)); }

// Kept under awaited_mutex_ rather than lock_, so AwaitedFile hands back a copy that Deliver and
// Refused compare without holding the table lock.
void LinkSync::SetAwaitedFile(std::string name) {
  std::lock_guard guard(awaited_mutex_);
  awaited_file_ = std::move(name);
}

std::string LinkSync::AwaitedFile() const {
  std::lock_guard guard(awaited_mutex_);
  return awaited_file_;
}

// Marking every table unloaded, unrequested and empty makes TableCycle request each of them again
// from the first one.
void LinkSync::OnAcceptance() {
  if (tables_ != nullptr) {
    for (auto& t : *tables_) {
      t->Loaded = false;
      t->RequestBuilt = false;
      t->Clear();
    }
  }
  // A repeated acceptance fetches every table anew; an old request must not block that.
  request_under_way_ = false;
  outbox_.Forget();
  // The link ended the transfer and emptied FileQueue; the file being sent goes with them.
  sender_.OnReset();
}

// Clearing LoadRequested lets TableCycle ask for every table that is not yet loaded again; false
// only when there is no table list.
bool LinkSync::StartTableLoad() {
  if (tables_ == nullptr) return false;
  MutexLock guard(lock_);
  for (auto& t : *tables_) {
    t->LoadRequested = false;
  }
  return true;
}

// Linear scan with exact comparison, so the first entry with that very name wins; false tells the
// caller the command is its own to handle.
bool LinkSync::HandleCommand(std::string_view name, const std::string& text) {
  for (const Command& c : kCommands) {
    if (c.Name == name) {
      (this->*c.Handle)(text);
      return true;
    }
  }
  return false;
}

void LinkSync::Consume(const std::string&) {}

void LinkSync::PassOn(const std::string& text) { link_.PassOn(text); }

// "queue" is walked element by element. Only the first queue with a matching name is updated, and
// elements naming no queue are skipped. OnLinkChanged fires whenever "queue" was present, even
// when Queues() is null.
void LinkSync::Testex(const std::string& text) {
  const std::string queue = JsonGetValue(text, "queue");
  const bool reported = !queue.empty();
  if (reported && link_.Queues() != nullptr) {
    MutexLock guard(lock_);
    JsonCursor walk(queue);
    for (std::string e = walk.NextElement(); !e.empty(); e = walk.NextElement()) {
      const std::string name = JsonGetValue(e, "name");
      for (auto& q : *link_.Queues()) {
        if (!q || q->Name != name) continue;
        const int32_t count = ParseInt32Or0(JsonGetValue(e, "count"));
        // The count only grows: with 5 stored, a report of 3 leaves 5 and a report of 8 stores 8;
        // datetime, by contrast, is always overwritten.
        if (count > q->Count) q->Count = count;
        q->DateTime = ParseInt32Or0(JsonGetValue(e, "datetime"));
        if (!JsonGetValue(e, "zap").empty()) {
          // With "zap" present, the whole element is kept as the package, and PackReady tells the
          // waiting handler to take it.
          q->Pack = e;
          q->InPack = ParseInt32Or0(JsonGetValue(e, "inpack"));
          q->PackReady = true;
        }
        break;
      }
    }
  }
  // Wakes the handlers waiting for a package.
  if (reported && OnLinkChanged) OnLinkChanged();
  const std::string messages = JsonGetValue(text, "messages");
  if (messages.empty()) return;
  const std::string file = JsonGetValue(messages, "filename");
  if (file.empty()) return;
  // Remembered so that Deliver can tell this file apart: it is removed on arrival and never sets
  // FileArrived.
  awaited_messages_ = file;
  link_.SendCommand(BuildMessagesGetFile(file, link_.Tid()));
  link_.Notify(kToSoobNotice);
}

// Unlike Testex, this overwrites count and position outright and drops any ready package; an
// unknown name changes nothing.
void LinkSync::QueueInfo(const std::string& text) {
  if (link_.Queues() == nullptr) return;
  const std::string name = JsonGetValue(text, "name");
  MutexLock guard(lock_);
  for (auto& q : *link_.Queues()) {
    if (!q || q->Name != name) continue;
    q->InfoReceived = true;
    q->RequestSent = true;
    q->Count = ParseInt32Or0(JsonGetValue(text, "count"));
    q->Position = ParseInt32Or0(JsonGetValue(text, "position"));
    q->PackReady = false;
    return;
  }
}

void LinkSync::ArchiveReady(const std::string& text) {
  const std::string file = JsonGetValue(text, "filename");
  // Only the file-name part is kept, because Deliver compares it with the bare name of the
  // received file.
  awaited_archive_ = FileNamePart(file);
  link_.OutQueue().Push(BuildArchiveGetFile(file));
}

void LinkSync::HistoryReady(const std::string& text) {
  link_.OutQueue().Push(BuildHistoryGetFile(JsonGetValue(text, "filename"), link_.Tid()));
}

void LinkSync::TableFileReady(const std::string& text) {
  const std::string name = JsonGetValue(text, "name");
  const std::string file = JsonGetValue(text, "filename");
  {
    MutexLock guard(lock_);
    // The matching table's ExpectedFile is what Deliver later uses to route the arriving file to
    // LoadTable; the request is pushed even when no table matches.
    if (TBaseClient* t = FindTable(name)) {
      t->ExpectedFile = FileNamePart(file);
      t->RawFile = true;
      t->Compressed = JsonGetValue(text, "zip") == "1";
      t->StructureOnly = JsonGetValue(text, "x") == "1";
    }
  }
  std::string logged;
  link_.OutQueue().Push(BuildTableGetFile(file, link_.Tid(), &logged));
  Log("table " + name + " file " + logged);
}

// An unknown table is dropped silently before pos is checked. A change the table refuses is logged
// but still marks the table changed and refreshes it. An exception from the table is logged, never
// passed on.
void LinkSync::RowChangeText(const std::string& text) {
  const std::string name = JsonGetValue(text, "nametable");
  const auto pos = ParseInt32(JsonGetValue(text, "pos"));
  MutexLock guard(lock_);
  TBaseClient* t = FindTable(name);
  if (t == nullptr) return;
  if (!pos) {
    Log("refreshdatadatabase " + name + ": pos is not a number");
    return;
  }
  Bytes body;
  HexToBytes(JsonGetValue(text, "fields"), body);
  try {
    if (!t->ApplyRowChange(*pos, body)) Log("refreshdatadatabase " + name + ": change refused");
    t->DataChanged = true;
    t->Refresh();
  } catch (const std::exception& e) {
    Log("refreshdatadatabase " + name + ": " + e.what());
  }
}

void LinkSync::Announce(const std::string& text) { receiver_.Announce(text); }

void LinkSync::ReceiveError(const std::string&) { link_.Reset(12); }

void LinkSync::ReceiveError2(const std::string&) { link_.Reset(9); }

void LinkSync::SendAccepted(const std::string&) { sender_.Accepted(); }

// The whole command text is queued, not only its fields.
void LinkSync::FileToServer(const std::string& text) { link_.FileQueue().Push(text); }

void LinkSync::MobilTech(const std::string& text) { link_.PassOn(JsonGetValue(text, "data")); }

TBaseClient* LinkSync::FindTable(std::string_view name) const {
  if (tables_ == nullptr) return nullptr;
  for (auto& t : *tables_) {
    if (t->NameTable == name) return t.get();
  }
  return nullptr;
}

void LinkSync::HandleRecord(const Bytes& record) { ApplyRecord(record, false); }

// A bundle's entries are applied with in_bundle set, so a bundle nested in a bundle is skipped:
// only one level is expanded. Row changes use the table record's value as the row position, and
// deletions mark that row.
void LinkSync::ApplyRecord(std::span<const uint8_t> bytes, bool in_bundle) {
  const auto rec = ReadRecordMessage(bytes);
  if (!rec) {
    Log("record of " + std::to_string(bytes.size()) + " bytes ignored");
    return;
  }
  switch (rec->Type) {
    case kRecordRowChange:
    case kRecordDeletion: {
      const auto tr = ReadTableRecord(rec->Body);
      if (!tr) {
        Log("record of type " + std::to_string(rec->Type) + " too short");
        return;
      }
      MutexLock guard(lock_);
      TBaseClient* t = FindTable(tr->Table);
      if (t == nullptr) return;
      try {
        const bool ok = rec->Type == kRecordRowChange ? t->ApplyRowChange(tr->Value, rec->Body)
                                                      : t->MarkDeleted(tr->Value);
        if (!ok)
          Log("record of type " + std::to_string(rec->Type) + " for " + tr->Table + " not applied");
        t->DataChanged = true;
        t->Refresh();
      } catch (const std::exception& e) {
        Log("record for " + tr->Table + ": " + e.what());
      }
      return;
    }
    case kRecordBundle: {
      if (in_bundle) return;
      bool complete = true;
      const int32_t n = ForEachBundleEntry(
          rec->Body, [&](std::span<const uint8_t> e) { ApplyRecord(e, true); }, complete);
      if (!complete) Log("bundle entry runs past the end of its message");
      // n is the count ForEachBundleEntry returned, logged even when the bundle was cut short.
      Log("raw10 " + std::to_string(n));
      return;
    }
    default:
      return;  // history parts: this system keeps no history
  }
}

void LinkSync::HandleFileChunk(const DatagramHeader& header, std::span<const uint8_t> data,
                               uint64_t now) {
  receiver_.Chunk(header, data, now);
}

// Checked in this order: the awaited archive, a table expecting this name, the awaited messages
// file, then any other file. Only the archive and messages cases remove the temporary file here; a
// table file is removed by LoadTable, and any other file is left in place.
void LinkSync::Deliver(const std::string& name, int32_t total_size) {
  const std::filesystem::path file = receiver_.TempPath(name);
  std::error_code ec;
  if (!awaited_archive_.empty() && name == awaited_archive_) {
    const ServerChannel& ch = link_.Channel();
    const std::string server = (ch.AddressCount() > 0 ? ch.AddressText(0) : std::string()) + "-" +
                               std::to_string(ch.Port());
    std::string why;
    std::optional<std::string> stored;
    if (IsPlainFileName(server)) {
      stored = StoreArchive(file, TempDir(link_.BaseDir()) / server, &why);
    } else {
      why = "server folder refused: " + server;
    }
    std::filesystem::remove(file, ec);
    if (!why.empty()) Log("archive " + name + ": " + why);
    // Announced only when something was stored.
    if (stored) link_.Notify(BuildArchiveLoadNotice(*stored));
    // One archive per request: a later file with the same name goes down the other paths.
    awaited_archive_.clear();
    return;
  }
  // The table is found under the lock but loaded after releasing it, since LoadTable takes lock_
  // itself.
  TBaseClient* table = nullptr;
  {
    MutexLock guard(lock_);
    if (tables_ != nullptr) {
      for (auto& t : *tables_) {
        if (t->ExpectedFile == name) {
          table = t.get();
          break;
        }
      }
    }
  }
  if (table != nullptr) {
    LoadTable(*table, name, total_size);
    return;
  }
  if (!awaited_messages_.empty() && name == awaited_messages_) {
    std::filesystem::remove(file, ec);
    link_.Notify(BuildGetFileOkNotice(name));
    return;
  }
  link_.Notify(BuildGetFileOkNotice(name));
  if (name == AwaitedFile()) {
    FileArrived = true;
    if (OnLinkChanged) OnLinkChanged();
  }
}

// An owner waiting for the file learns at once that it will not be there.
void LinkSync::Refused(const std::string& name) {
  if (name != AwaitedFile()) return;
  FileArrived = true;
  if (OnLinkChanged) OnLinkChanged();
}

// Clearing request_under_way_ first lets TableCycle request the next table even when this load
// fails. Failures are only logged, and the notice always goes out with whatever count the table
// then holds.
void LinkSync::LoadTable(TBaseClient& table, const std::string& name, int32_t total_size) {
  request_under_way_ = false;
  const std::filesystem::path file = receiver_.TempPath(name);
  std::string table_name;
  int32_t count = 0;
  {
    MutexLock guard(lock_);
    table_name = table.NameTable;
    try {
      const TableLoadResult r = table.LoadFromFile(file);
      if (r != TableLoadResult::kLoaded) {
        Log("table " + table_name + " file " + name + " load result " +
            std::to_string(static_cast<int>(r)));
      }
    } catch (const std::exception& e) {
      Log("table " + table_name + " file " + name + ": " + e.what());
    }
    count = table.Count();
  }
  GlobalMetrics().TableLoadTime.Set({table_name}, link_.WallSeconds());
  link_.Notify(BuildTableLoadNotice(table_name, total_size, count));
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

// Runs in two phases, the readiness check and the next request, and the lock is released between
// them.
void LinkSync::TableCycle() {
  if (tables_ == nullptr) return;
  std::string request;
  bool all_in = false;
  {
    MutexLock guard(lock_);
    if (!link_.TablesReady()) {
      // All_in is checked only while the tables are not yet ready. An empty table list counts as
      // all in, so the tables become ready at once.
      all_in = true;
      for (auto& t : *tables_) all_in = all_in && t->Loaded;
    }
  }
  if (all_in) {
    // Every refresh is reported before the tables count as ready: whoever acts on TablesReady
    // (the status tick starting the HTTP server) must not serve objects whose lists the owner
    // has not rebuilt yet.
    NotifyChanged();
    link_.SetTablesReady();
    if (OnTablesReady) OnTablesReady();
  }
  {
    MutexLock guard(lock_);
    // At most one request is outstanding. request_under_way_ stays set until a table file is
    // loaded, or until OnReset or OnAcceptance clears it.
    if (!link_.Registered() || link_.TablesReady() || request_under_way_) return;
    for (auto& t : *tables_) {
      if (t->Loaded || t->LoadRequested) continue;
      request_under_way_ = true;
      // The table is marked requested even when building the request throws or yields nothing, so
      // TableCycle moves past it until StartTableLoad clears the flag.
      t->LoadRequested = true;
      try {
        request = t->BuildLoadRequest();
      } catch (const std::exception& e) {
        Log("table " + t->NameTable + " load request: " + e.what());
      }
      if (request.empty()) Log("table " + t->NameTable + " has no load request");
      break;
    }
  }
  // Pushed after the lock is released.
  if (!request.empty()) link_.OutQueue().Push(request);
}

void LinkSync::Notify() {
  if (!link_.TablesReady()) return;
  NotifyChanged();
}

// lock_ is taken per table and released around table_refreshed_, so the callback runs without it.
// The size is re-read each turn, and DataChanged is cleared only after the callback returns.
void LinkSync::NotifyChanged() {
  if (tables_ == nullptr || !table_refreshed_) return;
  for (size_t i = 0;; ++i) {
    std::string name;
    TBaseClient* t = nullptr;
    {
      MutexLock guard(lock_);
      if (i >= tables_->size()) return;
      t = (*tables_)[i].get();
      if (!t->DataChanged || !t->Loaded) continue;
      name = t->NameTable;
    }
    table_refreshed_(name);
    MutexLock guard(lock_);
    t->DataChanged = false;
  }
}

// The outbox is driven only once the link is registered and the tables are ready; until then it is
// still called, but told it is not ready.
void LinkSync::Periodic(uint64_t now) {
  TableCycle();
  Notify();
  outbox_.Drive(now, link_.Registered() && link_.TablesReady(), link_.OutQueue());
}

// The earliest non-zero time, with 0 meaning nothing is due: sender 0 and box 500 give 500, while
// sender 300 and box 500 give 300.
uint64_t LinkSync::NextDue() const {
  uint64_t due = sender_.NextOffer();
  const uint64_t box = outbox_.NextDue();
  if (box != 0 && (due == 0 || box < due)) due = box;
  return due;
}

void LinkSync::FillFile(uint64_t now) { sender_.Fill(now); }

bool LinkSync::StartFileTransfer(uint64_t now) { return sender_.Start(now); }

void LinkSync::OnFileSent(uint64_t) { sender_.OnSent(); }

// Unlike OnAcceptance, this leaves the tables and their loaded flags as they are and only drops
// the transfers, the outbox and the outstanding request.
void LinkSync::OnReset() {
  request_under_way_ = false;
  outbox_.Forget();
  receiver_.OnReset();
  sender_.OnReset();
}

}  // namespace ab
