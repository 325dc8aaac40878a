/*
 * Builds one timestamped line per call and appends it to the file for that timestamp's day,
 * opening and closing the file each time.
 */
#include "core/daily_log.h"

#include <cstdio>
#include <string>

#include "core/date_time_text.h"
#include "util/log_text.h"

namespace ab {

std::filesystem::path DailyLog::FileFor(Clock::WallTime t) const {
  return dir_ / ("us" + FormatDay(t) + ".log");
}

void DailyLog::WriteDailyLog(std::string_view text) const {
  const auto now = clock_.WallNow();
  std::string entry = FormatDateTime(now);
  entry += " - ";
  // One entry, one line, whatever its text holds.
  entry += EscapeControlBytes(text);
  entry += "\r\n";
  // The day comes from the same now as the stamp, so an entry never lands in a neighbouring day's
  // file.
  std::FILE* f = std::fopen(FileFor(now).c_str(), "ab");
  if (f == nullptr) return;
  std::fwrite(entry.data(), 1, entry.size(), f);
  std::fclose(f);
}

}  // namespace ab
