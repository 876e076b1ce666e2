#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/poison_mutex.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax {

/// The per-process record behind the output lock: the terminal model and the
/// output bookkeeping around it. Every operation on the grid runs while this
/// record's lock is held.
struct ProcessOutputState {
  terminal::TerminalGrid grid;
  std::uint64_t run_epoch = 1;
  /// The newest pseudo-console output since the last reset.
  std::vector<std::uint8_t> retained_output;
  std::uint64_t total_output_bytes = 0;
  std::uint64_t output_bytes_at_reset = 0;
  bool raw_replay_invalid = false;
  bool replay_model_resized = false;
  std::uint16_t cols = 2;
  std::uint16_t rows = 2;
  std::uint64_t history_limit = 0;
};

/// The output lock of a process.
using ProcessOutputLock = PoisonMutex<ProcessOutputState>;

/// Display text of a poisoned output lock.
inline constexpr std::string_view kOutputLockPoisoned = "Output lock poisoned";

}  // namespace plax
