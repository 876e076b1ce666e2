#pragma once

// DEC/ANSI escape-sequence parser: a table-driven state machine (state × byte → action, next
// state) that turns a byte stream into performer callbacks. It keeps its state between calls
// to advance(), so a sequence or a UTF-8 character split across chunks continues in the next
// call. Every buffer it owns is fixed or capped, so no output of a child process can make it
// grow without bound.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace plax::vt {

/// CSI and DCS sequences keep at most this many numeric values (parameters plus sub-parameters).
inline constexpr std::size_t kMaxCsiValues = 32;
/// Values saturate here instead of wrapping.
inline constexpr std::uint16_t kMaxCsiValue = 65535;
/// Intermediate bytes kept per sequence; a private marker (< = > ?) counts as one.
inline constexpr std::size_t kMaxIntermediates = 2;
/// OSC text is split at ";" into at most this many parameters; later separators are dropped
/// and their text joins the last parameter.
inline constexpr std::size_t kMaxOscParams = 16;
/// Largest clipboard text an OSC 52 write may carry once decoded.
inline constexpr std::size_t kMaxClipboardBytes = 1'048'576;
/// Base64 length of kMaxClipboardBytes (4 characters per started group of 3 bytes).
inline constexpr std::size_t kMaxClipboardBase64Bytes = (kMaxClipboardBytes + 2) / 3 * 4;
/// Cap on the stored bytes of one OSC string (separators not counted): room for a full OSC 52
/// payload plus its selector and selection parameters. A longer OSC is consumed to its end and
/// discarded without dispatch.
inline constexpr std::size_t kMaxOscBytes = kMaxClipboardBase64Bytes + 64;
/// After an OSC whose buffer grew beyond this, the buffer is released so that one large
/// clipboard write does not pin a megabyte per terminal.
inline constexpr std::size_t kOscRetainedCapacity = 65536;

/// States of the machine, exposed for diagnostics and tests.
enum class EscapeState : std::uint8_t {
  ground,
  escape,
  escape_intermediate,
  csi_entry,
  csi_param,
  csi_intermediate,
  csi_ignore,
  dcs_entry,
  dcs_param,
  dcs_intermediate,
  dcs_passthrough,
  dcs_ignore,
  osc_string,
  sos_pm_apc_string,
};

/// Numeric parameters of one CSI (or DCS) sequence, grouped: a parameter with ":" sub-parameters
/// is one group of several values. An empty parameter reads as 0. A sequence without any
/// parameter bytes has no groups ("CSI m"); "CSI ; m" has two groups of one 0 each.
class CsiParams {
 public:
  /// Number of parameters (groups).
  std::size_t size() const noexcept { return group_count_; }
  bool empty() const noexcept { return group_count_ == 0; }
  /// Values of parameter i: the parameter itself followed by its sub-parameters.
  std::span<const std::uint16_t> operator[](std::size_t i) const noexcept {
    const std::size_t begin = group_starts_[i];
    const std::size_t end = i + 1 < group_count_ ? group_starts_[i + 1] : value_count_;
    return {values_.data() + begin, end - begin};
  }
  /// Every value in input order, sub-parameters included.
  std::span<const std::uint16_t> values() const noexcept { return {values_.data(), value_count_}; }
  /// First value of parameter i, or fallback when there is no such parameter.
  std::uint16_t value_or(std::size_t i, std::uint16_t fallback) const noexcept {
    return i < group_count_ ? values_[group_starts_[i]] : fallback;
  }
  /// True when parameter i is one plain value (no sub-parameters).
  bool is_single(std::size_t i) const noexcept {
    return i < group_count_ && (*this)[i].size() == 1;
  }

 private:
  friend class EscapeParser;
  std::array<std::uint16_t, kMaxCsiValues> values_{};
  std::array<std::uint8_t, kMaxCsiValues> group_starts_{};
  std::uint8_t value_count_ = 0;
  std::uint8_t group_count_ = 0;
};

/// Parameters of one OSC string, split at ";". There is always at least one (possibly empty).
class OscParams {
 public:
  std::size_t size() const noexcept { return count_; }
  /// Bytes of parameter i (not necessarily UTF-8).
  std::string_view operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {reinterpret_cast<const char*>(data_) + begin, ends_[i] - begin};
  }

 private:
  friend class EscapeParser;
  const std::uint8_t* data_ = nullptr;
  std::array<std::uint32_t, kMaxOscParams> ends_{};
  std::size_t count_ = 0;
};

