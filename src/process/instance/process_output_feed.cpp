#include "process/instance/process_output_feed.hpp"

#include <algorithm>
#include <cstring>

#include "common/control_bytes.hpp"
#include "process/terminal/output_state_follower.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

/// Absolute offset of the first byte physically held.
uint64_t physical_start(const ProcessOutputState& state) {
  const uint64_t held = state.retained_output.size();
  return state.total_output_bytes > held ? state.total_output_bytes - held : 0;
}

uint64_t logical_start(const ProcessOutputState& state) {
  return std::max(physical_start(state), state.feed_bookkeeping.retained_from);
}

void index_line_ends(OutputFeedBookkeeping& book, std::span<const uint8_t> chunk, uint64_t offset) {
  const uint8_t* begin = chunk.data();
  const uint8_t* end = begin + chunk.size();
  for (const uint8_t* p = begin; p < end;) {
    const void* found = std::memchr(p, kLf, static_cast<size_t>(end - p));
    if (found == nullptr) break;
    const auto* lf = static_cast<const uint8_t*>(found);
    book.line_end_offsets.push_back(sat_add(offset, static_cast<uint64_t>(lf - begin)));
    p = lf + 1;
  }
}

/// Keeps the last `retained_line_limit` complete lines and the unfinished one after them;
/// the dropped bytes are moved away in bulk.
void trim_retained(ProcessOutputState& state) {
  OutputFeedBookkeeping& book = state.feed_bookkeeping;
  const uint64_t limit = book.retained_line_limit;
  if (limit != 0 && book.line_end_offsets.size() > limit) {
    const uint64_t cut =
        sat_add(book.line_end_offsets[book.line_end_offsets.size() - limit - 1], 1);
    book.retained_from = std::max(book.retained_from, cut);
  }
  const uint64_t from = logical_start(state);
  while (!book.line_end_offsets.empty() && book.line_end_offsets.front() < from) {
    book.line_end_offsets.pop_front();
  }
  const uint64_t dead = from - physical_start(state);
  if (dead >= kRetainedCompactionBytes) {
    auto& held = state.retained_output;
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(dead));
  }
}

void advance_counters(OutputFeedBookkeeping& book, bool counted) {
  book.feed_count = sat_add(book.feed_count, 1);
  book.fed_once = true;
  if (!counted) return;
  book.output_generation->fetch_add(1, std::memory_order_relaxed);
  book.last_output_at = Clock::now();
  if (book.output_activity != 2) book.output_activity = 1;
}

}  // namespace

void feed_process_output(ProcessOutputState& state, std::span<const uint8_t> chunk,
                         bool count_as_output, terminal::TerminalEventSink* reply_sink,
                         FeedDiagnostics* diagnostics) {
  const auto started = Clock::now();
  const uint64_t offset = state.total_output_bytes;
  index_line_ends(state.feed_bookkeeping, chunk, offset);
  const auto indexed = Clock::now();

  terminal::feed_terminal_output(state, chunk, reply_sink,
                                 diagnostics != nullptr ? &diagnostics->metrics : nullptr, nullptr);
  const auto parsed = Clock::now();

  trim_retained(state);
  advance_counters(state.feed_bookkeeping, count_as_output && !chunk.empty());
  terminal::notify_output_fed(state, chunk);
  if (diagnostics != nullptr) {
    diagnostics->append_time = indexed - started;
    diagnostics->parse_time = parsed - indexed;
    diagnostics->trim_time = Clock::now() - parsed;
    diagnostics->fed = true;
    diagnostics->chunk_bytes = chunk.size();
    diagnostics->csi = count_csi_classes(chunk);
  }
}

std::span<const uint8_t> retained_output_bytes(const ProcessOutputState& state) {
  const uint64_t dead = logical_start(state) - physical_start(state);
  return std::span<const uint8_t>(state.retained_output)
      .subspan(std::min<uint64_t>(dead, state.retained_output.size()));
}

void set_output_run(ProcessOutputState& state, uint64_t run) {
  OutputFeedBookkeeping& book = state.feed_bookkeeping;
  if (book.output_run == run) return;
  book.output_generation = std::make_shared<std::atomic<uint64_t>>(0);
  book.last_output_at.reset();
  book.output_activity = 2;
  book.output_run = run;
}

CsiClassCounts count_csi_classes(std::span<const uint8_t> chunk) {
  CsiClassCounts counts;
  if (chunk.size() < 3) return counts;
  for (size_t i = 0; i + 1 < chunk.size(); ++i) {
    if (chunk[i] != kEsc || chunk[i + 1] != '[') continue;
    size_t digits = 0;
    bool colon = false;
    bool marked = false;
    size_t j = i + 2;
    for (; j < chunk.size(); ++j) {
      const uint8_t b = chunk[j];
      if (b >= '0' && b <= '9') {
        ++digits;
      } else if (b == ':') {
        colon = true;
      } else if ((b >= '<' && b <= '?') || (b >= 0x20 && b <= 0x2F)) {
        marked = true;
      } else if (b != ';') {
        break;
      }
    }
    if (j >= chunk.size()) break;
    const uint8_t final_byte = chunk[j];
    const bool bare = j == i + 2;
    // A byte that is neither a parameter nor a final ends the sequence uncounted; it may
    // itself begin the next one.
    if (final_byte < 0x40 || final_byte > 0x7E) {
      i = j - 1;
      continue;
    }
    i = j;
    if (colon) {
      ++counts.subparameters;
    } else if (marked) {
      ++counts.private_or_intermediate;
    } else if (final_byte == 'm' && bare) {
      ++counts.sgr_reset;
    } else if (final_byte == 'm' && digits >= 1 && digits <= 3) {
      ++counts.sgr_short;
    } else if (final_byte == 'm' && digits >= 4) {
      ++counts.sgr_long;
    } else {
      ++counts.other;
    }
  }
  return counts;
}

}  // namespace plax
