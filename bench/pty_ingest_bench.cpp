// End-to-end ingest: a child `cat`s a file of typical program output into its real pseudo
// terminal, and the run's own output collection (reader, collector, output pump) carries it
// into the terminal model, as a supervised process runs by default, once with no viewer
// and once with 8 viewers attached: each publication is fanned out to them through the
// host's viewer delivery and taken off their channels as a front end would. Alternating with
// those, a plain reader of the same launch that discards what it reads measures the bare
// pseudo-terminal rate of the same bytes. Each benchmark reports the medians over its alternating
// rounds and their ratios.
//
// PLAX_BENCH_PTY_MIB sets the size of each input file (64 MiB by default).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/process/terminal/feed_sample_output.hpp"
#include "platform/pseudo_terminal.hpp"
#include "process/instance/process_instance.hpp"
#include "process/instance/run/output_collection.hpp"
#include "process/instance/run/run_output.hpp"
#include "process/instance/viewer_delivery/terminal_viewer_delivery.hpp"
#include "process/manager/spawn_process_pty.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal_patch_stream/delivery_capacity.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"

namespace {

using namespace plax;
using Clock = std::chrono::steady_clock;

enum Shape : int { long_colour, ls_listing, full_screen_redraw };

const char* shape_name(int shape) {
  switch (shape) {
    case long_colour:
      return "long_colour_lines";
    case ls_listing:
      return "ls_listing";
    default:
      return "full_screen_redraw";
  }
}

std::size_t input_bytes() {
  std::size_t mib = 64;
  if (const char* value = std::getenv("PLAX_BENCH_PTY_MIB")) {
    const long parsed = std::strtol(value, nullptr, 10);
    if (parsed > 0) mib = static_cast<std::size_t>(parsed);
  }
  return mib << 20;
}

/// Removes the bench's temp folder at exit.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plax-pty-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

TempFolder& temp_folder() {
  static TempFolder folder;
  return folder;
}

/// What a program writes: line ends as LF, which the terminal's ONLCR turns into CR LF.
std::string as_program_output(const std::string& terminal_bytes) {
  std::string out;
  out.reserve(terminal_bytes.size());
  for (std::size_t i = 0; i < terminal_bytes.size(); ++i) {
    if (terminal_bytes[i] == '\r' && i + 1 < terminal_bytes.size() &&
        terminal_bytes[i + 1] == '\n') {
      continue;
    }
    out += terminal_bytes[i];
  }
  return out;
}

/// The input file of one shape and size, written on first use.
std::string input_file(int shape, std::uint16_t rows, std::uint16_t cols) {
  // Only the redraw depends on the screen size.
  const std::string name = shape == full_screen_redraw
                               ? fmt::format("{}_{}x{}.out", shape_name(shape), cols, rows)
                               : fmt::format("{}.out", shape_name(shape));
  const std::filesystem::path path = temp_folder().path / name;
  if (std::filesystem::exists(path)) return path;
  std::string unit;
  switch (shape) {
    case long_colour:
      unit = terminal::samples::long_colour_lines(100);
      break;
    case ls_listing:
      unit = terminal::samples::ls_listing(1000);
      break;
    default:
      unit = terminal::samples::tui_redraw(rows, cols, 20);
      break;
  }
  unit = as_program_output(unit);
  const std::size_t total = input_bytes();
  std::ofstream file(path, std::ios::binary);
  for (std::size_t written = 0; written < total; written += unit.size()) {
    file.write(unit.data(), static_cast<std::streamsize>(std::min(unit.size(), total - written)));
  }
  return path;
}

ProcessInstanceHandle new_instance(const std::string& file, std::uint16_t rows,
                                   std::uint16_t cols) {
  ProcessLaunchConfig config;
  config.process_id = 7;
  config.project_id = 3;
  config.name = "bench";
  config.project_name = "bench";
  config.command = fmt::format("exec cat '{}'", file);
  config.working_dir = "/";
  ProcessInstanceHandle handle = new_process_instance_handle(std::move(config));
  auto instance = handle->lock_ignoring_poison();
  instance->rows = rows;
  instance->cols = cols;
  auto output = instance->output->lock_ignoring_poison();
  terminal::rebuild_terminal_grid(*output, cols, rows);
  return handle;
}

void spawn(ProcessInstanceHandle& handle) {
  auto instance = handle->lock_ignoring_poison();
  auto started = spawn_process_pty(*instance);
  if (!started) {
    std::fprintf(stderr, "[Bench] launch failed: %s\n", started.error().c_str());
    std::abort();
  }
}

/// Waits for the child and lets go of its session.
void finish_run(ProcessInstanceHandle& handle) {
  auto instance = handle->lock_ignoring_poison();
  if (instance->pty_session)
    (void)instance->pty_session->child.wait_for_exit(std::chrono::seconds(30));
  clear_run_child(*instance);
  instance->output_collection.reset();
}

/// Seconds for the bare terminal: the same launch, read and thrown away.
double bare_run(const std::string& file, std::uint16_t rows, std::uint16_t cols,
                std::size_t& bytes) {
  ProcessInstanceHandle handle = new_instance(file, rows, cols);
  const auto start = Clock::now();
  spawn(handle);
  int reader = -1;
  {
    auto instance = handle->lock_ignoring_poison();
    reader = instance->pty_session->reader.get();
  }
  std::vector<char> buffer(kOutputReadBytes);
  bytes = 0;
  while (true) {
    auto n = platform::read_terminal_output(reader, buffer, -1);
    if (!n || *n == 0) break;
    bytes += *n;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  finish_run(handle);
  return seconds;
}

/// Viewers attached in the viewed runs.
constexpr std::size_t kViewers = 8;

/// Viewers registered with the host's delivery that keep up: before each batch, everything
/// fanned out to them so far is taken off their channels, and a viewer asked for a snapshot
/// takes the published picture at once and follows on from it.
struct DrainingViewers final : OutputPumpListener {
  std::shared_ptr<terminal::TerminalPatchStreamLock> stream;
  std::vector<terminal::ViewerRegistration> registrations;
  std::uint64_t taken = 0;

  void drain() {
    for (const terminal::ViewerRegistration& r : registrations) {
      while (auto frame = r.frame_channel->queue->take()) taken += 1;
      while (auto event = r.event_channel->queue->take()) taken += 1;
    }
  }
  void batch_fed(const FeedBatchOutcome&, std::vector<terminal::TerminalEvent>) override {
    drain();
  }
  void terminal_changes_published(const terminal::PatchStreamUpdate& update) override {
    if (update.resync.empty() || !update.published_screen_seq) return;
    auto locked = stream->lock_ignoring_poison();
    for (const std::string& id : update.resync) {
      terminal::set_viewer_cursor(*locked, id, *update.published_screen_seq + 1);
    }
  }
  void batch_failed(std::size_t, std::string_view) override {}
  void output_idle() override { drain(); }
};

/// The host's side of the viewed runs: the io context of the paced flushes, the registry and
/// the delivery over them.
struct ViewerHost {
  boost::asio::io_context io;
  terminal::ViewerRegistryOwner registry = std::make_shared<terminal::TerminalViewerRegistry>();
  std::shared_ptr<terminal::TerminalDeliveryCapacity> capacity =
      std::make_shared<terminal::TerminalDeliveryCapacity>();
  std::shared_ptr<TerminalViewerDelivery> delivery =
      std::make_shared<TerminalViewerDelivery>(io, registry);
};

/// Seconds for Plax's own output collection of one run.
double plax_run(const std::string& file, std::uint16_t rows, std::uint16_t cols, bool viewed,
                std::size_t& bytes) {
  ViewerHost host;
  ProcessInstanceHandle handle = new_instance(file, rows, cols);
  RunOutputLinks links;
  if (viewed) {
    const auto process_id = static_cast<uint64_t>(handle->lock_ignoring_poison()->process_id);
    auto viewers = std::make_shared<DrainingViewers>();
    links.patch_stream = terminal::create_terminal_patch_stream(std::to_string(process_id));
    viewers->stream = links.patch_stream;
    auto stream = links.patch_stream->lock_ignoring_poison();
    for (std::size_t v = 0; v < kViewers; ++v) {
      const std::string id = "viewer-" + std::to_string(v);
      auto scope = terminal::create_delivery_scope(host.capacity, id, terminal::DeliveryInstant{});
      if (!scope) std::abort();
      terminal::ViewerRegistration r = terminal::make_viewer_registration(*scope, 64, 64);
      r.generation = host.registry->insert(terminal::ViewerKey{id, process_id}, r);
      viewers->registrations.push_back(r);
      // Following from the start: the first picture asks each for a snapshot.
      terminal::set_viewer_cursor(*stream, id, 1);
    }
    links.delivery = host.delivery;
    links.next = std::move(viewers);
  }
  const auto start = Clock::now();
  spawn(handle);
  std::shared_ptr<OutputCollection> collection;
  {
    auto instance = handle->lock_ignoring_poison();
    auto started = start_run_output(*instance, links);
    if (!started) {
      std::fprintf(stderr, "[Bench] collection failed: %s\n", started.error().c_str());
      std::abort();
    }
    collection = *started;
  }
  collection->start();
  if (!collection->wait_until_finished(std::chrono::minutes(5))) std::abort();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bytes = collection->reader_stats()->bytes.load();
  finish_run(handle);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// One round per iteration: bare, Plax without a viewer, Plax with 8 viewers. The
/// iteration time is Plax's without a viewer; the counters are medians in MB/s.
void BM_PtyIngest(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const auto cols = static_cast<std::uint16_t>(state.range(1));
  const auto rows = static_cast<std::uint16_t>(state.range(2));
  const std::string file = input_file(shape, rows, cols);
  std::vector<double> bare;
  std::vector<double> plain;
  std::vector<double> viewed;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::size_t bare_bytes = 0;
    std::size_t plax_bytes = 0;
    std::size_t viewed_bytes = 0;
    const double bare_seconds = bare_run(file, rows, cols, bare_bytes);
    const double plax_seconds = plax_run(file, rows, cols, false, plax_bytes);
    const double viewed_seconds = plax_run(file, rows, cols, true, viewed_bytes);
    if (bare_bytes != plax_bytes || plax_bytes != viewed_bytes) {
      state.SkipWithError("the runs read different amounts of output");
      break;
    }
    bytes = bare_bytes;
    bare.push_back(static_cast<double>(bytes) / bare_seconds / 1e6);
    plain.push_back(static_cast<double>(bytes) / plax_seconds / 1e6);
    viewed.push_back(static_cast<double>(bytes) / viewed_seconds / 1e6);
    state.SetIterationTime(plax_seconds);
  }
  if (bare.empty()) return;
  const double bare_rate = median(bare);
  const double plax_rate = median(plain);
  const double viewed_rate = median(viewed);
  state.counters["bare_MBps"] = bare_rate;
  state.counters["plax_MBps"] = plax_rate;
  state.counters["viewer_MBps"] = viewed_rate;
  state.counters["plax_ratio"] = plax_rate / bare_rate;
  state.counters["viewer_ratio"] = viewed_rate / bare_rate;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(fmt::format("{} {}x{}", shape_name(shape), cols, rows));
}

int rounds() {
  if (const char* value = std::getenv("PLAX_BENCH_PTY_ROUNDS")) {
    const int parsed = std::atoi(value);
    if (parsed > 0) return parsed;
  }
  return 5;
}

void ingest_cases(benchmark::internal::Benchmark* b) {
  for (const int shape : {long_colour, ls_listing, full_screen_redraw}) {
    b->Args({shape, 200, 50});
    b->Args({shape, 80, 24});
  }
}
BENCHMARK(BM_PtyIngest)
    ->Apply(ingest_cases)
    ->Iterations(rounds())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
