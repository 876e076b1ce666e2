#include "process/terminal/publication/patch_stream_records.hpp"

#include <utility>

namespace plax::terminal {

TerminalHistoryChunk history_chunk_from_page(std::int64_t terminal_id, HistoryPage page) {
  TerminalHistoryChunk chunk;
  chunk.terminal_id = terminal_id;
  chunk.run_epoch = page.run_epoch;
  chunk.history_generation = page.history_generation;
  chunk.start_line_id = page.start_line_id;
  chunk.end_line_id = page.end_line_id;
  chunk.has_more_above = page.has_more_above;
  chunk.lines = std::move(page.lines);
  return chunk;
}

}  // namespace plax::terminal
