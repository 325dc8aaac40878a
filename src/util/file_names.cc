/*
 * Applies the plain-name rule byte by byte and puts temp under a base directory.
 */
#include "util/file_names.h"

namespace ab {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char ch : name) {
    const auto u = static_cast<unsigned char>(ch);
    // Bytes are compared unsigned, so UTF-8 passes and control characters fail.
    if (ch == '/' || ch == '\\' || ch == ':' || ch == '"' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::filesystem::path TempDir(const std::filesystem::path& base_dir) { return base_dir / "temp"; }

}  // namespace ab
