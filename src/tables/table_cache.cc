// Local copies of a table: the scrambled structure and column caches under temp/<table>/ and the
// plain column archive under arh/<table>/. Only this program reads them back.

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "tables/base_client.h"
#include "util/func.h"

namespace ab {

namespace {

// The same Scramble call with this key is used both to write the caches and to read them back in
// LoadCache.
constexpr uint8_t kCacheKeyTable = 1;
// Layout: bytes 0–1 are seeds, byte 2 is the type code, and bytes 3–18 are the MD5 of everything
// after byte 18.
constexpr size_t kCacheHead = 19;  // seeds, type code, MD5 digest

// Field names come from the server: one that could leave the table's directory gets no file.
bool SafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 4 keeps the NUL in the set; without it the literal would end at the colon. '/',
  // '\\', ':' and NUL are all refused.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Writes exactly count elements in little-endian order on any host. Missing elements are zeros: 2
// Ints with count 3 give 12 bytes, the last 4 of them zero.
template <typename T>
void AppendArray(Bytes& out, const Column<T>& v, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    T e = i < v.size() ? v[i] : T{};
    uint8_t b[sizeof(T)];
    std::memcpy(b, &e, sizeof(T));
    if constexpr (std::endian::native != std::endian::little) std::reverse(b, b + sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
  }
}

// Up to count elements from the bytes. A cache file shorter than its counts gives a shorter
// column (read as empty beyond its end), so a damaged count cannot make us allocate.
template <typename T>
void FillArray(Column<T>& v, size_t count, std::span<const uint8_t> bytes) {
  // For example, count 10 with 25 bytes of uint32 gives 6 elements; the trailing 1 byte is
  // ignored.
  size_t n = std::min(count, bytes.size() / sizeof(T));
  v.assign(n, T{});
  for (size_t i = 0; i < n; ++i) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, bytes.data() + i * sizeof(T), sizeof(T));
    if constexpr (std::endian::native != std::endian::little) std::reverse(b, b + sizeof(T));
    std::memcpy(&v[i], b, sizeof(T));
  }
}

// The per-row column bytes as they came in the table file (codes for 15/16, offsets for 24).
Bytes ColumnBytes(const FieldGFB& f, size_t rows) {
  // ShortText and RawBytes take rows * RowBytes() bytes, and the other types take one element per
  // row.
  Bytes out;
  const Stru_Data& d = f.Data;
  switch (f.FieldType) {
    case kTypeInt:
    case kTypeHexInt:
    case kTypePoolText:
      AppendArray(out, d.Ints, rows);
      break;
    case kTypeShortText:
    case kTypeRawBytes:
      AppendArray(out, d.Bytes, rows * f.RowBytes());
      break;
    case kTypeByte:
    case kTypeCoded16:
      AppendArray(out, d.Bytes, rows);
      break;
    case kTypeBool:
      AppendArray(out, d.Bools, rows);
      break;
    case kTypeWord:
    case kTypeCoded32:
      AppendArray(out, d.Words, rows);
      break;
    case kTypeSingle:
      AppendArray(out, d.Singles, rows);
      break;
    case kTypeDouble:
      AppendArray(out, d.Doubles, rows);
      break;
    case kTypeCardinal:
    case kTypeSeconds:
      AppendArray(out, d.Cardinals, rows);
      break;
    case kTypeDate:
      AppendArray(out, d.Dates, rows);
      break;
    case kTypeInt64:
      AppendArray(out, d.Int64s, rows);
      break;
    default:
      break;
  }
  return out;
}

size_t DictionarySize(const FieldGFB& f) {
  // Coded32 keeps its dictionary keys in Cardinals and Coded16 in Words, while their per-row codes
  // are in Words and Bytes.
  return f.FieldType == kTypeCoded32 ? f.Data.Cardinals.size() : f.Data.Words.size();
}

uint32_t DictionaryKey(const FieldGFB& f, size_t k) {
  return f.FieldType == kTypeCoded32 ? f.Data.Cardinals[k] : f.Data.Words[k];
}

