#include "crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>

namespace ab::app {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathMax = 4096;

char version_text[64];
char build_id_text[128];
char log_dir_text[kPathMax - 64];
// Two buffers for the log path: the refresher writes the one not in use, then flips.
char log_paths[2][kPathMax];
std::atomic<int> log_path_current{-1};
std::atomic<bool> reporting{false};
alignas(16) char alt_stack[64 * 1024];

// Copies at most size - 1 bytes and terminates.
void CopyText(char* to, size_t size, const std::string& from) {
  const size_t n = std::min(size - 1, from.size());
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// A small text buffer filled without allocation or locale.
class Line {
 public:
  void Add(const char* s) {
    while (*s != '\0' && n_ < sizeof buf_) buf_[n_++] = *s++;
  }
  void Dec(unsigned long v) {
    char tmp[24];
    int i = 0;
    do {
      tmp[i++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (i > 0 && n_ < sizeof buf_) buf_[n_++] = tmp[--i];
  }
  void Hex(uintptr_t v) {
    Add("0x");
    char tmp[2 * sizeof v];
    int i = 0;
    do {
      tmp[i++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    while (i > 0 && n_ < sizeof buf_) buf_[n_++] = tmp[--i];
  }
  void WriteTo(int fd) const {
    size_t done = 0;
    while (done < n_) {
      const ssize_t w = write(fd, buf_ + done, n_ - done);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }

 private:
  char buf_[1024];
  size_t n_ = 0;
};

void Report(int fd, const Line& head, void* const* frames, int count) {
  head.WriteTo(fd);
  backtrace_symbols_fd(frames, count, fd);
  Line end;
  end.Add("end of crash report\n");
  end.WriteTo(fd);
}

void OnCrash(int sig, siginfo_t* info, void*) {
  // A second thread crashing meanwhile only waits for the default action.
  if (!reporting.exchange(true)) {
    Line head;
    head.Add("alarm-bridge crashed: ");
    head.Add(SignalName(sig));
    head.Add(" (signal ");
    head.Dec(static_cast<unsigned long>(sig));
    head.Add(")");
    if (info != nullptr && info->si_code <= 0) {
      // Sent by kill() or raise(): there is no faulting address, but a sender.
      head.Add(" sent by process ");
      head.Dec(static_cast<unsigned long>(info->si_pid));
    } else if (info != nullptr) {
      head.Add(" at address ");
      head.Hex(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    head.Add("\nversion ");
    head.Add(version_text);
    head.Add(", build id ");
    head.Add(build_id_text[0] != '\0' ? build_id_text : "none");
    head.Add("\nbacktrace:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    Report(STDERR_FILENO, head, frames, count);
    const int current = log_path_current.load();
    if (current >= 0) {
      const int fd = open(log_paths[current], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
      if (fd >= 0) {
        Report(fd, head, frames, count);
        close(fd);
      }
    }
  }
  // SA_RESETHAND has put the default action back; the signal is delivered when we return.
  raise(sig);
}

}  // namespace

void RefreshCrashLogPath() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "/udpc_%Y%m%d.log", &local);
  const int next = log_path_current.load() == 0 ? 1 : 0;
  CopyText(log_paths[next], kPathMax, std::string(log_dir_text) + name);
  log_path_current.store(next);
}

void InstallCrashReport(const std::string& version, const std::string& build_id,
                        const std::filesystem::path& log_dir) {
  CopyText(version_text, sizeof version_text, version);
  CopyText(build_id_text, sizeof build_id_text, build_id);
  CopyText(log_dir_text, sizeof log_dir_text, log_dir.string());
  RefreshCrashLogPath();
  // The first backtrace() loads the unwinder, which allocates: do it now, not in the handler.
  void* warm[2];
  backtrace(warm, 2);

  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);  // so that a stack overflow of the main thread is reported too

  struct sigaction sa = {};
  sa.sa_sigaction = OnCrash;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace ab::app
