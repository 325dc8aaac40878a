// alarm-bridge: the status window by default, or --headless for servers.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/controller.h"
#include "crash_report.h"
#include "headless.h"
#include "options.h"
#include "service_notify.h"
#include "util/build_id.h"
#include "util/codepage.h"
#include "version.h"

#if defined(AB_TEST_HOOKS)
#include "link_hold.h"
#endif

#if defined(AB_WITH_GUI)
#include <QApplication>

#include "main_window.h"
#endif

namespace {

// Computed on first use and kept, so the crash report and the controller options get the same
// string.
const std::string& BuildId() {
  static const std::string id = ab::ProgramBuildId();
  return id;
}

ab::ControllerOptions DefaultOptions() {
  ab::ControllerOptions o;
  o.WorkDir = std::filesystem::current_path();
  o.Version = ab::app::kVersion;
  o.BuildId = BuildId();
  return o;
}

// The notifier is declared before the controller, so it is destroyed after it. OnLinkLoop runs on
// the link's protocol thread, which makes the watchdog ping depend on that thread still looping.
// In test builds the same hook is where the thread can be held.
int RunHeadless() {
  ab::app::ServiceNotifier notifier;  // outlives the link that pings it
  ab::ControllerOptions options = DefaultOptions();
  options.OnLinkLoop = [&notifier] {
    notifier.Watchdog();
#if defined(AB_TEST_HOOKS)
    ab::app::HoldLinkWhileAsked();
#endif
  };
  ab::Controller controller(std::move(options));
  // Display lines are kept in CP1251 and printed as UTF-8, flushed per line so that a reader of a
  // pipe sees each one at once.
  controller.Display().OnLine = [](const std::string& line) {
    std::cout << ab::Cp1251ToUtf8(line) << '\n' << std::flush;
  };
  controller.Start();
  // READY=1 is sent only after Start has returned.
  notifier.Ready();
  ab::app::RunTickLoop(
      [&] {
        controller.StatusTick();
        // Label4's text becomes the systemd STATUS line; the notifier drops it when it repeats.
        notifier.Status(ab::Cp1251ToUtf8(controller.Display().Label4.Text));
      },
      [&] {
        controller.InfoTick();
        // Refreshed on the info tick, so a crash report goes to the file of the current day.
        ab::app::RefreshCrashLogPath();
      });
  notifier.Stopping();
#if defined(AB_TEST_HOOKS)
  // This must come before Shutdown: Shutdown joins the protocol thread, and a thread still held
  // would never come back.
  ab::app::ReleaseLinkHold();
#endif
  controller.Shutdown();
  return 0;
}

#if defined(AB_WITH_GUI)
// Any one of these variables counts as a display being there.
bool DisplayAvailable() {
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
         std::getenv("QT_QPA_PLATFORM") != nullptr;
}

int RunWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("alarm-bridge");
  QApplication::setApplicationVersion(ab::app::kVersion);
  ab::Controller controller(DefaultOptions());
  controller.Start();
  ab::app::MainWindow window(controller.Display(),
                             {[&] { controller.StatusTick(); }, [&] { controller.InfoTick(); },
                              [&] { controller.Shutdown(); }});
  window.show();
  const int rc = QApplication::exec();
  // The timers stop before Shutdown, so no tick reaches a controller that is shutting down;
  // closeEvent may already have run the shutdown hook.
  window.StopTimers();
  controller.Shutdown();
  return rc;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const ab::app::Options options =
      ab::app::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.error.empty()) {
    std::cerr << "alarm-bridge: " << options.error << "\n" << ab::app::UsageText();
    // Exit code 2 is for bad arguments, after the usage text.
    return 2;
  }
  if (options.help) {
    std::cout << ab::app::UsageText();
    return 0;
  }
  if (options.version) {
    std::cout << ab::app::VersionText();
    return 0;
  }
  // Installed before any window or thread exists; the log folder is logs under the current
  // directory.
  ab::app::InstallCrashReport(ab::app::kVersion, BuildId(),
                              std::filesystem::current_path() / "logs");
#if defined(AB_TEST_HOOKS)
  ab::app::InstallLinkHold();
#endif
#if defined(AB_WITH_GUI)
  if (!options.headless) {
    if (DisplayAvailable()) return RunWindow(argc, argv);
    // Without a display the program falls through to the headless path below instead of failing.
    std::cerr << "alarm-bridge: no display found; running headless\n";
  }
#else
  if (!options.headless) std::cerr << "alarm-bridge: built without a window; running headless\n";
#endif
  // Before any thread exists, so every thread inherits the mask and the loop gets the signals.
  ab::app::BlockStopSignals();
  return RunHeadless();
}
