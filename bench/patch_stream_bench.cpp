// Patch generation of the terminal patch stream: a full-screen redraw of an alternate-screen
// program and a scrolling log, each published picture diffed and encoded as a viewer's
// batch; and the fan-out of a scrolling log to 8 viewers. Reports patches per second and
// the encoded bytes per patch.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process/terminal/terminal_output_feed.hpp"
#include "process/terminal_patch_stream/frame_pacing.hpp"
#include "process/terminal_patch_stream/frame_patch_batch.hpp"
#include "process/terminal_patch_stream/incremental_publish.hpp"
#include "process/terminal_patch_stream/patch_fan_out.hpp"
#include "process/terminal_patch_stream/patch_stream_publish.hpp"
#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

namespace {

using namespace plax::terminal;
using plax::ProcessOutputLock;
using plax::ProcessOutputState;

constexpr std::uint16_t kRows = 40;
constexpr std::uint16_t kCols = 120;

FrameRow make_row(const std::string& text) {
  CellStyle green;
  green.fg_color = TerminalColor::indexed(2);
  std::vector<LineRun> runs;
  runs.push_back(LineRun{text.substr(0, 12), std::nullopt, green, 12});
  runs.push_back(LineRun{text.substr(12), std::nullopt, CellStyle{},
                         static_cast<std::uint16_t>(text.size() - 12)});
  return FrameRow{std::make_shared<const RenderedRow>(RenderedRow{std::move(runs), false}), false};
}

std::string log_line(std::uint64_t n) {
  std::string line = "[build " + std::to_string(n % 1000) + "] compiling src/module_" +
                     std::to_string(n) + ".cpp with -O2 -Wall -Wextra";
  line.resize(kCols, ' ');
  return line;
}

TerminalScreenState base_screen(TerminalBufferKind kind) {
  TerminalScreenState s;
  s.terminal_id = "7";
  s.rows = kRows;
  s.cols = kCols;
  s.run_epoch = 1;
  s.buffer_kind = kind;
  s.viewport.scroll_region_bottom = kRows - 1;
  return s;
}

// Publishes pictures made by `next` into a stream with one synced viewer, encoding each
// resulting patch as that viewer's batch.
template <class Next>
void publish_and_encode(benchmark::State& state, TerminalBufferKind kind, Next next) {
  TerminalPatchStream stream;
  stream.terminal_id = "7";
  TerminalScreenState first = base_screen(kind);
  std::uint64_t seq = 1;
  first.screen_sequence = seq;
  next(first, seq);
  publish_screen_state(stream, first, false, {});
  set_viewer_cursor(stream, "viewer", seq + 1);

  std::uint64_t patches = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    TerminalScreenState s = base_screen(kind);
    s.screen_sequence = ++seq;
    next(s, seq);
    PatchStreamUpdate update = publish_screen_state(stream, std::move(s), false, {});
    const MsgpackBytes batch = encode_frame_patch_batch(update.frame_patches);
    patches += update.frame_patches.size();
    bytes += batch.size();
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(patches));
  state.counters["bytes_per_patch"] = benchmark::Counter(
      patches == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(patches));
}

void BM_FullScreenRedraw(benchmark::State& state) {
  // Two whole screens of different text, shown in turn: every row changes every picture.
  std::vector<FrameRow> a;
  std::vector<FrameRow> b;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    a.push_back(make_row(log_line(r)));
    b.push_back(make_row(log_line(r + 5000)));
  }
  publish_and_encode(
      state, TerminalBufferKind::alt,
      [&](TerminalScreenState& s, std::uint64_t seq) { s.frame_rows = seq % 2 == 0 ? a : b; });
}
BENCHMARK(BM_FullScreenRedraw);

void BM_ScrollingLog(benchmark::State& state) {
  std::vector<FrameRow> lines;
  for (std::uint64_t n = 0; n < 1 << 16; ++n) lines.push_back(make_row(log_line(n)));
  publish_and_encode(
      state, TerminalBufferKind::main, [&](TerminalScreenState& s, std::uint64_t seq) {
        const std::size_t top = seq % (lines.size() - kRows);
        s.frame_rows.assign(lines.begin() + static_cast<std::ptrdiff_t>(top),
                            lines.begin() + static_cast<std::ptrdiff_t>(top + kRows));
        s.history_anchor_line_id = seq + 1;
      });
}
BENCHMARK(BM_ScrollingLog);

