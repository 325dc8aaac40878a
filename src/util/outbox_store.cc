#include "util/outbox_store.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "util/bytes.h"

namespace ab {
namespace {

constexpr uint8_t kFF = 0xFF;
constexpr uint8_t kFE = 0xFE;
constexpr size_t kIndexSize = 16;
constexpr size_t kLengthSize = 4;
constexpr size_t kMarkerSize = 2;

Bytes IndexBytes(int32_t pending, int32_t read, int32_t write) {
  Bytes raw(kIndexSize);
  PutI32(raw.data(), OutboxStore::kSignature);
  PutI32(raw.data() + 4, pending);
  PutI32(raw.data() + 8, read);
  PutI32(raw.data() + 12, write);
  return raw;
}

void CreateIndex(FileAccess& files, const std::filesystem::path& path) {
  if (const auto ec = ReplaceFile(files, path, IndexBytes(0, 0, 0))) {
    throw std::filesystem::filesystem_error("cannot create the outbox index", path, ec);
  }
}

bool IsPair(std::span<const uint8_t> d, size_t k) {
  return k + 1 < d.size() && d[k] == kFF && d[k + 1] == kFF;
}

// End of a sound record whose start marker is at k: length within the file and the end
// marker right after the message.
std::optional<size_t> SoundRecordEnd(std::span<const uint8_t> d, size_t k) {
  const size_t body = k + kMarkerSize + kLengthSize;
  if (!IsPair(d, k) || body > d.size()) return std::nullopt;
  const int32_t length = GetI32(&d[k + kMarkerSize]);
  if (length < 0 || static_cast<size_t>(length) > d.size() - body) return std::nullopt;
  const size_t marker = body + static_cast<size_t>(length);
  if (d.size() - marker < kMarkerSize || d[marker] != kFE || d[marker + 1] != kFF) {
    return std::nullopt;
  }
  return marker + kMarkerSize;
}

// The oldest record of a data file, found by the same rules for reading and for removal so
// that both always mean the same record.
struct Head {
  bool sound = false;
  size_t message = 0;  // offset and length of the message of a sound record
  size_t length = 0;
  size_t consumed = 0;  // bytes from offset 0 that removing the record takes away
};

// The first start marker of the file, chosen between a pair and the one overlapping it: after
// FE the pair is more likely the tail of an end marker (FE FF FF FF), so the later pair is
// preferred there, the earlier one elsewhere; a sound candidate beats a damaged one.
Head LocateHead(std::span<const uint8_t> d) {
  Head head;
  size_t first = 0;
  while (first < d.size() && !IsPair(d, first)) ++first;
  if (first >= d.size()) {
    // No start marker at all: nothing to send, and removal empties the file.
    head.consumed = d.size();
    return head;
  }
  size_t candidates[2] = {first, first};
  size_t count = 1;
  if (IsPair(d, first + 1)) {
    const bool after_end_marker = first > 0 && d[first - 1] == kFE;
    candidates[0] = after_end_marker ? first + 1 : first;
    candidates[1] = after_end_marker ? first : first + 1;
    count = 2;
  }
  for (size_t i = 0; i < count; ++i) {
    if (const auto end = SoundRecordEnd(d, candidates[i])) {
      head.sound = true;
      head.message = candidates[i] + kMarkerSize + kLengthSize;
      head.length = *end - kMarkerSize - head.message;
      head.consumed = *end;
      return head;
    }
  }
  // A damaged record (length past the end, end marker missing): removing it takes everything
  // up to the next sound record, so a message that follows is not lost with it.
  head.consumed = d.size();
  for (size_t k = candidates[0] + 1; k < d.size(); ++k) {
    if (SoundRecordEnd(d, k)) {
      head.consumed = k;
      break;
    }
  }
  return head;
}

// N of a name "bs<N>.dat" written the way the store writes it, or nothing.
std::optional<int32_t> DataFileNumber(const std::string& name) {
  if (name.size() < 7 || !name.starts_with("bs") || !name.ends_with(".dat")) return std::nullopt;
  const char* first = name.data() + 2;
  const char* last = name.data() + name.size() - 4;
  int32_t n = 0;
  const auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last || n < 0 || name != "bs" + std::to_string(n) + ".dat") {
    return std::nullopt;
  }
  return n;
}

// Bytes from the start of d that the first `records` records take, damaged bytes included.
size_t ConsumedBy(std::span<const uint8_t> d, int32_t records) {
  size_t at = 0;
  for (int32_t i = 0; i < records && at < d.size(); ++i) at += LocateHead(d.subspan(at)).consumed;
  return at;
}

}  // namespace

OutboxStore::OutboxStore(std::filesystem::path base_dir, FileAccess& files)
    : base_dir_(std::move(base_dir)), files_(files) {}

void OutboxStore::SetOpenRetries(int32_t retries, std::chrono::milliseconds pause) {
  MutexLock lock(mutex_);
  open_retries_ = std::max<int32_t>(retries, 0);
  open_pause_ = std::max(pause, std::chrono::milliseconds::zero());
}

