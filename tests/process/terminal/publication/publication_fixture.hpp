#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "../grid_fixture.hpp"
#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/publication/change_publication.hpp"
#include "process/terminal/publication/patch_stream.hpp"
#include "process/terminal/publication/terminal_history.hpp"

namespace plax::terminal::testing {

/// The text of a frame row (its runs joined).
inline std::string row_text(const FrameRow& row) {
  std::string out;
  if (row.row) {
    for (const LineRun& run : row.row->runs) out += run.text;
  }
  return out;
}

/// One process's output state, terminal history and patch stream, published with
/// explicit instants instead of the clock.
class PublicationFixture : public ::testing::Test {
 protected:
  static ProcessOutputState make_state(std::uint16_t rows, std::uint16_t cols) {
    ProcessOutputState state;
    state.grid = TerminalGrid(rows, cols);
    return state;
  }

  ProcessOutputLock output{make_state(4, 20)};
  std::shared_ptr<TerminalHistoryLock> history = make_terminal_history("7");
  std::shared_ptr<PatchStreamLock> stream = make_patch_stream("7");
  const StreamInstant t0 = StreamInstant{} + std::chrono::hours(1);

  /// Types text as one chunk of output (a new screen sequence).
  void feed(std::string_view text) {
    auto out = output.lock();
    ASSERT_TRUE(out.has_value());
    type((*out)->grid, text);
    ++(*out)->grid.update_count;
  }

  template <typename Fn>
  decltype(auto) with_grid(Fn&& fn) {
    auto out = output.lock();
    return fn((*out)->grid);
  }
  template <typename Fn>
  decltype(auto) with_stream(Fn&& fn) {
    auto s = stream->lock();
    return fn(**s);
  }
  template <typename Fn>
  decltype(auto) with_history(Fn&& fn) {
    auto h = history->lock();
    return fn(**h);
  }

  TerminalPublication publish(StreamInstant at) {
    return publish_terminal_changes("7", output, *history, *stream, at);
  }

  /// Publishes the first frame (the stream's base) and attaches a viewer.
  void start_with_viewer(std::string_view attach_id = "v1") {
    feed("$ ");
    EXPECT_TRUE(publish(t0).outcome.empty());
    with_stream([&](TerminalPatchStreamState& s) { attach_viewer(s, attach_id); });
  }
};

}  // namespace plax::terminal::testing