void BM_FanOutToViewers(benchmark::State& state) {
  const auto viewers = static_cast<std::size_t>(state.range(0));
  auto tracker = std::make_shared<TerminalDeliveryCapacity>();
  auto registry = std::make_shared<TerminalViewerRegistry>();
  boost::asio::io_context io;
  TerminalPatchStream stream;
  stream.terminal_id = "7";
  std::vector<ViewerRegistration> registrations;

  std::vector<FrameRow> lines;
  for (std::uint64_t n = 0; n < 1 << 16; ++n) lines.push_back(make_row(log_line(n)));
  std::uint64_t seq = 1;
  const auto picture = [&] {
    TerminalScreenState s = base_screen(TerminalBufferKind::main);
    s.screen_sequence = seq;
    const std::size_t top = seq % (lines.size() - kRows);
    s.frame_rows.assign(lines.begin() + static_cast<std::ptrdiff_t>(top),
                        lines.begin() + static_cast<std::ptrdiff_t>(top + kRows));
    return s;
  };
  publish_screen_state(stream, picture(), false, {});
  for (std::size_t v = 0; v < viewers; ++v) {
    const std::string id = "viewer-" + std::to_string(v);
    ViewerRegistration r =
        make_viewer_registration(*create_delivery_scope(tracker, id, DeliveryInstant{}), 64, 64);
    r.generation = registry->insert(ViewerKey{id, 7}, r);
    registrations.push_back(r);
    set_viewer_cursor(stream, id, seq + 1);
  }

  // Each picture comes a pacing window after the last, so every patch leaves at once.
  auto now = std::chrono::steady_clock::now();
  std::uint64_t patches = 0;
  for (auto _ : state) {
    ++seq;
    now += kFramePacingWindow;
    PatchStreamUpdate update = publish_screen_state(stream, picture(), false, {});
    patches += update.frame_patches.size();
    fan_out_terminal_patches(io, registry, 7, std::move(update), now);
    // The readers take every frame; dropping it gives its capacity back.
    for (const ViewerRegistration& r : registrations) {
      while (auto frame = r.frame_channel->queue->take()) benchmark::DoNotOptimize(frame);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(patches));
  state.counters["registered"] = static_cast<double>(registry->size());
}
BENCHMARK(BM_FanOutToViewers)->Arg(1)->Arg(8);

// The fast path: the grid's rows read in place, only the rows it marks diffed.
template <class Next>
void publish_incremental_and_encode(benchmark::State& state, TerminalBufferKind kind, Next next) {
  TerminalPatchStream stream;
  stream.terminal_id = "7";
  std::vector<RenderedRow> grid(kRows);
  std::uint64_t seq = 1;
  RowBitSet dirty = RowBitSet::for_rows(kRows);
  next(grid, dirty, seq);
  TerminalScreenState first = base_screen(kind);
  first.screen_sequence = seq;
  for (const RenderedRow& row : grid) first.frame_rows.push_back(share_rendered_row(row));
  publish_screen_state(stream, first, false, {});
  set_viewer_cursor(stream, "viewer", seq + 1);

  std::uint64_t patches = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    ++seq;
    dirty.clear_all();
    next(grid, dirty, seq);
    GridScreenView view;
    view.terminal_id = "7";
    view.run_epoch = 1;
    view.screen_sequence = seq;
    view.viewport = stream.baseline->viewport;
    view.cols = kCols;
    view.rows = kRows;
    view.buffer_kind = kind;
    view.history_anchor_line_id =
        kind == TerminalBufferKind::main ? std::optional<std::uint64_t>(seq + 1) : std::nullopt;
    view.grid_rows = grid;
    auto update = publish_screen_state_incremental(stream, view, {}, &dirty);
    if (!update) {
      state.SkipWithError("the fast path declined");
      break;
    }
    const MsgpackBytes batch = encode_frame_patch_batch(update->frame_patches);
    patches += update->frame_patches.size();
    bytes += batch.size();
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(patches));
  state.counters["bytes_per_patch"] = benchmark::Counter(
      patches == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(patches));
}