int32_t OutboxStore::Pending() const {
  MutexLock lock(mutex_);
  return pending_;
}

int32_t OutboxStore::ReadIndex() const {
  MutexLock lock(mutex_);
  return read_index_;
}

int32_t OutboxStore::WriteIndex() const {
  MutexLock lock(mutex_);
  return write_index_;
}

int64_t OutboxStore::StoreFailures() const {
  MutexLock lock(mutex_);
  return store_failures_;
}

std::error_code OutboxStore::LastError() const {
  MutexLock lock(mutex_);
  return last_error_;
}

std::filesystem::path OutboxStore::DataPath(int32_t n) const {
  return dir_ / ("bs" + std::to_string(n) + ".dat");
}

// A file held by another process is waited for a bounded number of times; one that does not
// exist is not.
std::error_code OutboxStore::ReadShared(const std::filesystem::path& path, Bytes& out) {
  for (int32_t attempt = 0;; ++attempt) {
    const std::error_code ec = files_.Read(path, out);
    if (!ec || ec == std::errc::no_such_file_or_directory || attempt >= open_retries_) return ec;
    std::this_thread::sleep_for(open_pause_);
  }
}

// The index counts every record still on disk, the delivered ones whose removal could not be
// stored included, so that a restart never stops short of the last record.
std::error_code OutboxStore::StoreIndex() {
  return ReplaceFile(files_, index_path_, IndexBytes(pending_ + spent_, read_index_, write_index_));
}

// A change whose flush failed has still been made: counting its record as not removed
// would make the reader pass over the next one, a message never sent.
bool OutboxStore::Holds(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  Bytes now;
  return !files_.Read(path, now) && std::ranges::equal(now, bytes);
}

std::error_code OutboxStore::FlushFolder() {
  if (!folder_unflushed_) return {};
  const std::error_code ec = files_.SyncDir(dir_);
  if (!ec) folder_unflushed_ = false;
  return ec;
}

void OutboxStore::CountInMemory(std::error_code ec) {
  --pending_;
  ++spent_;
  ++store_failures_;
  last_error_ = ec;
}

// What a removal stopped half-way leaves: temporary files, and data files below ReadIndex
// whose deletion came after the index had moved on.
void OutboxStore::SweepLeftovers() {
  std::vector<std::string> names;
  if (files_.List(dir_, names)) return;
  bool removed = false;
  for (const auto& name : names) {
    std::string base = name;
    const bool tmp = base.ends_with(".tmp");
    if (tmp) base.resize(base.size() - 4);
    const auto n = DataFileNumber(base);
    if ((tmp && (base == "backsoob.dat" || n)) || (!tmp && n && *n < read_index_)) {
      removed |= !files_.Remove(dir_ / name);
    }
  }
  if (removed) files_.SyncDir(dir_);
}

void OutboxStore::Load() {
  MutexLock lock(mutex_);
  read_index_ = 0;
  write_index_ = 0;
  spent_ = 0;
  if (SubDir.empty()) return;
  dir_ = base_dir_ / SubDir;
  std::filesystem::create_directories(dir_);
  index_path_ = dir_ / "backsoob.dat";
  // A run killed after a rename may have left it in the page cache only; made durable before
  // anything is sent on its strength, a later power cut cannot bring back what it removed.
  files_.SyncDir(dir_);

  Bytes raw;
  const std::error_code ec = ReadShared(index_path_, raw);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return;  // held by someone else for the whole wait: left alone, with nothing to send
  }
  if (!ec && raw.size() >= kIndexSize && GetI32(raw.data()) == kSignature) {
    const int32_t pending = GetI32(raw.data() + 4);
    const int32_t read = GetI32(raw.data() + 8);
    const int32_t write = GetI32(raw.data() + 12);
    // Counters that no sound store has are treated like a wrong signature: trusting them
    // would send the reader to files that cannot be there.
    if (pending >= 0 && read >= 0 && read <= write) {
      pending_ = pending;
      read_index_ = read;
      write_index_ = write;
      SweepLeftovers();
      return;
    }
  }
  pending_ = 0;
  CreateIndex(files_, index_path_);
  SweepLeftovers();
}

// A current file that is empty or gone while later files exist is spent: move on to the first
// later file with records rather than lose them with a reset. One listing of the folder and
// one index write, however far WriteIndex is ahead.
void OutboxStore::SkipSpentFiles() {
  if (read_index_ >= write_index_) return;
  uint64_t size = 0;
  const std::error_code ec = files_.Size(DataPath(read_index_), size);
  if (!ec && size != 0) return;
  if (ec && ec != std::errc::no_such_file_or_directory) return;

  std::vector<std::string> names;
  if (files_.List(dir_, names)) return;
  int32_t next = write_index_;
  for (const auto& name : names) {
    const auto n = DataFileNumber(name);
    if (!n || *n <= read_index_ || *n >= next) continue;
    const std::error_code size_ec = files_.Size(DataPath(*n), size);
    if (size_ec || size != 0) next = *n;  // unreadable counts as holding records
  }
  const int32_t first = read_index_;
  read_index_ = next;
  spent_ = 0;
  // Index first: a stop before the deletions leaves spent files below ReadIndex, which the
  // next Load sweeps away.
  StoreIndex();
  for (const auto& name : names) {
    const auto n = DataFileNumber(name);
    if (n && *n >= first && *n < next) files_.Remove(DataPath(*n));
  }
}

