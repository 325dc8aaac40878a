// LoadFromFile on arbitrary bytes. Byte 0 picks the form: bit 0 compressed, bit 1 compress the
// rest here first (a valid stream around fuzzed content), bit 2 text form, bit 3 structure only,
// bit 4 cache and archive on. Every value of the first fields and rows is then read.
//
// The folder and the tables are made once per process; each input clears and re-arms them, and
// an input with caches on starts from empty cache folders.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tables/base_client.h"
#include "tables/conversion_error.h"
#include "tables/table_file_writer.h"

namespace {

const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    // Memory-backed when the machine has it: the cache inputs write a file per column.
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    auto root = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
    auto d = root / ("fuzz-table-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(d / "temp");
    return d;
  }();
  static const bool cleanup = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
  }) == 0;
  (void)cleanup;
  return dir;
}

// Reading is the costly part of an input, and the same accessors run on every field and row.
constexpr int32_t kReadFields = 64;
constexpr int32_t kReadRows = 16;

void ReadEverything(ab::TBaseClient& t) {
  int32_t rows = std::min(t.RowCount(), kReadRows);
  int32_t fields = std::min(static_cast<int32_t>(t.Fields.size()), kReadFields);
  for (int32_t k = 1; k <= fields; ++k) {
    for (int32_t r = -1; r <= rows + 1; ++r) {
      ab::FieldGFB* f = t.FieldAtRow(k, r);
      try {
        (void)f->AsInteger();
      } catch (const ab::ConversionError&) {
      }
      try {
        (void)f->AsFloat();
      } catch (const ab::ConversionError&) {
      }
      (void)f->AsString();
      (void)f->AsDateTime();
      (void)f->AsCardinal();
      (void)f->AsBytes();
    }
  }
  for (int32_t v = 0; v <= std::min(t.Count(), kReadRows) + 1; ++v) {
    t.SetRecordIndex(v);
    (void)ab::AsString(t.FieldByNumberAt(1, v));
  }
  (void)t.RowOfNumber(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  ab::Bytes body(data + 1, data + size);
  if (mode & 2) body = ab::Compress(body);

  const bool cached = (mode & 16) != 0;
  std::error_code ec;
  if (cached) {
    std::filesystem::remove_all(Dir() / "temp" / "object", ec);
    std::filesystem::remove_all(Dir() / "arh" / "object", ec);
  }
  static ab::TBaseC tables;
  ab::AddTable(tables, Dir(), "object", "", "", cached, cached);
  ab::TBaseClient& t = *tables[0];
  t.Clear();
  t.SetSorted(false);
  t.RawFile = (mode & 4) == 0;
  t.Compressed = (mode & 3) != 0;
  t.StructureOnly = (mode & 8) != 0;
  t.OpenSharedAttempts = 1;
  std::filesystem::path file = Dir() / "temp" / "in.dat";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  try {
    t.LoadFromFile("temp/in.dat");
  } catch (const ab::ConversionError&) {
  }
  ReadEverything(t);
  if (cached) {
    // Read the caches just written back into a second table.
    static ab::TBaseC again;
    ab::AddTable(again, Dir(), "object", "", "", true, false);
    again[0]->OpenSharedAttempts = 1;
    (void)again[0]->BuildLoadRequest();
    ReadEverything(*again[0]);
  }
  t.Sort = t.Fields.size() > 2 ? t.Fields[2]->FieldName : "";
  t.SetSorted(true);
  std::filesystem::remove(file, ec);
  return 0;
}