void BM_FullScreenRedrawIncremental(benchmark::State& state) {
  std::vector<RenderedRow> a;
  std::vector<RenderedRow> b;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    a.push_back(*make_row(log_line(r)).row);
    b.push_back(*make_row(log_line(r + 5000)).row);
  }
  publish_incremental_and_encode(
      state, TerminalBufferKind::alt,
      [&](std::vector<RenderedRow>& grid, RowBitSet& dirty, std::uint64_t seq) {
        grid = seq % 2 == 0 ? a : b;
        for (std::size_t r = 0; r < kRows; ++r) dirty.set(r);
      });
}
BENCHMARK(BM_FullScreenRedrawIncremental);

void BM_ScrollingLogIncremental(benchmark::State& state) {
  std::vector<RenderedRow> lines;
  for (std::uint64_t n = 0; n < 1 << 16; ++n) lines.push_back(*make_row(log_line(n)).row);
  publish_incremental_and_encode(
      state, TerminalBufferKind::main,
      [&](std::vector<RenderedRow>& grid, RowBitSet& dirty, std::uint64_t seq) {
        const std::size_t top = seq % (lines.size() - kRows);
        grid.assign(lines.begin() + static_cast<std::ptrdiff_t>(top),
                    lines.begin() + static_cast<std::ptrdiff_t>(top + kRows));
        // A scroll moves every row.
        for (std::size_t r = 0; r < kRows; ++r) dirty.set(r);
      });
}
BENCHMARK(BM_ScrollingLogIncremental);

// End to end: log output fed into a real terminal model, published into its stream and
// fanned out to N viewers, one publication per chunk of the given KiB (the output pump
// publishes once per batch of up to 1 MiB). Compare bytes per second with 0 and 8 viewers.
void BM_IngestPublishFanOut(benchmark::State& state) {
  const auto viewers = static_cast<std::size_t>(state.range(0));
  const auto chunk_bytes = static_cast<std::size_t>(state.range(1)) * 1024;
  ProcessOutputState output;
  output.grid = TerminalGrid(kRows, kCols);
  TerminalStreamParts parts;
  parts.process_id = 7;
  parts.output = std::make_shared<ProcessOutputLock>(std::move(output));
  parts.history = make_terminal_history("7");
  parts.stream = create_terminal_patch_stream("7");

  auto tracker = std::make_shared<TerminalDeliveryCapacity>();
  auto registry = std::make_shared<TerminalViewerRegistry>();
  boost::asio::io_context io;
  std::vector<ViewerRegistration> registrations;

  std::string chunk;
  for (std::uint64_t n = 0; chunk.size() < chunk_bytes; ++n)
    chunk += log_line(n).substr(0, 70) + "\r\n";
  const auto feed = [&] {
    auto out = parts.output->lock();
    feed_terminal_output(**out, chunk);
  };
  feed();
  publish_terminal_changes(parts);
  {
    auto stream = parts.stream->lock();
    for (std::size_t v = 0; v < viewers; ++v) {
      const std::string id = "viewer-" + std::to_string(v);
      ViewerRegistration r =
          make_viewer_registration(*create_delivery_scope(tracker, id, DeliveryInstant{}), 64, 64);
      r.generation = registry->insert(ViewerKey{id, 7}, r);
      registrations.push_back(r);
      set_viewer_cursor(**stream, id, (*stream)->baseline->screen_sequence + 1);
    }
  }

  auto now = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    feed();
    bytes += chunk.size();
    now += kFramePacingWindow;
    PatchStreamUpdate update = publish_terminal_changes(parts);
    if (viewers > 0) fan_out_terminal_patches(io, registry, 7, std::move(update), now);
    for (const ViewerRegistration& r : registrations) {
      while (auto frame = r.frame_channel->queue->take()) benchmark::DoNotOptimize(frame);
      while (auto event = r.event_channel->queue->take()) benchmark::DoNotOptimize(event);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_IngestPublishFanOut)->ArgsProduct({{0, 1, 8}, {4, 64}});

}  // namespace
