/*
 * Unpacks an archive whose fixed-size descriptor holds its name and the byte lengths of three
 * parts, writing the parts in order as name plus one of three extensions into a subfolder derived
 * from the name. ArchiveDatedPath builds that subfolder path. StoreArchive reads the descriptor
 * and checks the name. It then moves any parts left flat in the folder into the subfolder and
 * copies each part's bytes from the stream right after the descriptor. It returns the name, or
 * nullopt with the reason put in why when why is given.
 */
#include "link/archive_store.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include "link/safe_names.h"
#include "util/bytes.h"

namespace ab {

namespace {
// kLengthAt[i] is the descriptor offset of the 32-bit length of the part written with
// kExtensions[i], so the two arrays must stay in step.
constexpr std::array<const char*, 3> kExtensions = {".fm8", ".fp8", ".fz8"};
constexpr std::array<int, 3> kLengthAt = {35, 43, 51};

// Appends ext to the whole path text, so a dot already in the name stays: "a.b" with ".fm8" gives
// "a.b.fm8", unlike replace_extension.
std::filesystem::path WithExt(const std::filesystem::path& p, const char* ext) {
  return std::filesystem::path(p.native() + ext);
}
}  // namespace

// Splits the text after the first underscore into a 4-character folder and an optional 2-character
// subfolder. Examples: "k_abcdefg" gives "abcd/ef/k_abcdefg", "k_abcd" gives "abcd/k_abcd", "k_ab"
// gives "ab/k_ab". A name without underscore is split the same way as a whole.
std::filesystem::path ArchiveDatedPath(std::string_view archive) {
  const size_t cut = archive.find('_');
  const std::string_view rest = cut == std::string_view::npos ? archive : archive.substr(cut + 1);
  std::filesystem::path p;
  if (rest.size() == 4) {
    p = std::filesystem::path(std::string(rest));
  } else {
    p = std::filesystem::path(std::string(rest.substr(0, 4)));
    if (rest.size() > 4) p /= std::string(rest.substr(4, 2));
  }
  return p / std::string(archive);
}

std::optional<std::string> StoreArchive(const std::filesystem::path& file,
                                        const std::filesystem::path& folder, std::string* why) {
  auto fail = [&](std::string text) -> std::optional<std::string> {
    if (why != nullptr) *why = std::move(text);
    return std::nullopt;
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open");
  std::array<uint8_t, kArchiveDescriptorSize> d{};
  in.read(reinterpret_cast<char*>(d.data()), d.size());
  if (in.gcount() != kArchiveDescriptorSize) return fail("short descriptor");
  // The first descriptor byte is the name length; it is capped at 30 so the name is read only from
  // the bytes that follow.
  const size_t n = std::min<size_t>(d[0], 30);
  std::string name(reinterpret_cast<const char*>(d.data() + 1), n);
  if (!IsPlainFileName(name)) return fail("archive name refused: " + name);

  std::error_code ec;
  const std::filesystem::path dated = folder / ArchiveDatedPath(name);
  std::filesystem::create_directories(dated.parent_path(), ec);
  if (ec) return fail("cannot create " + dated.parent_path().string());
  const std::filesystem::path flat = folder / name;
  // A part still stored flat as folder/name plus extension is copied into the subfolder and
  // removed; the loop below then writes each part afresh.
  for (const char* ext : kExtensions) {
    const auto old = WithExt(flat, ext);
    if (old != WithExt(dated, ext) && std::filesystem::exists(old, ec)) {
      std::filesystem::copy_file(old, WithExt(dated, ext),
                                 std::filesystem::copy_options::overwrite_existing, ec);
      std::filesystem::remove(old, ec);
    }
  }
  std::vector<char> buffer(64 * 1024);
  bool short_file = false;
  for (size_t i = 0; i < kExtensions.size(); ++i) {
    const auto target = WithExt(dated, kExtensions[i]);
    // The old target is removed first, so each part goes to a newly created file.
    std::filesystem::remove(target, ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot create " + target.string());
    // A negative length copies nothing; a length past the end copies what is there.
    int64_t left = std::max<int32_t>(GetI32(d.data() + kLengthAt[i]), 0);
    while (left > 0) {
      in.read(buffer.data(), static_cast<std::streamsize>(
                                 std::min<int64_t>(left, static_cast<int64_t>(buffer.size()))));
      const std::streamsize got = in.gcount();
      if (got <= 0) {
        short_file = true;
        break;
      }
      out.write(buffer.data(), got);
      left -= got;
    }
  }
  // A short archive still counts as stored: the name is returned, and only why carries the note.
  if (short_file && why != nullptr) *why = "archive shorter than its parts";
  return name;
}

}  // namespace ab
