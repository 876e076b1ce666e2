#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "process/terminal/terminal_output_feed.hpp"
#include "process/terminal_patch_stream/terminal_stream_publication.hpp"

namespace plax::terminal::testing {

// A real terminal model of process 7 (4 rows, 20 columns) with its history and stream.
class TerminalStreamFixture : public ::testing::Test {
 protected:
  TerminalStreamFixture() {
    ProcessOutputState state;
    state.grid = TerminalGrid(4, 20);
    parts.process_id = 7;
    parts.output = std::make_shared<ProcessOutputLock>(std::move(state));
    parts.history = make_terminal_history("7");
    parts.stream = create_terminal_patch_stream("7");
  }

  void feed(std::string_view bytes) {
    auto out = parts.output->lock();
    ASSERT_TRUE(out.has_value());
    feed_terminal_output(**out, bytes);
  }

  template <class Fn>
  decltype(auto) with_stream(Fn&& fn) {
    auto s = parts.stream->lock();
    return fn(**s);
  }

  // The first picture becomes the baseline; viewer "v" then follows from the next one.
  void start_with_viewer() {
    feed("$ ");
    publish_terminal_changes(parts);
    with_stream([](TerminalPatchStream& s) {
      ASSERT_TRUE(s.baseline.has_value());
      set_viewer_cursor(s, "v", s.baseline->screen_sequence + 1);
    });
  }

  TerminalStreamParts parts;
};

}  // namespace plax::terminal::testing
