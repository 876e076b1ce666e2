#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/poison_mutex.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax {

/// What the process's output feed keeps around the terminal model: where the lines of the
/// retained output end, and the counters that other threads watch.
struct OutputFeedBookkeeping {
  /// Absolute output offsets of the line feeds still inside the retained output, oldest first.
  std::deque<std::uint64_t> line_end_offsets;
  /// Complete lines the retained output keeps; 0 keeps every line.
  std::uint64_t retained_line_limit = 0;
  /// Absolute offset where the retained output begins; bytes held before it are dead and
  /// are moved away in bulk.
  std::uint64_t retained_from = 0;
  std::uint64_t feed_count = 0;
  bool fed_once = false;
  /// One step per chunk that counts as output; shared with the process instance.
  std::shared_ptr<std::atomic<std::uint64_t>> output_generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<std::chrono::steady_clock::time_point> last_output_at;
  /// 1 output seen, 2 not tracked; other values belong to its readers.
  std::uint8_t output_activity = 2;
  /// The run whose output is being fed.
  std::optional<std::uint64_t> output_run;
};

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
  OutputFeedBookkeeping feed_bookkeeping;
};

/// The output lock of a process.
using ProcessOutputLock = PoisonMutex<ProcessOutputState>;

/// Display text of a poisoned output lock.
inline constexpr std::string_view kOutputLockPoisoned = "Output lock poisoned";

}  // namespace plax