std::string DictionaryText(const FieldGFB& f, size_t k) {
  // The text is capped at 255 characters so its length fits the one length byte of the cache
  // entry.
  return k < f.Data.Strings.size() ? f.Data.Strings[k].substr(0, 255) : std::string();
}

bool ReadWhole(std::FILE* f, Bytes& out) {
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  return !std::ferror(f);
}

void Md5(std::span<const uint8_t> data, uint8_t digest[16]) {
  unsigned int len = 0;
  // EVP_Digest writes the 16-byte MD5 into digest in one call.
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
}

}  // namespace

// Replaces the file whole through a temporary file, so that a stop half-way leaves the old
// file or the new one. A file that cannot be written is removed rather than left stale.
static void WriteFile(TBaseClient& t, const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  // The table's own file access is used when set, otherwise the POSIX one without syncing.
  FileAccess& files = t.CacheFiles != nullptr ? *t.CacheFiles : FileAccess::PosixUnsynced();
  if (ReplaceFile(files, path, bytes)) {
    ++t.CacheWriteFailures;
    files.Remove(path);
  }
}

void TBaseClient::WriteStructureCache(std::vector<uint8_t>& image) {
  if (!SafeFileName(NameTable)) return;
  // The caller's image is changed in place and holds the scrambled bytes after this call.
  SeedBytes(image);
  Scramble(image, kCacheKeyTable);
  std::error_code ec;
  std::filesystem::create_directories(CacheDir(), ec);
  WriteFile(*this, CacheDir() / (NameTable + ".cacheb"), image);
}

void TBaseClient::WriteColumnFiles(const FieldGFB& f) {
  if (!SafeFileName(f.FieldName) || !SafeFileName(NameTable)) return;
  if (!CacheEnabled && !ArchiveEnabled) return;
  // A negative row count counts as zero. The archive dictionary is still written, but no column
  // file is.
  size_t rows = static_cast<size_t>(std::max(RowCount_, 0));
  bool coded = f.FieldType == kTypeCoded32 || f.FieldType == kTypeCoded16;
  std::error_code ec;

  if (ArchiveEnabled) {
    std::filesystem::create_directories(ArchiveDir(), ec);
    std::filesystem::path base = ArchiveDir() / f.FieldName;
    if (coded) {
      // Keys shortened to 2 bytes (type 15) or 1 byte (type 16); a text longer than its slot
      // is cut to fit.
      Bytes ffs;
      // A negative TextWidth gives a zero-byte text slot.
      size_t slot = static_cast<size_t>(std::max(f.TextWidth, 0));
      for (size_t k = 0; k < DictionarySize(f); ++k) {
        uint32_t key = DictionaryKey(f, k);
        if (f.FieldType == kTypeCoded32) {
          // The archive keeps Coded32 keys as 2 bytes, although the cache below keeps them as 4.
          AppendU16(ffs, static_cast<uint16_t>(key));
        } else {
          ffs.push_back(static_cast<uint8_t>(key));
        }
        AppendSlotText(ffs, DictionaryText(f, k), slot);
      }
      WriteFile(*this, base.string() + ".ffs", ffs);
    }
    if (rows > 0) {
      WriteFile(*this, base.string() + ".ffb", ColumnBytes(f, rows));
      if (f.FieldType == kTypePoolText) WriteFile(*this, base.string() + ".ffv", f.Data.Bytes);
    }
  }

  if (CacheEnabled && rows > 0) {
    Bytes payload;
    if (coded) {
      payload.push_back(f.FieldType);
      // The count is capped at 65535 so it fits the two-byte count; entries past that are left
      // out.
      size_t count = std::min<size_t>(DictionarySize(f), 0xFFFF);
      AppendU16(payload, static_cast<uint16_t>(count));
      for (size_t k = 0; k < count; ++k) {
        uint32_t key = DictionaryKey(f, k);
        if (f.FieldType == kTypeCoded32) {
          AppendU32(payload, key);
        } else {
          AppendU16(payload, static_cast<uint16_t>(key));
        }
        std::string text = DictionaryText(f, k);
        // For example, a Coded16 field with the entries "ab" and "xyz" gives 1 + 2 + (2+1+2) +
        // (2+1+3) = 14 bytes before the column.
        payload.push_back(static_cast<uint8_t>(text.size()));
        payload.insert(payload.end(), text.begin(), text.end());
      }
    }
    Bytes column = ColumnBytes(f, rows);
    payload.insert(payload.end(), column.begin(), column.end());
    // The pool goes after the row offsets; LoadCache finds it at row_count * 4 bytes into the
    // payload.
    if (f.FieldType == kTypePoolText)
      payload.insert(payload.end(), f.Data.Bytes.begin(), f.Data.Bytes.end());

    // Bytes 0–1 stay zero here for SeedBytes, and the digest covers only the payload, so LoadCache
    // checks it over bytes 19 onward.
    Bytes file(kCacheHead);
    file[2] = f.FieldType;
    Md5(payload, file.data() + 3);
    file.insert(file.end(), payload.begin(), payload.end());
    SeedBytes(file);
    Scramble(file, kCacheKeyTable);
    std::filesystem::create_directories(CacheDir(), ec);
    WriteFile(*this, CacheDir() / (f.FieldName + ".cache"), file);
  }
}

