#pragma once
// The operators' listener of a running driver: its setup.ini lines, a scrape, and the value of
// one sample of the exposition text.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "e2e_fixture.h"

namespace ab::e2e {

inline std::string AdminIni(uint16_t port) {
  return "[admin]\nPort=" + std::to_string(port) + "\n";
}

// The value of the sample written exactly as `series` (name and labels), if present.
inline std::optional<double> Sample(const std::string& text, const std::string& series) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
        line[series.size()] == ' ') {
      return std::strtod(line.c_str() + series.size() + 1, nullptr);
    }
  }
  return std::nullopt;
}

// The promtool lint of an exposition text: its output, or nullopt when promtool is absent.
inline std::optional<std::string> PromtoolCheck(const std::filesystem::path& dir,
                                                const std::string& text, int& rc) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) return std::nullopt;
  const auto in = dir / "scrape.txt";
  const auto out = dir / "promtool.txt";
  std::ofstream(in) << text;
  const std::string cmd =
      "promtool check metrics < '" + in.string() + "' > '" + out.string() + "' 2>&1";
  const int status = std::system(cmd.c_str());
  rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace ab::e2e
