#include "db/process_kind.hpp"

namespace plax {

std::string_view process_kind_text(ProcessKind kind) {
  switch (kind) {
    case ProcessKind::Command:
      return "command";
    case ProcessKind::Terminal:
      return "terminal";
    case ProcessKind::Agent:
      return "agent";
    case ProcessKind::UniversalAgent:
      return "universal_agent";
  }
  return "command";
}

std::optional<ProcessKind> parse_process_kind(std::string_view text) {
  for (ProcessKind kind : {ProcessKind::Command, ProcessKind::Terminal, ProcessKind::Agent,
                           ProcessKind::UniversalAgent}) {
    if (process_kind_text(kind) == text) return kind;
  }
  return std::nullopt;
}

}  // namespace plax
