// Drives the link session and its data synchronisation, with no socket and no thread, with what
// a hostile or broken server could send once the tables are loaded: commands with fuzzed
// members, record messages, file chunks, time. Beyond memory errors it checks that nothing is
// written outside the working folder and that a file beside it (reachable by "..", an absolute
// path or a symlink) is never sent.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "link/link_sync.h"
#include "link/session_rig.h"
#include "tables/base_client.h"
#include "tables/table_file_writer.h"
#include "util/bytes.h"
#include "util/queue.h"

namespace {

constexpr char kSecret[] = "OUTSIDE-THE-WORKING-FOLDER";
const char* const kTables[] = {"mesmaps", "otvl", "otvls", "object"};
const char* const kCommands[] = {
    "testex",          "refreshtid",        "newlk",           "netyesadddatadatabase",
    "queuezag",        "getarchiveok",      "historyfromfile", "tablerawfromfile",
    "filetoserverok",  "refreshdatadatabase", "sendfilenotfind", "sendfile",
    "startrecivefileerror", "startrecivefileerror2", "startrecivefile", "filetoserver",
    "mobiltech",       "regok"};

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string_view Take(size_t k) {
    k = std::min(k, n);
    std::string_view s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

ab::TableData Small(const std::string& name) {
  ab::TableData t;
  t.Name = name;
  t.RowCount = 3;
  ab::FieldData n, pd, v;
  n.Name = "n_abs";
  n.Numbers = {1, 2, 3};
  pd.Name = "p_d";
  pd.Type = 3;
  pd.Numbers = {0, 0, 0};
  v.Name = "name";
  v.Type = 24;
  v.Texts = {"a", "b", "c"};
  t.Fields = {n, pd, v};
  return t;
}

struct Sandbox {
  std::filesystem::path parent, work;
  Sandbox() {
    // A memory file system where there is one: the outbox syncs its folder on every load.
    std::error_code ec;
    const auto root = std::filesystem::is_directory("/dev/shm", ec)
                          ? std::filesystem::path("/dev/shm")
                          : std::filesystem::temp_directory_path();
    parent = root / ("ab-sync-fuzz-" + std::to_string(static_cast<long>(getpid())));
    work = parent / "work";
    std::filesystem::remove_all(parent);
    std::filesystem::create_directories(work);
    std::ofstream(parent / "outside.txt") << kSecret;
    std::filesystem::create_symlink(parent / "outside.txt", work / "inside.txt");
  }
  // Only the working folder and the planted file may exist beside each other.
  void Check() const {
    for (const auto& e : std::filesystem::directory_iterator(parent)) {
      const auto name = e.path().filename();
      if (name != "work" && name != "outside.txt") {
        std::fprintf(stderr, "written outside the working folder: %s\n", e.path().c_str());
        std::abort();
      }
    }
  }
};

// Runs the session until it has nothing left to do now, checking what it sends.
void Step(ab::test::SessionRig& rig, uint64_t now) {
  for (int i = 0; i < 50 && rig.session.Poll(now); ++i) {
  }
  for (const auto& d : rig.session.Sends()) {
    const auto dec = ab::test::Decode(d.Data);
    if (dec.Data.find(kSecret) != std::string::npos) {
      std::fprintf(stderr, "a file outside the working folder was sent\n");
      std::abort();
    }
  }
  rig.session.ClearSends();
  std::string e;
  while (rig.queues.EventQueue.Pop(e)) {
  }
  while (rig.log.Pop(e)) {
  }
}

ab::ReceivedDatagram Chunk(uint8_t kind, int64_t number, int32_t chunk, int32_t count,
                           int32_t offset, int32_t total, std::string_view data) {
  return ab::test::Received(kind, number, chunk, count, offset, total, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Sandbox box;
  // The tables as the server delivers them, made once.
  static const std::vector<ab::Bytes> images = [] {
    std::vector<ab::Bytes> v;
    for (const char* t : kTables) v.push_back(ab::BuildRawTable(Small(t)));
    return v;
  }();
  std::error_code ec;
  std::filesystem::remove_all(box.work / "temp", ec);
  std::filesystem::remove_all(box.work / "arh", ec);
  std::filesystem::create_directories(box.work / "temp", ec);

  uint64_t now = 100000 * ab::kTicksPerMs;
  static ab::test::SessionQueues shared;
  ab::test::SessionRig rig(box.work, &shared);
  ab::TBaseC tables;
  for (const char* t : kTables) ab::AddTable(tables, box.work, t, "", "", false, false);
  ab::TAQueue queues;
  ab::AddQueue(queues, "bg");
  rig.settings.Queues = &queues;
  ab::LinkSync sync(rig.session, &tables, rig.lock, [](const std::string&) {});
  rig.settings.Sync = &sync;

  // Registered, with the four tables loaded.
  rig.Register(now);
  {
    std::lock_guard guard(rig.lock);
    for (size_t i = 0; i < tables.size(); ++i) tables[i]->LoadRawImage(images[i]);
  }
  Step(rig, now);
  if (!rig.status.TablesReady.load()) {
    std::fprintf(stderr, "the harness did not get the tables loaded\n");
    std::abort();
  }

  int64_t number = 100;
  Input in{data, size};
  while (in.n > 0) {
    const uint8_t op = in.Byte();
    switch (op % 6) {
      case 0: {  // a known command with fuzzed members
        const char* name = kCommands[in.Byte() % std::size(kCommands)];
        const std::string_view rest = in.Take(in.Byte());
        rig.session.OnCommand(std::string("{\"$c$\":\"") + name + "\"," + std::string(rest) + "}",
                              now);
        break;
      }
      case 1: {  // any text
        const std::string_view text = in.Take(static_cast<size_t>(in.Byte()) * 4);
        if (!text.empty()) rig.session.OnCommand(text, now);
        break;
      }
      case 2: {  // a record message
        const std::string_view r = in.Take(static_cast<size_t>(in.Byte()) * 4);
        rig.session.OnDatagram(
            Chunk(ab::kKindRecord, ++number, 1, 1, 0, static_cast<int32_t>(r.size()), r), now);
        break;
      }
      case 3: {  // a file chunk with fuzzed placement
        const int32_t count = 1 + in.Byte() % 4;
        const int32_t chunk = in.Byte() % 6;
        const int32_t total = in.Byte() * 16;
        const int32_t offset = in.Byte() * 16 - 64;
        const std::string_view d = in.Take(in.Byte());
        const int64_t n = number + (op >> 7 ? 0 : 1);
        if (ab::AgeOf(n, rig.session.ExpectedNumber()) == ab::MessageAge::kNew) {
          rig.session.OnDatagram(Chunk(ab::kKindFile, n, chunk, count, offset, total, d), now);
        }
        if (op >> 7 == 0) ++number;
        break;
      }
      case 4:  // time passes
        now += static_cast<uint64_t>(in.Byte()) * 250 * ab::kTicksPerMs;
        break;
      case 5:  // the picture handler awaits a file
        sync.SetAwaitedFile(std::string(in.Take(in.Byte() % 32)));
        break;
    }
    Step(rig, now);
  }
  rig.settings.Sync = nullptr;
  box.Check();
  return 0;
}
