// plax_node: the headless host. Chooses its data folder, brings up the main
// database and stays up until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app_data.hpp"
#include "app_data_args.hpp"
#include "app_data_env.hpp"
#include "common/log.hpp"
#include "process/attention/session_files/session_file_inventory_helper.hpp"
#include "state/node_runtime.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: plax-node [--app-data-dir <dir>]\n"
    "\n"
    "Options:\n"
    "  --app-data-dir <dir>  Data directory owned by this node (or TARNWICK_APP_DATA_DIR)\n"
    "  -h, --help            Print help\n";

constexpr int kExitOk = 0;
constexpr int kExitStartupFailed = 1;
constexpr int kExitUsage = 2;

void print_to(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int usage_error(std::string_view message) {
  print_to(stderr, fmt::format("plax-node: {}\n\n{}", message, kUsage));
  return kExitUsage;
}

int startup_failure(std::string_view message) {
  print_to(stderr, fmt::format("plax-node: {}\n", message));
  return kExitStartupFailed;
}

/// What a user can do when the data folder cannot be found or made.
constexpr std::string_view kDataFolderHint =
    "Name the data folder with --app-data-dir <dir> or TARNWICK_APP_DATA_DIR.";

// The data folder: the option, then the environment, then the default under the
// home folder. An empty variable names no folder here.
std::expected<std::filesystem::path, std::string> choose_app_data_dir(
    const plax::AppDataDirOption& option) {
  if (auto folder = option.folder()) return *folder;
  if (auto folder = plax::app_data_dir_from_env(); folder && !folder->empty()) return *folder;
  auto folder = plax::default_app_data_dir();
  if (!folder) {
    return std::unexpected(
        fmt::format("{} (no home folder: HOME is not set)\n{}", folder.error(), kDataFolderHint));
  }
  return folder;
}

int wait_for_stop_signal(const sigset_t& signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  return received;
}

}  // namespace

int main(int argc, char** argv) {
  // The session-file inventory helper mode comes before any other start-up work.
  if (argc > 1 && argv[1] == plax::attention::kSessionFileInventoryFlag) {
    const std::vector<std::string> helper_args(argv + 1, argv + argc);
    return plax::attention::run_session_file_inventory_helper(helper_args, stdout);
  }
  // Block the stop signals before any thread exists, so that every thread
  // inherits the mask and only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  plax::AppDataDirOption app_data_option;
  for (size_t index = 0; index < args.size();) {
    if (args[index] == "-h" || args[index] == "--help") {
      print_to(stdout, kUsage);
      return kExitOk;
    }
    auto used = app_data_option.take(args, index);
    if (!used) return usage_error(used.error());
    if (*used == 0) {
      return usage_error("unknown plax-node argument: " + plax::utf8_lossy(args[index]));
    }
    index += *used;
  }

  auto app_data_dir = choose_app_data_dir(app_data_option);
  if (!app_data_dir) return startup_failure(app_data_dir.error());
  std::error_code error;
  std::filesystem::create_directories(*app_data_dir, error);
  if (error) {
    return startup_failure(fmt::format("Failed to create app data dir: {} (path: {})\n{}",
                                       error.message(), app_data_dir->native(), kDataFolderHint));
  }
  plax::log_info("plax-node", "app data directory: {}", app_data_dir->native());

  plax::NodeRuntime runtime;
  if (auto started = plax::start_node_runtime(runtime, *app_data_dir); !started) {
    return startup_failure(started.error().display());
  }
  plax::log_line("plax-node", "ready");

  const int received = wait_for_stop_signal(stop_signals);
  plax::log_info("plax-node", "received {}, shutting down",
                 received == SIGINT ? "SIGINT" : "SIGTERM");
  return kExitOk;
}
