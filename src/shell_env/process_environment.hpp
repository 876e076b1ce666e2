#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/io_error.hpp"

namespace plax {

/// Environment variables by name; names compare exactly, with case.
using EnvironmentMap = std::map<std::string, std::string>;

/// This program's own environment with `PATH`, `HOME` and `SHELL` filled in: no
/// login shell is started. `PATH` falls back to the system's default search path,
/// `HOME` and `SHELL` to the user's account entry (`SHELL` last to /bin/sh);
/// `TARNWICK_E2E_SHELL_HOME` and `TARNWICK_E2E_SHELL_PATH` (or their `TAURI_ENV_`
/// forms) override `HOME` and `SHELL` when they hold more than white space.
EnvironmentMap build_process_environment();

/// Makes sure programs started with `env` use a UTF-8 locale: unless `LC_ALL`,
/// `LC_CTYPE` or a UTF-8 `LANG` already says so, `LC_CTYPE` becomes "C.UTF-8".
void ensure_utf8_locale(EnvironmentMap& env);

/// The warning shown when a capture did not succeed:
/// "<reason> Using the <last captured|fallback> environment."
std::string capture_warning_text(IoErrorKind category, uint64_t timeout_seconds, bool has_captured);

}  // namespace plax