void TBaseClient::DropCachedColumns() {
  for (auto& f : Fields) {
    // An empty digest keeps the field out of the md5 map of the load request, so its data is
    // fetched again.
    f->Md5.clear();
    f->Present = false;
    f->Data = Stru_Data{};
  }
}

FilePtr TBaseClient::OpenShared(const std::filesystem::path& path, int attempts) {
  // The file is opened up to `attempts` times, with 1 ms between tries. Zero or fewer attempts
  // never opens it.
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FilePtr f(std::fopen(path.c_str(), "r+b"));
    if (f) return f;
  }
  return nullptr;
}

void TBaseClient::LoadCache() {
  ++ChangeCount_;
  if (!CacheEnabled || !SafeFileName(NameTable)) return;
  std::error_code ec;
  std::filesystem::path structure_path = CacheDir() / (NameTable + ".cacheb");
  if (!std::filesystem::is_regular_file(structure_path, ec)) return;
  Bytes image;
  {
    FilePtr f = OpenShared(structure_path, OpenSharedAttempts);
    if (!f || !ReadWhole(f.get(), image)) return;
  }
  Scramble(image, kCacheKeyTable);
  // The 2 seed bytes come before the table header.
  if (image.size() < 2 + kTableHeaderSize) return;
  const uint8_t* header = image.data() + 2;
  int32_t rows = GetI32(header + kHeaderRowCount);
  // An out-of-range row count still loads the structure, but reads no column rows.
  if (rows < 0 || rows > kMaxRowCount) rows = 0;
  // Only the low 16 bits of the field count are used, capped at kMaxDescriptors.
  auto n = std::min(static_cast<size_t>(GetI32(header + kHeaderFieldCount) & 0xFFFF),
                    static_cast<size_t>(kMaxDescriptors));
  size_t row_count = static_cast<size_t>(rows);

  for (size_t k = 0; k < n; ++k) {
    // Descriptors follow the seeds and the header back to back, kDescriptorSize bytes each.
    size_t at = 2 + kTableHeaderSize + k * kDescriptorSize;
    if (at + kDescriptorSize > image.size()) break;
    FieldDescriptor d = FieldDescriptor::Read(image.data() + at);
    if (!DescriptorWidthsValid(d)) break;  // not a structure this program wrote
    // The field is added even when its name gets no file, so the structure stays complete.
    FieldGFB& f = *Fields[static_cast<size_t>(AddField(d))];
    if (!SafeFileName(f.FieldName)) continue;
    std::filesystem::path column_path = CacheDir() / (f.FieldName + ".cache");
    if (!std::filesystem::exists(column_path, ec)) continue;
    Bytes file;
    {
      FilePtr cf = OpenShared(column_path, OpenSharedAttempts);
      if (!cf) return;  // stops the whole load: later fields get no digest
      if (!ReadWhole(cf.get(), file)) return;
    }
    Scramble(file, kCacheKeyTable);
    if (file.size() < kCacheHead) continue;  // too short to be ours
    uint8_t digest[16];
    Md5({file.data() + kCacheHead, file.size() - kCacheHead}, digest);
    if (std::memcmp(digest, file.data() + 3, sizeof digest) != 0) {
      // Cut short or damaged: no digest may claim it, so the whole table is asked for anew.
      DropCachedColumns();
      return;
    }
    f.Md5 = BytesToHex({file.data() + 3, 16});
    // The type stored with the column takes the place of the descriptor's type, and the switch
    // below goes by it.
    f.FieldType = file[2];
    f.Present = true;
    // With no rows, the field keeps its digest and presence but no column data.
    if (row_count == 0) continue;

    std::span<const uint8_t> payload(file.data() + kCacheHead, file.size() - kCacheHead);
    Stru_Data& data = f.Data;
    switch (f.FieldType) {
      case kTypeCoded32:
      case kTypeCoded16: {
        bool wide = f.FieldType == kTypeCoded32;
        // Byte 0 of the payload is the type code written with it, and bytes 1–2 are the entry
        // count; entries start at byte 3.
        size_t count = payload.size() >= 3 ? GetU16(payload.data() + 1) : 0;
        size_t pos = 3;
        std::vector<uint32_t> keys;
        std::vector<std::string> texts;
        size_t key_size = wide ? 4 : 2;
        // The loop stops where a key and its length byte would not fit. A text running past the
        // end is cut to what is left.
        for (size_t e = 0; e < count && pos + key_size + 1 <= payload.size(); ++e) {
          uint32_t key = wide ? GetU32(payload.data() + pos) : GetU16(payload.data() + pos);
          size_t len = payload[pos + key_size];
          pos += key_size + 1;
          len = std::min(len, payload.size() - pos);
          keys.push_back(key);
          texts.emplace_back(reinterpret_cast<const char*>(payload.data() + pos), len);
          pos += len;
        }
        if (wide) {
          data.Cardinals.assign(keys.begin(), keys.end());
          // Per-row codes follow the dictionary: 2 bytes per row for Coded32 and 1 for Coded16.
          FillArray(data.Words, row_count, payload.subspan(std::min(pos, payload.size())));
        } else {
          data.Words.assign(keys.begin(), keys.end());
          FillArray(data.Bytes, row_count, payload.subspan(std::min(pos, payload.size())));
        }
        data.Strings = std::move(texts);
        break;
      }
      case kTypePoolText: {
        FillArray(data.Ints, row_count, payload);
        size_t offsets = row_count * 4;
        // The pool size comes from the descriptor's Count, clamped to 0..kMaxPoolBytes. With 3
        // rows, the pool starts at payload byte 12.
        size_t pool = static_cast<size_t>(std::clamp(d.Count, 0, kMaxPoolBytes));
        FillArray(data.Bytes, pool, payload.subspan(std::min(offsets, payload.size())));
        break;
      }
      case kTypeInt:
      case kTypeHexInt:
        FillArray(data.Ints, row_count, payload);
        break;
      case kTypeShortText:
      case kTypeRawBytes:
        FillArray(data.Bytes, row_count * f.RowBytes(), payload);
        break;
      case kTypeByte:
        FillArray(data.Bytes, row_count, payload);
        break;
      case kTypeBool:
        FillArray(data.Bools, row_count, payload);
        break;
      case kTypeWord:
        FillArray(data.Words, row_count, payload);
        break;
      case kTypeSingle:
        FillArray(data.Singles, row_count, payload);
        break;
      case kTypeDouble:
        FillArray(data.Doubles, row_count, payload);
        break;
      case kTypeCardinal:
      case kTypeSeconds:
        FillArray(data.Cardinals, row_count, payload);
        break;
      case kTypeDate:
        FillArray(data.Dates, row_count, payload);
        break;
      case kTypeInt64:
        FillArray(data.Int64s, row_count, payload);
        break;
      default:
        break;
    }
  }
}

}  // namespace ab
