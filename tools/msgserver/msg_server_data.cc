// The double's data services: tables, queues and files in both directions.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "link/record_message.h"
#include "link/safe_names.h"
#include "msgserver/msg_server.h"
#include "util/json.h"

namespace ab {

namespace {
// An offered file is announced again only after at least this many milliseconds without a
// "startrecivefile", and kMaxAnnounce caps the announcements of one file at 10 in all.
constexpr int64_t kAnnounceMs = 300;  // "sendfile" repeats until the link accepts
constexpr int kMaxAnnounce = 10;
constexpr char kQueueName[] = "bg";

// A decimal number, or nothing when the text is not one in full.
std::optional<int64_t> Decimal(const std::string& text) {
  // from_chars leaves v untouched on failure, and the p != end test rejects trailing text, so
  // "12a" and "" both give nothing.
  int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// Writes the lowest byte first: 258 becomes 02 01 00 00, and a negative value goes out as its
// two's-complement bits.
void PutLe32(std::string& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}
}  // namespace

// The record is a 4-byte little-endian type followed by the body from BuildRowChange; SendRecord
// takes the lock, so this may be called from the test thread.
void MsgServer::SendRowChange(const std::string& table, int32_t row, int32_t row_count,
                              const std::vector<ChangeEntry>& entries) {
  std::string record;
  PutLe32(record, kRecordRowChange);
  const Bytes body = BuildRowChange(table, row, row_count, entries);
  record.append(body.begin(), body.end());
  SendRecord(std::move(record));
}

void MsgServer::SendDeletion(const std::string& table, int32_t record_number) {
  std::string record;
  PutLe32(record, kRecordDeletion);
  // The name slot is kNameSlot bytes: a length byte, then at most kNameSlot - 1 characters of the
  // name, then zero padding; a longer name is cut.
  std::string slot(kNameSlot, '\0');
  const size_t n = std::min(table.size(), kNameSlot - 1);
  slot[0] = static_cast<char>(n);
  std::copy_n(table.begin(), n, slot.begin() + 1);
  record += slot;
  PutLe32(record, record_number);
  SendRecord(std::move(record));
}

// An entry with no '{' becomes "{}". The head goes right after its first '{'. For example,
// `{"a":"1"}` appended as entry 3 with no date becomes
// `{"inc_counter":"3","event_date":"<secs>","a":"1"}`.
void MsgServer::AppendEvent(std::string entry) {
  const size_t open = entry.find('{');
  if (open == std::string::npos) entry = "{}";
  const size_t at = open == std::string::npos ? 0 : open;
  // The position is read under the lock, so entries appended concurrently get distinct,
  // consecutive counters.
  std::lock_guard lock(mutex_);
  const size_t position = events_.size();
  std::string head = "\"inc_counter\":\"" + std::to_string(position) + "\"";
  int64_t date = 0;
  if (entry.find("\"event_date\"") != std::string::npos) {
    // A present but non-decimal "event_date" is kept in the text but recorded as date 0.
    date = Decimal(JsonGetValue(entry, "event_date")).value_or(0);
  } else {
    date = std::chrono::duration_cast<std::chrono::seconds>(clock_.WallNow().time_since_epoch())
               .count();
    head += ",\"event_date\":\"" + std::to_string(date) + "\"";
  }
  // Only an object with nothing but whitespace before '}' gets no comma: "{ }" becomes
  // `{"inc_counter":"0",...}`.
  const size_t rest = entry.find_first_not_of(" \t\r\n", at + 1);
  const bool empty_object = rest != std::string::npos && entry[rest] == '}';
  entry.insert(at + 1, empty_object ? head : head + ",");
  events_.push_back({std::move(entry), date});
}

int64_t MsgServer::QueueCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(events_.size());
}

int64_t MsgServer::ReportedPosition() {
  std::lock_guard lock(mutex_);
  return reported_position_;
}

void MsgServer::SetPackSize(int n) {
  std::lock_guard lock(mutex_);
  // Values below 1 become 1, so a package always holds at least one entry.
  pack_size_ = static_cast<size_t>(std::max(n, 1));
}

int64_t MsgServer::EventDate(size_t position) const {
  // Positions past the queue's end date as 0.
  return position < events_.size() ? events_[position].Date : 0;
}

// The report of "bg" for the element the keep-alive gave: the count, the date of the newest
// entry of the package the link will hold, and the package itself when the link holds none.
// "datetime" follows the package rather than the queue's newest entry: the consumer's
// "events_date" is compared with it, and a stamp running ahead of the package would make the
// link offer the same package forever.
std::string MsgServer::QueueReport(const std::string& element) {
  // A missing or non-decimal "current" counts as 0; the clamp maps negatives to 0 and positions
  // past the end to the count. Example with 25 entries and a pack size of 10: current 10, not
  // full, gives inpack 10, zap = entries 10..19, and datetime = entry 19's date; current 25 gives
  // datetime = entry 24's date and no package.
  const int64_t current = Decimal(JsonGetValue(element, "current")).value_or(0);
  reported_position_ = current;
  const auto count = static_cast<int64_t>(events_.size());
  const auto from = static_cast<size_t>(std::clamp<int64_t>(current, 0, count));
  // Only the exact text "1" means the link still holds a package.
  const bool full = JsonGetValue(element, "full") == "1";
  std::string out = "{\"name\":\"" + std::string(kQueueName) + "\",\"count\":\"" +
                    std::to_string(count) + "\",\"datetime\":\"";
  if (full) {
    // "inpack" is clamped to the entries left after "from", so a stale or oversized count cannot
    // index past the queue. With from 10 and inpack 10, datetime is entry 19's date.
    const int64_t held = std::clamp<int64_t>(Decimal(JsonGetValue(element, "inpack")).value_or(0),
                                             0, count - static_cast<int64_t>(from));
    const size_t last = from + static_cast<size_t>(held);
    return out + std::to_string(last > 0 ? EventDate(last - 1) : 0) + "\"}";
  }
  const size_t end = std::min(events_.size(), from + pack_size_);
  if (from == end) return out + std::to_string(from > 0 ? EventDate(from - 1) : 0) + "\"}";
  out += std::to_string(EventDate(end - 1)) + "\",\"inpack\":\"" + std::to_string(end - from) +
         "\",\"zap\":[";
  for (size_t i = from; i < end; ++i) {
    if (i > from) out += ',';
    out += events_[i].Text;
  }
  return out + "]}";
}

std::string MsgServer::QueueZag(const std::string& request) const {
  const std::string name = JsonGetValue(request, "name");
  int64_t count = 0;
  int64_t position = 0;
  // Other queue names, and any time a fixed queue answer is set, report count 0 and position 0.
  // The position is the last keep-alive's, so before any keep-alive (-1) it is 0.
  if (queue_answer_.empty() && name == kQueueName) {
    count = static_cast<int64_t>(events_.size());
    position = std::clamp<int64_t>(reported_position_, 0, count);
  }
  return "{\"$c$\":\"queuezag\",\"name\":\"" + name + "\",\"count\":\"" + std::to_string(count) +
         "\",\"position\":\"" + std::to_string(position) + "\"}";
}

void MsgServer::SendRecord(std::string bytes) {
  std::lock_guard lock(mutex_);
  outbox_.push_back({kKindRecord, std::move(bytes)});
}

void MsgServer::SetTables(std::vector<TableData> tables, bool compressed) {
  std::lock_guard lock(mutex_);
  tables_ = std::move(tables);
  compress_tables_ = compressed;
  table_files_.clear();
  // All tables share the one compression flag; later duplicates of a name are skipped.
  for (const auto& t : tables_) {
    if (table_files_.count(t.Name)) continue;  // the first of a name is the one served
    const Bytes raw = BuildRawTable(t);
    const Bytes file = compressed ? Compress(raw) : raw;
    table_files_[t.Name] = std::string(file.begin(), file.end());
  }
}

void MsgServer::SetFile(const std::string& name, std::string bytes) {
  std::lock_guard lock(mutex_);
  files_[name] = std::move(bytes);
}

void MsgServer::SetQueueAnswer(std::string entries) {
  std::lock_guard lock(mutex_);
  queue_answer_ = std::move(entries);
}

std::map<std::string, std::string> MsgServer::ReceivedFiles() {
  std::lock_guard lock(mutex_);
  return received_files_;
}

int MsgServer::Announcements() {
  std::lock_guard lock(mutex_);
  return announcements_;
}

// Only the first "bg" element is reported. QueueReport runs even when a fixed answer replaces it,
// so the reported position still follows the keep-alives.
std::string MsgServer::TestexAnswer(const std::string& keepalive) {
  std::string reports;
  std::string queues = JsonGetValue(keepalive, "queue");
  for (std::string e = JsonNextElement(queues); !e.empty(); e = JsonNextElement(queues)) {
    if (JsonGetValue(e, "name") != kQueueName) continue;
    const std::string report = QueueReport(e);
    if (queue_answer_.empty()) reports = report;
    break;
  }
  if (!queue_answer_.empty()) reports = queue_answer_;
  if (reports.empty()) return "{\"$c$\":\"testex\"}";
  return "{\"$c$\":\"testex\",\"queue\":[" + reports + "]}";
}

void MsgServer::OnDataMessage(const std::string& name, const std::string& text) {
  // The first table of that name is answered. Its prebuilt file is placed in files_ as
  // "<name>.raw" so the following "getfile" finds it. An unknown table gets no answer at all.
  if (name == "database" && JsonGetValue(text, "command") == "gettableraw") {
    const std::string table = JsonGetValue(text, "name");
    for (const auto& t : tables_) {
      if (t.Name != table) continue;
      files_[table + ".raw"] = table_files_[table];
      outbox_.push_back({kKindText, "{\"$c$\":\"tablerawfromfile\",\"name\":\"" + table +
                                        "\",\"filename\":\"" + table + ".raw\",\"zip\":\"" +
                                        (compress_tables_ ? "1" : "0") + "\",\"x\":\"0\"}"});
      return;
    }
  } else if (name == "getfile") {
    const std::string file = FileNamePart(JsonGetValue(text, "name"));
    const auto it = files_.find(file);
    if (it == files_.end()) {
      outbox_.push_back({kKindText, "{\"$c$\":\"sendfilenotfind\",\"name\":\"" + file + "\"}"});
      return;
    }
    // Files are served one at a time: only a request that becomes the front is announced now;
    // later ones wait until the front is accepted.
    serving_.push_back({file, it->second});
    if (serving_.size() == 1) NextServing();
  } else if (name == "startrecivefile") {
    // The link accepts the file announced last; the next announcement follows the file.
    if (serving_.empty()) return;
    // The file transfer is queued before the next announcement, so the link receives the accepted
    // file first.
    outbox_.push_back({kKindFile, std::move(serving_.front().Bytes)});
    serving_.pop_front();
    NextServing();
  } else if (name == "sendfile") {
    // Only the latest offered name is kept; the chunks that follow are stored under it.
    offered_name_ = JsonGetValue(text, "nameinserv");
    outbox_.push_back({kKindText, "{\"$c$\":\"startrecivefile\"}"});
  }
}

void MsgServer::NextServing() {
  if (serving_.empty()) return;
  Serving& s = serving_.front();
  ++s.Announced;
  ++announcements_;
  // The next repeat falls due 300 ms in ticks after this announcement.
  s.NextAnnounce = TickCount(clock_) + static_cast<uint64_t>(kAnnounceMs) * kTicksPerMs;
  outbox_.push_back({kKindText, "{\"$c$\":\"sendfile\",\"name\":\"" + s.Name + "\"}"});
}

void MsgServer::AnnounceDue(uint64_t now) {
  if (serving_.empty()) return;
  Serving& s = serving_.front();
  // After its tenth announcement the front file is not announced again.
  if (s.Announced >= kMaxAnnounce || now < s.NextAnnounce) return;
  NextServing();
}

void MsgServer::OnFileChunk(const DatagramHeader& h, std::span<const uint8_t> data) {
  // Resent chunks of a file already completed are ignored.
  if (completed_.count(h.MessageNumber) != 0) return;
  // A chunk must lie entirely within the total size declared in its own header.
  if (h.TotalSize < 0 || h.ChunkCount < 1 || h.ChunkNumber < 1 || h.ChunkNumber > h.ChunkCount ||
      h.ChunkOffset < 0 ||
      static_cast<int64_t>(h.ChunkOffset) + static_cast<int64_t>(data.size()) > h.TotalSize) {
    return;
  }
  auto [it, fresh] = files_in_.try_emplace(h.MessageNumber);
  FileIn& f = it->second;
  // The first chunk seen fixes the buffer size and the chunk count; a later chunk declaring
  // another total is dropped below.
  if (fresh) {
    f.Bytes.assign(static_cast<size_t>(h.TotalSize), '\0');
    f.Count = h.ChunkCount;
  }
  if (f.Bytes.size() != static_cast<size_t>(h.TotalSize)) return;
  std::copy(data.begin(), data.end(), f.Bytes.begin() + h.ChunkOffset);
  f.Chunks.insert(h.ChunkNumber);
  // Counting distinct chunk numbers means a resend cannot complete the file early: with 3 chunks,
  // a second copy of chunk 2 leaves the count at 2.
  if (static_cast<int32_t>(f.Chunks.size()) < f.Count) return;
  received_files_[offered_name_] = std::move(f.Bytes);
  files_in_.erase(it);
  completed_.insert(h.MessageNumber);
}

}  // namespace ab
