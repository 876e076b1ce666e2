#pragma once

// The event sink a chunk's feed reports its terminal queries to; the output collector answers
// what it gathered once the chunk is through.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "process/terminal/edit/terminal_event.hpp"

namespace plax::terminal {

/// Collects the terminal events of one chunk, bounded so that a program that floods the output
/// with queries cannot flood its own input with answers.
class TerminalEventCollector final : public TerminalEventSink {
 public:
  /// Entries plus counted attribute requests kept per chunk.
  static constexpr std::size_t kMaxCollected = 64;
  /// Clipboard texts kept per chunk. They are not answers, so they have a bound of their own
  /// and neither use up nor are stopped by kMaxCollected.
  static constexpr std::size_t kMaxClipboardWrites = 64;

  /// One kept event; dark_color_scheme is the scheme current when it arrived (what a colour
  /// scheme report answers).
  struct Entry {
    TerminalEvent event;
    bool dark_color_scheme = true;
  };

  explicit TerminalEventCollector(bool dark_color_scheme = true)
      : dark_color_scheme_(dark_color_scheme) {}

  void deliver_event(TerminalEvent event) override;

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  /// Primary device-attribute requests seen (all are answered alike, so only counted).
  std::uint32_t primary_attributes_requests() const noexcept { return primary_requests_; }
  /// Clipboard texts written, in order; at most kMaxClipboardWrites.
  const std::vector<std::string>& clipboard_writes() const noexcept { return clipboard_writes_; }
  /// Events were dropped because the bound was reached.
  bool overflowed() const noexcept { return overflowed_; }
  /// Clipboard texts were dropped because kMaxClipboardWrites was reached.
  bool clipboard_writes_overflowed() const noexcept { return clipboard_overflowed_; }

  bool dark_color_scheme() const noexcept { return dark_color_scheme_; }
  void set_dark_color_scheme(bool dark) noexcept { dark_color_scheme_ = dark; }

  /// Hands out the gathered events and starts over.
  std::vector<Entry> take_entries() noexcept;
  std::vector<std::string> take_clipboard_writes() noexcept;
  void clear() noexcept;

 private:
  std::vector<Entry> entries_;
  std::vector<std::string> clipboard_writes_;
  std::uint32_t primary_requests_ = 0;
  bool overflowed_ = false;
  bool clipboard_overflowed_ = false;
  bool dark_color_scheme_ = true;
};

}  // namespace plax::terminal
