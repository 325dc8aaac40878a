#pragma once
// The one rule for a file name that comes from outside (the server, a table row) and is used as
// a single entry of a local folder such as temp/, and where that folder lies.

#include <filesystem>
#include <string_view>

namespace ab {

// True for a plain file name: not empty, not "." or "..", no '/', '\\' or ':' (drive), no
// double quote and no control character. Dots elsewhere ("plan..v2.png") are fine: without a
// separator ".." can only be the whole name.
bool IsPlainFileName(std::string_view name);

// The folder of received files and table caches under a program's base directory. The link
// writes there and the tables and HTTP resources read there, so all must agree on it.
std::filesystem::path TempDir(const std::filesystem::path& base_dir);

}  // namespace ab