/// Receiver of the parser's callbacks, called in input order.
class EscapePerformer {
 public:
  virtual ~EscapePerformer() = default;

  /// A printable code point: 0x20 and above, DEL included, C1 excluded. U+FFFD stands for each
  /// invalid UTF-8 sequence.
  virtual void print(char32_t code_point) = 0;
  /// A run of printable ASCII (0x20..0x7E) met in the ground state; equivalent to print() for
  /// each byte, which is what the default does. Override it to write the run in one go.
  virtual void print_ascii(std::string_view run);
  /// A C0 control, or a C1 control (0x80..0x9F, raw or UTF-8 encoded) as one byte.
  virtual void execute(std::uint8_t byte) = 0;
  /// A complete CSI sequence. intermediates holds the private marker (if any) first, then the
  /// intermediate bytes. overflow: values or intermediates beyond the caps were dropped.
  virtual void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> intermediates,
                            bool overflow, std::uint8_t final_byte) = 0;
  /// A complete ESC sequence. ESC \ (string terminator) arrives here too.
  virtual void esc_dispatch(std::span<const std::uint8_t> intermediates, bool overflow,
                            std::uint8_t final_byte) = 0;
  /// A complete OSC string, ended by BEL (bell_terminated), ESC (normally ESC \), CAN or SUB.
  virtual void osc_dispatch(const OscParams& params, bool bell_terminated) = 0;
  /// An OSC string longer than kMaxOscBytes ended; its content was discarded.
  virtual void osc_discarded(std::size_t stored_bytes, bool bell_terminated);
  /// DCS string start, payload bytes and end. Nothing of the payload is kept by the parser.
  virtual void hook(const CsiParams& params, std::span<const std::uint8_t> intermediates,
                    bool overflow, std::uint8_t final_byte);
  virtual void put(std::uint8_t byte);
  virtual void unhook();
};

/// Length of the run of printable ASCII (0x20..0x7E) at the start of bytes.
std::size_t printable_ascii_run(std::span<const std::uint8_t> bytes) noexcept;

/// The escape-sequence parser. Copyable: a copy continues from the same place.
class EscapeParser {
 public:
  /// Feeds bytes, calling the performer for everything complete in them.
  void advance(EscapePerformer& performer, std::span<const std::uint8_t> bytes);
  void advance(EscapePerformer& performer, std::string_view bytes) {
    advance(performer,
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  /// Between sequences with no partial UTF-8 character held.
  bool in_ground() const noexcept { return state_ == EscapeState::ground && utf8_needed_ == 0; }
  EscapeState state() const noexcept { return state_; }
  /// Bytes of a UTF-8 character held until the next input (0 to 3).
  std::size_t pending_utf8_bytes() const noexcept { return utf8_seen_; }
  /// Back to the ground state, dropping any partial sequence or character.
  void reset();

  /// Capacity of the OSC buffer; never above kMaxOscBytes.
  std::size_t osc_capacity() const noexcept { return osc_.capacity(); }
  /// OSC strings discarded for exceeding kMaxOscBytes since the parser was made.
  std::uint64_t discarded_osc_count() const noexcept { return discarded_osc_; }

 private:
  void step(EscapePerformer& performer, std::uint8_t byte);
  void decode_utf8(EscapePerformer& performer, std::uint8_t byte);
  void clear_sequence();
  void param(std::uint8_t byte);
  void push_value();
  void collect(std::uint8_t byte);
  void osc_start();
  void osc_put(std::uint8_t byte);
  void osc_end(EscapePerformer& performer, bool bell_terminated);

  EscapeState state_ = EscapeState::ground;

  // Partial UTF-8 character of the ground state.
  std::uint32_t utf8_code_ = 0;
  std::uint8_t utf8_needed_ = 0;
  std::uint8_t utf8_seen_ = 0;
  std::uint8_t utf8_lower_ = 0x80;
  std::uint8_t utf8_upper_ = 0xBF;

  // CSI/DCS parameters and intermediates of the sequence being read.
  CsiParams params_;
  std::uint32_t current_value_ = 0;
  bool param_started_ = false;
  bool current_is_sub_ = false;
  std::array<std::uint8_t, kMaxIntermediates> intermediates_{};
  std::uint8_t intermediate_count_ = 0;
  bool overflow_ = false;

  // OSC string being read.
  std::vector<std::uint8_t> osc_;
  std::array<std::uint32_t, kMaxOscParams> osc_ends_{};
  std::size_t osc_separators_ = 0;
  bool osc_overflow_ = false;
  std::uint64_t discarded_osc_ = 0;
};

}  // namespace plax::vt
