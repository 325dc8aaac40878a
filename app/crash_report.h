#pragma once
// On SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT: writes the version, the build id and a
// backtrace to stderr and to the link's diagnostic log, then raises the signal again with its
// default action, so that the core still reaches systemd-coredump. The handler only makes
// async-signal-safe calls; everything it needs is prepared beforehand.

#include <filesystem>
#include <string>

namespace ab::app {

// Call once, early in main. log_dir is where the link's diagnostic log lives.
void InstallCrashReport(const std::string& version, const std::string& build_id,
                        const std::filesystem::path& log_dir);
// The diagnostic log's name carries the local date: call now and then (the status loop does,
// every second) so that a report goes to the current day's file.
void RefreshCrashLogPath();

}  // namespace ab::app
