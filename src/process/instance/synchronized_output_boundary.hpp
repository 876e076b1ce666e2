#pragma once

// Finds where the last finished synchronized update (ESC [ ? 2026 h ... ESC [ ? 2026 l) of
// a batch of output ends, so that a watched terminal publishes finished redraws only: the
// rest of the batch, which opens the next update, waits for the next pump call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vt/escape_parser.hpp"

namespace plax::terminal {

/// Follows the synchronized-update mode through a process run's output. Kept across
/// batches, so that a sequence split between two batches is still recognised.
class SynchronizedOutputScanner {
 public:
  /// Scans a fresh batch (never a remainder cut from an earlier one); returns the offset
  /// just past the last update end in it, or none.
  std::optional<std::size_t> scan(std::span<const std::uint8_t> batch);

  /// The latest synchronized-update sequence seen so far was a begin.
  bool update_open() const noexcept { return recognizer_.begin; }

 private:
  struct Recognizer final : vt::EscapePerformer {
    bool begin = false;
    bool end = false;
    void print(char32_t) override {}
    void print_ascii(std::string_view) override {}
    void execute(std::uint8_t) override {}
    void csi_dispatch(const vt::CsiParams& params, std::span<const std::uint8_t> intermediates,
                      bool overflow, std::uint8_t final_byte) override;
    void esc_dispatch(std::span<const std::uint8_t>, bool, std::uint8_t) override {}
    void osc_dispatch(const vt::OscParams&, bool) override {}
  };

  vt::EscapeParser parser_;
  Recognizer recognizer_;
};

/// Whether a scanned batch is cut at `cut`: only when an update was opened after the last
/// end, something follows the end, and somebody watches the terminal.
bool should_split_synchronized_output(std::optional<std::size_t> cut, bool update_open,
                                      std::size_t batch_size, std::size_t attached_viewers);

}  // namespace plax::terminal
