#include "process/supervision/launch_rows/stored_process_kind.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace plax {

ProcessKind parse_stored_process_kind(std::string_view stored) {
  if (auto kind = parse_process_kind(stored)) return *kind;
  if (stored == "shell") return ProcessKind::Terminal;
  log_raw_line(fmt::format("[WARN] Unknown process kind '{}', defaulting to Command", stored));
  return ProcessKind::Command;
}

}  // namespace plax
