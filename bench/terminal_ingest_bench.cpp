// Ingest throughput of the terminal model: typical program output fed through the feed
// pipeline in read-sized chunks, and the direct path against the general path on the output
// the direct path is built for.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "../tests/process/terminal/feed_sample_output.hpp"
#include "process/terminal/direct/direct_ingest.hpp"
#include "process/terminal/general/general_path.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal/output_feed.hpp"

namespace {

using namespace plax::terminal;

/// What the pseudo-console reader hands over at most at once.
constexpr std::size_t kChunk = 32768;
constexpr std::size_t kSampleBytes = 4U << 20;
constexpr std::uint64_t kHistoryLimit = 10000;

enum Sample : int { compiler_log, ls_listing, tui_redraw, long_colour, plain_text };

const char* sample_name(int sample) {
  switch (sample) {
    case compiler_log:
      return "compiler_log";
    case ls_listing:
      return "ls_listing";
    case tui_redraw:
      return "tui_redraw";
    case long_colour:
      return "long_colour_lines";
    default:
      return "plain_text";
  }
}

/// About kSampleBytes of one kind of output.
const std::string& sample_bytes(int sample) {
  static std::string cache[5];
  std::string& out = cache[sample];
  if (!out.empty()) return out;
  if (sample == plain_text) {
    out = samples::plain_text(kSampleBytes);
    return out;
  }
  std::string unit;
  switch (sample) {
    case compiler_log:
      unit = samples::compiler_log(400);
      break;
    case ls_listing:
      unit = samples::ls_listing(1000);
      break;
    case tui_redraw:
      unit = samples::tui_redraw(50, 200, 20);
      break;
    default:
      unit = samples::long_colour_lines(100);
      break;
  }
  while (out.size() < kSampleBytes) out += unit;
  return out;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_FeedPipeline(benchmark::State& state) {
  const int sample = static_cast<int>(state.range(0));
  const std::span<const std::uint8_t> bytes = bytes_of(sample_bytes(sample));
  TerminalGrid grid = new_terminal_grid(50, 200, kHistoryLimit);
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const OutputFeedReport report =
          feed_output_chunk(grid, bytes.subspan(at, std::min(kChunk, bytes.size() - at)), nullptr,
                            grid.shadow_required, false, nullptr);
      benchmark::DoNotOptimize(report.print_failed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(sample_name(sample));
}
BENCHMARK(BM_FeedPipeline)->DenseRange(compiler_log, plain_text)->Unit(benchmark::kMillisecond);

/// The direct path alone over the output it takes whole. A read can end inside a
/// sequence; the direct loop then stops before it, and the next read starts there, as
/// the pipeline's carry-over does, so every byte goes through the direct handlers.
/// The scroll-back is trimmed to its limit after each read, as the pipeline does.
void BM_DirectPath(benchmark::State& state) {
  const int sample = static_cast<int>(state.range(0));
  const std::span<const std::uint8_t> bytes = bytes_of(sample_bytes(sample));
  TerminalGrid grid = new_terminal_grid(50, 200, kHistoryLimit);
  grid.feed_history_cap = kHistoryLimit;
  std::size_t general_bytes = 0;
  for (auto _ : state) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::span<const std::uint8_t> read =
          bytes.subspan(at, std::min(kChunk, bytes.size() - at));
      const DirectRunResult run = run_direct_mode(grid, read, nullptr);
      if (run.consumed > 0 && at + read.size() < bytes.size()) {
        at += run.consumed;
      } else {
        // Nothing taken, or the last read: what is left goes to the general parser.
        const std::span<const std::uint8_t> rest = read.subspan(run.consumed);
        benchmark::DoNotOptimize(run_general_parser(grid, rest));
        general_bytes += rest.size();
        at += read.size();
      }
      trim_primary_scrollback(grid);
    }
  }
  state.counters["general_bytes"] =
      benchmark::Counter(static_cast<double>(general_bytes), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(sample_name(sample));
}
BENCHMARK(BM_DirectPath)
    ->Arg(compiler_log)
    ->Arg(ls_listing)
    ->Arg(tui_redraw)
    ->Arg(plain_text)
    ->Unit(benchmark::kMillisecond);

/// The general parser alone over the same output, the scroll-back trimmed as above.
void BM_GeneralPath(benchmark::State& state) {
  const int sample = static_cast<int>(state.range(0));
  const std::span<const std::uint8_t> bytes = bytes_of(sample_bytes(sample));
  TerminalGrid grid = new_terminal_grid(50, 200, kHistoryLimit);
  grid.feed_history_cap = kHistoryLimit;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const ParseStatistics stats =
          run_general_parser(grid, bytes.subspan(at, std::min(kChunk, bytes.size() - at)));
      benchmark::DoNotOptimize(stats);
      trim_primary_scrollback(grid);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(sample_name(sample));
}
BENCHMARK(BM_GeneralPath)
    ->Arg(compiler_log)
    ->Arg(ls_listing)
    ->Arg(tui_redraw)
    ->Arg(plain_text)
    ->Unit(benchmark::kMillisecond);

}  // namespace