bool OutboxStore::ReadCurrent(std::string& out) {
  MutexLock lock(mutex_);
  out.clear();
  if (dir_.empty()) return false;
  for (;;) {
    SkipSpentFiles();
    const auto path = DataPath(read_index_);
    Bytes data;
    const std::error_code ec = ReadShared(path, data);
    // The last file gone (a reset stopped between its deletions and the index) holds nothing,
    // like an empty one.
    const bool gone = ec == std::errc::no_such_file_or_directory && read_index_ == write_index_;
    if (ec && !gone) return false;
    const std::span<const uint8_t> d(data);
    const size_t skipped = ConsumedBy(d, spent_);
    if (skipped < d.size()) {
      const Head head = LocateHead(d.subspan(skipped));
      if (!head.sound) return false;
      out.assign(reinterpret_cast<const char*>(d.data() + skipped + head.message), head.length);
      return true;
    }
    if (!d.empty() && read_index_ < write_index_) {
      // Every record here was delivered; only storing that failed. Later files go on.
      files_.Remove(path);
      ++read_index_;
      spent_ = 0;
      StoreIndex();
      continue;
    }
    try {
      ResetLocked();
    } catch (const std::exception&) {
      // The index stays as it is; the next pass tries again.
    }
    return false;
  }
}

void OutboxStore::RemoveCurrent() {
  MutexLock lock(mutex_);
  if (pending_ <= 0 || dir_.empty()) return;
  // Removing this one on top of a removal a power cut could still undo would let one crash
  // bring back two messages; until a flush succeeds it is only counted.
  std::error_code ec = FlushFolder();
  if (ec) {
    CountInMemory(ec);
    return;
  }
  SkipSpentFiles();
  const auto path = DataPath(read_index_);
  Bytes data;
  ec = ReadShared(path, data);
  if (ec) {
    CountInMemory(ec);
    return;
  }
  const std::span<const uint8_t> d(data);
  const size_t consumed = ConsumedBy(d, spent_ + 1);
  // The data file changes first and durably; the index follows. A stop in between leaves the
  // index counting one record too many, which the reader copes with (an empty current file).
  if (consumed < d.size()) {
    ec = ReplaceFile(files_, path, d.subspan(consumed));
    if (ec && Holds(path, d.subspan(consumed))) {
      ec.clear();
      folder_unflushed_ = true;
    }
  } else if (read_index_ < write_index_) {
    // Deleted before the index moves on: the next start skips a missing file. A deletion that
    // fails is counted in memory like any unstored removal; the reader then moves on past it.
    ec = files_.Remove(path);
    if (!ec) {
      folder_unflushed_ = static_cast<bool>(files_.SyncDir(dir_));
      ++read_index_;
    }
  } else {
    // The producer appends to the last file, so it stays, emptied.
    ec = files_.Truncate(path, 0);
    if (ec && Holds(path, {})) ec.clear();
  }
  if (ec) {
    CountInMemory(ec);
    return;
  }
  --pending_;
  spent_ = 0;
  last_error_.clear();
  // A failure here leaves the index counting more records than there are: harmless. Its
  // success flushed the folder too.
  if (!StoreIndex()) folder_unflushed_ = false;
}

void OutboxStore::Reset() {
  MutexLock lock(mutex_);
  if (dir_.empty()) return;
  ResetLocked();
}

void OutboxStore::ResetLocked() {
  // Listing the folder, not counting up from ReadIndex, keeps a huge WriteIndex from turning
  // this into billions of deletions of files that are not there.
  // Spent files below ReadIndex go too: one whose deletion failed before would otherwise
  // become the current file again once the counters restart, its message sent twice and a
  // later one never.
  std::vector<std::string> names;
  files_.List(dir_, names);
  int32_t kept = -1;
  for (const auto& name : names) {
    const auto n = DataFileNumber(name);
    if (n && *n <= write_index_ && files_.Remove(dir_ / name)) kept = std::max(kept, *n);
  }
  pending_ = 0;
  spent_ = 0;
  // Past a file that cannot be deleted, so that it stays spent; the next Load sweeps it.
  read_index_ = kept + 1;
  write_index_ = kept + 1;
  if (const auto ec = StoreIndex()) {
    throw std::filesystem::filesystem_error("cannot write the outbox index", index_path_, ec);
  }
}

}  // namespace ab
