// The outbox over an in-memory file layer, in two shapes chosen by bit 0x40 of the first byte.
//
// Raw: the index counters and the current data file are the input. Draining may not crash,
// loop, grow the file, or hand out a message that is not in the input.
//
// Lives: sound messages are added by a producer and drained by the store over several lives,
// each of which may be cut short by a kill or a power cut at a chosen step and may see chosen
// writes, renames, truncations, removals and folder flushes fail (EIO, ENOSPC, or a flush
// failing after the change was made). A last life without faults drains the rest. Checked:
// every message whose add succeeded is delivered, none is skipped, each life delivers in
// order, every delivery is a message that was added, word for word, and the deliveries beyond
// one per message are at most one per stop plus one per removal the store reported unstored.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/fault_files.h"
#include "support/outbox_files.h"
#include "util/bytes.h"
#include "util/file_access.h"
#include "util/outbox_store.h"

namespace {

namespace fs = std::filesystem;
using ab::Bytes;
using ab::FileAccess;
using ab::OutboxStore;
using ab::test::FaultFiles;

// Load creates the folder on the real file system; everything else stays in memory.
const fs::path& Base() {
  static const fs::path base = [] {
    std::string tmpl = (fs::temp_directory_path() / "ab-fuzz-outbox-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    fs::create_directories(fs::path(tmpl) / "dd8");
    return fs::path(tmpl);
  }();
  return base;
}

const fs::path& Dir() {
  static const fs::path dir = Base() / "dd8";
  return dir;
}

const fs::path& IndexPath() {
  static const fs::path index = Dir() / "backsoob.dat";
  return index;
}

fs::path DataPath(int32_t n) { return Dir() / ("bs" + std::to_string(n) + ".dat"); }

// Names the broken promise before the abort that libFuzzer reports.
#define CHECK(cond)                                                                \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "outbox check failed, line %d: %s\n", __LINE__, #cond); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

// AB_OUTBOX_TRACE=1 prints what a replayed input does.
bool Tracing() {
  static const bool on = std::getenv("AB_OUTBOX_TRACE") != nullptr;
  return on;
}
#define TRACE(...)                                    \
  do {                                                \
    if (Tracing()) std::fprintf(stderr, __VA_ARGS__); \
  } while (false)

// Fails chosen changing operations (counted from 0 in each life) of the layer below.
class InjectedFaults : public FileAccess {
 public:
  enum class Kind : uint8_t { Eio, NoSpace, AfterChange };

  explicit InjectedFaults(FaultFiles& inner) : inner_(inner) {}

  void Arm(std::map<int, Kind> faults) {
    faults_ = std::move(faults);
    ops_ = 0;
  }
  bool Armed() const { return !faults_.empty(); }

  std::error_code Read(const fs::path& path, Bytes& out) override { return inner_.Read(path, out); }
  std::error_code Size(const fs::path& path, uint64_t& out) override {
    return inner_.Size(path, out);
  }
  std::error_code List(const fs::path& dir, std::vector<std::string>& names) override {
    return inner_.List(dir, names);
  }
  std::error_code WriteNew(const fs::path& path, std::span<const uint8_t> bytes) override {
    const auto fault = Next("WriteNew");
    if (fault == Kind::NoSpace) {
      // Half the bytes reach the file before the disk is full.
      if (const auto ec = inner_.WriteNew(path, bytes.first(bytes.size() / 2))) return ec;
    }
    return Apply(fault, [&] { return inner_.WriteNew(path, bytes); });
  }
  std::error_code Truncate(const fs::path& path, uint64_t size) override {
    return Apply(Next("Truncate"), [&] { return inner_.Truncate(path, size); });
  }
  std::error_code Rename(const fs::path& from, const fs::path& to) override {
    return Apply(Next("Rename"), [&] { return inner_.Rename(from, to); });
  }
  std::error_code Remove(const fs::path& path) override {
    return Apply(Next("Remove"), [&] { return inner_.Remove(path); });
  }
  std::error_code SyncDir(const fs::path& dir) override {
    // A failed flush makes nothing durable, whatever its kind.
    const auto fault = Next("SyncDir");
    if (fault && *fault != Kind::NoSpace) return std::make_error_code(std::errc::io_error);
    return Apply(fault, [&] { return inner_.SyncDir(dir); });
  }

 private:
  std::optional<Kind> Next(const char* op) {
    const auto it = faults_.find(ops_++);
    if (it == faults_.end()) return std::nullopt;
    TRACE("  fault %d at operation %d (%s)\n", static_cast<int>(it->second), ops_ - 1, op);
    return it->second;
  }
  template <typename Op>
  std::error_code Apply(std::optional<Kind> fault, Op op) {
    if (!fault) return op();
    switch (*fault) {
      case Kind::Eio:
        return std::make_error_code(std::errc::io_error);
      case Kind::NoSpace:
        return std::make_error_code(std::errc::no_space_on_device);
      case Kind::AfterChange:
        // The change is made; the flush that should follow it fails.
        if (const auto ec = op()) return ec;
        return std::make_error_code(std::errc::io_error);
    }
    return {};
  }

  FaultFiles& inner_;
  std::map<int, Kind> faults_;
  int ops_ = 0;
};

// A store over files, with no waiting for files held by others.
class Store : public OutboxStore {
 public:
  explicit Store(FileAccess& files) : OutboxStore(Base(), files) {
    SubDir = "dd8";
    SetOpenRetries(0, std::chrono::milliseconds(0));
  }
};

// --- raw ---

// The first byte picks the pending count and whether a second, sound file follows.
void RawInput(const uint8_t* data, size_t size) {
  const int32_t pending = data[0] & 0x1F;
  const bool two_files = (data[0] & 0x80) != 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  FaultFiles files;
  files.Put(IndexPath(), ab::test::OutboxIndex(pending + (two_files ? 1 : 0), 0, two_files));
  files.Put(DataPath(0), input);
  if (two_files) files.Put(DataPath(1), ab::test::OutboxRecord("last"));

  Store store(files);
  store.Load();
  for (int round = 0; round < 64 && store.Pending() > 0; ++round) {
    const int32_t before = store.Pending();
    std::string message;
    if (store.ReadCurrent(message) && !message.empty() && message != "last") {
      CHECK(input.find(message) != std::string::npos);
    }
    CHECK(files.Text(DataPath(0)).size() <= input.size());
    store.RemoveCurrent();
    // A store that was reset has nothing left; otherwise each removal takes exactly one.
    CHECK(store.Pending() == before - 1 || store.Pending() == 0);
  }
}

// --- lives ---

struct Ledger {
  std::vector<std::string> texts;  // by id: every message a producer tried to add
  std::set<int> required;          // ids whose add succeeded
  std::set<int> delivered;
  int64_t deliveries = 0;
  int64_t stops = 0;
  int64_t unstored = 0;  // removals the store reported as kept in memory only
};

std::string MessageText(int id, FuzzedDataProvider& in) {
  // Pad bytes may be markers, so that a remainder never parses by luck.
  const auto pad = in.ConsumeIntegralInRange<size_t>(0, 24);
  const auto fill = static_cast<char>(in.ConsumeIntegral<uint8_t>());
  return "m" + std::to_string(1000 + id) + ":" + std::string(pad, fill);
}

int IdOf(const std::string& text) {
  if (text.size() < 6 || text[0] != 'm' || text[5] != ':') return -1;
  int id = 0;
  for (size_t i = 1; i < 5; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    id = id * 10 + (text[i] - '0');
  }
  return id - 1000;
}

// A careful producer, run only while no driver is: the index is raised before the record is
// written, so a stop between the two leaves the index counting one record too many (which the
// reader copes with), never one too few (which would hide a record).
bool Add(FileAccess& files, const std::string& text, bool new_file) {
  Bytes raw;
  if (files.Read(IndexPath(), raw) || raw.size() < 16 ||
      ab::GetI32(raw.data()) != OutboxStore::kSignature) {
    return false;
  }
  const int32_t pending = ab::GetI32(raw.data() + 4);
  const int32_t read = ab::GetI32(raw.data() + 8);
  const int32_t write = ab::GetI32(raw.data() + 12);
  if (pending < 0 || read < 0 || read > write || write > 1000) return false;
  const int32_t target = new_file ? write + 1 : write;
  const std::string index = ab::test::OutboxIndex(pending + 1, read, target);
  if (ab::ReplaceFile(files, IndexPath(), Bytes(index.begin(), index.end()))) return false;
  Bytes data;
  const auto ec = files.Read(DataPath(target), data);
  if (ec && ec != std::errc::no_such_file_or_directory) return false;
  if (new_file) data.clear();
  const std::string record = ab::test::OutboxRecord(text);
  data.insert(data.end(), record.begin(), record.end());
  return !ab::ReplaceFile(files, DataPath(target), data);
}

// One life of the driver, as the link drives the store: read, deliver, remove.
void Drive(FileAccess& files, const FaultFiles& disk, bool faults, int budget, Ledger& ledger) {
  Store store(files);
  try {
    store.Load();
  } catch (const fs::filesystem_error&) {
    CHECK(faults || disk.Dead());  // a folder that answers is always usable
    return;
  }
  int last = -1;
  for (int step = 0; step < budget && store.Pending() > 0 && !disk.Dead(); ++step) {
    std::string message;
    const bool ok = store.ReadCurrent(message);
    if (disk.Dead()) break;
    if (ok) {
      const int id = IdOf(message);
      CHECK(id >= 0 && id < static_cast<int>(ledger.texts.size()));
      CHECK(message == ledger.texts[static_cast<size_t>(id)]);
      CHECK(id > last);  // in order within a life, and no message twice
      // Nothing that was added before it is skipped.
      for (auto it = ledger.required.begin(); it != ledger.required.end() && *it < id; ++it) {
        CHECK(ledger.delivered.count(*it) == 1);
      }
      TRACE(" delivered %d\n", id);
      last = id;
      ledger.delivered.insert(id);
      ++ledger.deliveries;
    }
    const int64_t failures = store.StoreFailures();
    store.RemoveCurrent();
    TRACE(" removed: pending %d, unstored %lld\n", store.Pending(),
          static_cast<long long>(store.StoreFailures()));
    // A removal that was not stored is always reported.
    if (store.StoreFailures() != failures) CHECK(static_cast<bool>(store.LastError()));
    CHECK(store.Pending() >= 0);
  }
  ledger.unstored += store.StoreFailures();
}

void Lives(FuzzedDataProvider& in) {
  FaultFiles disk;
  InjectedFaults files(disk);
  Ledger ledger;

  // What producers left before the first start: up to three files of sound records.
  const int files_at_start = in.ConsumeIntegralInRange<int>(1, 3);
  int32_t count = 0;
  for (int f = 0; f < files_at_start; ++f) {
    std::string data;
    for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n, ++count) {
      ledger.texts.push_back(MessageText(count, in));
      ledger.required.insert(count);
      data += ab::test::OutboxRecord(ledger.texts.back());
    }
    disk.Put(DataPath(f), data);
  }
  disk.Put(IndexPath(), ab::test::OutboxIndex(count, 0, files_at_start - 1));
  TRACE("%d messages in %d files\n", count, files_at_start);
  if (in.ConsumeBool()) disk.Put(IndexPath().string() + ".tmp", "torn");

  const int lives = in.ConsumeIntegralInRange<int>(0, 6);
  for (int life = 0; life < lives && in.remaining_bytes() > 0; ++life) {
    if (in.ConsumeBool()) {
      disk.StopAt = in.ConsumeIntegralInRange<int64_t>(0, 80);
      disk.Mode = in.ConsumeBool() ? FaultFiles::Stop::Kill : FaultFiles::Stop::PowerCut;
    }
    std::map<int, InjectedFaults::Kind> faults;
    for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
      faults[in.ConsumeIntegralInRange<int>(0, 80)] =
          static_cast<InjectedFaults::Kind>(in.ConsumeIntegralInRange<int>(0, 2));
    }
    TRACE("life %d: stop at %lld (%s), %zu faults\n", life, static_cast<long long>(disk.StopAt),
          disk.Mode == FaultFiles::Stop::Kill ? "kill" : "power cut", faults.size());
    files.Arm(std::move(faults));

    for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0 && !disk.Dead(); --n) {
      const int id = static_cast<int>(ledger.texts.size());
      ledger.texts.push_back(MessageText(id, in));
      const bool added = Add(files, ledger.texts.back(), in.ConsumeBool());
      if (added) ledger.required.insert(id);
      TRACE(" add %d: %s\n", id, added ? "ok" : "failed");
    }
    if (!disk.Dead()) {
      Drive(files, disk, files.Armed(), in.ConsumeIntegralInRange<int>(0, 12), ledger);
    }
    if (disk.Dead()) ++ledger.stops;
    disk.Restart();
  }

  // A last life on a sound disk drains everything.
  TRACE("last life\n");
  files.Arm({});
  const int total = static_cast<int>(ledger.texts.size());
  Drive(files, disk, false, 4 * total + 8, ledger);
  {
    Store after(files);
    after.Load();
    CHECK(after.Pending() == 0);
  }
  for (const int id : ledger.required) CHECK(ledger.delivered.count(id) == 1);
  const auto extra = ledger.deliveries - static_cast<int64_t>(ledger.delivered.size());
  CHECK(extra <= ledger.stops + ledger.unstored);
  for (const auto& name : disk.Names()) CHECK(!name.ends_with(".tmp"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 0x40) != 0) {
    FuzzedDataProvider in(data + 1, size - 1);
    Lives(in);
  } else {
    RawInput(data, size);
  }
  return 0;
}
