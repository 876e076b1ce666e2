#include "shell_env/process_environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "platform/child_process.hpp"

extern char** environ;

namespace plax {
namespace {

struct AccountEntry {
  std::string home;
  std::string shell;
};

std::optional<AccountEntry> current_account() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (result == nullptr) return std::nullopt;
  return AccountEntry{entry.pw_dir ? entry.pw_dir : "", entry.pw_shell ? entry.pw_shell : ""};
}

/// The value of `name`, or of `TAURI_ENV_<name>`, when it holds more than white space.
std::optional<std::string> e2e_override(const std::string& name) {
  for (const std::string& candidate : {name, "TAURI_ENV_" + name}) {
    const char* value = std::getenv(candidate.c_str());
    if (value != nullptr && !text::is_blank(value)) return std::string(value);
  }
  return std::nullopt;
}

bool present_and_not_blank(const EnvironmentMap& env, const std::string& name) {
  auto it = env.find(name);
  return it != env.end() && !text::is_blank(it->second);
}

}  // namespace

EnvironmentMap build_process_environment() {
  EnvironmentMap env;
  if (environ != nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view item(*entry);
      // The split starts after the first character so that names beginning with "=" survive.
      size_t equals = item.size() > 1 ? item.find('=', 1) : std::string_view::npos;
      if (equals == std::string_view::npos) continue;
      env[std::string(item.substr(0, equals))] = std::string(item.substr(equals + 1));
    }
  }
  if (const char* path = std::getenv("PATH")) {
    env["PATH"] = path;
  } else {
    env["PATH"] = platform::default_search_path();
  }
  if (auto home = e2e_override("TARNWICK_E2E_SHELL_HOME")) env["HOME"] = *home;
  if (auto shell = e2e_override("TARNWICK_E2E_SHELL_PATH")) env["SHELL"] = *shell;

  std::optional<AccountEntry> account;
  if (!env.contains("HOME") || !env.contains("SHELL")) account = current_account();
  if (!env.contains("HOME") && account && !account->home.empty()) env["HOME"] = account->home;
  if (!env.contains("SHELL")) {
    env["SHELL"] = account && !account->shell.empty() ? account->shell : "/bin/sh";
  }
  return env;
}

void ensure_utf8_locale(EnvironmentMap& env) {
  if (present_and_not_blank(env, "LC_ALL")) return;
  if (present_and_not_blank(env, "LC_CTYPE")) return;
  if (auto lang = env.find("LANG"); lang != env.end() && !text::is_blank(lang->second)) {
    std::string upper = text::ascii_upper(text::trim_white_space(lang->second));
    if (upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos) {
      return;
    }
  }
  env["LC_CTYPE"] = "C.UTF-8";
}

std::string capture_warning_text(IoErrorKind category, uint64_t timeout_seconds,
                                 bool has_captured) {
  std::string reason;
  switch (category) {
    case IoErrorKind::Interrupted:
      reason = "Login shell environment capture was cancelled.";
      break;
    case IoErrorKind::TimedOut:
      reason = fmt::format("Login shell timed out after {} seconds.", timeout_seconds);
      break;
    case IoErrorKind::InvalidData:
      reason = "Login shell returned an invalid environment.";
      break;
    default:
      reason = "Login shell environment capture failed.";
      break;
  }
  return fmt::format("{} Using the {} environment.", reason,
                     has_captured ? "last captured" : "fallback");
}

}  // namespace plax
