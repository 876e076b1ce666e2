#include "vt/escape_parser.hpp"

#include <algorithm>
#include "common/unicode_text.hpp"

namespace plax::vt {

namespace {

// Action taken on a byte, before the state changes.
enum class Action : std::uint8_t {
  none,
  print,
  execute,
  collect,
  param,
  esc_dispatch,
  csi_dispatch,
  put,
  osc_put,
  utf8,
};

constexpr std::size_t kStateCount = 14;
// Next-state value meaning "stay": no exit or entry actions run.
constexpr std::uint8_t kStay = 0x0F;

constexpr std::uint8_t pack(Action action, std::uint8_t next) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(action) | (next << 4));
}
constexpr std::uint8_t pack(Action action, EscapeState next) {
  return pack(action, static_cast<std::uint8_t>(next));
}

using Row = std::array<std::uint8_t, 256>;
using Table = std::array<Row, kStateCount>;

constexpr void fill(Row& row, unsigned first, unsigned last, std::uint8_t entry) {
  for (unsigned b = first; b <= last; ++b) row[b] = entry;
}

// C0 controls other than CAN, SUB and ESC, which every state handles alike.
constexpr void fill_c0(Row& row, std::uint8_t entry) {
  fill(row, 0x00, 0x17, entry);
  row[0x19] = entry;
  fill(row, 0x1C, 0x1F, entry);
}

constexpr Table build_table() {
  Table t{};
  const std::uint8_t stay_none = pack(Action::none, kStay);
  for (auto& row : t) row.fill(stay_none);

  using S = EscapeState;
  auto row = [&t](S s) -> Row& { return t[static_cast<std::size_t>(s)]; };

  // Ground.
  fill_c0(row(S::ground), pack(Action::execute, kStay));
  fill(row(S::ground), 0x20, 0x7F, pack(Action::print, kStay));
  fill(row(S::ground), 0x80, 0xFF, pack(Action::utf8, kStay));

  // Escape. DEL and bytes above 0x7F abandon the sequence, as the feed's sequence tracker
  // assumes.
  fill_c0(row(S::escape), pack(Action::execute, kStay));
  fill(row(S::escape), 0x20, 0x2F, pack(Action::collect, S::escape_intermediate));
  fill(row(S::escape), 0x30, 0x7E, pack(Action::esc_dispatch, S::ground));
  row(S::escape)['P'] = pack(Action::none, S::dcs_entry);
  row(S::escape)['X'] = pack(Action::none, S::sos_pm_apc_string);
  row(S::escape)['^'] = pack(Action::none, S::sos_pm_apc_string);
  row(S::escape)['_'] = pack(Action::none, S::sos_pm_apc_string);
  row(S::escape)['['] = pack(Action::none, S::csi_entry);
  row(S::escape)[']'] = pack(Action::none, S::osc_string);
  fill(row(S::escape), 0x7F, 0xFF, pack(Action::none, S::ground));

  fill_c0(row(S::escape_intermediate), pack(Action::execute, kStay));
  fill(row(S::escape_intermediate), 0x20, 0x2F, pack(Action::collect, kStay));
  fill(row(S::escape_intermediate), 0x30, 0x7E, pack(Action::esc_dispatch, S::ground));

  // CSI.
  fill_c0(row(S::csi_entry), pack(Action::execute, kStay));
  fill(row(S::csi_entry), 0x20, 0x2F, pack(Action::collect, S::csi_intermediate));
  fill(row(S::csi_entry), 0x30, 0x3B, pack(Action::param, S::csi_param));
  fill(row(S::csi_entry), 0x3C, 0x3F, pack(Action::collect, S::csi_param));
  fill(row(S::csi_entry), 0x40, 0x7E, pack(Action::csi_dispatch, S::ground));

  fill_c0(row(S::csi_param), pack(Action::execute, kStay));
  fill(row(S::csi_param), 0x20, 0x2F, pack(Action::collect, S::csi_intermediate));
  fill(row(S::csi_param), 0x30, 0x3B, pack(Action::param, kStay));
  fill(row(S::csi_param), 0x3C, 0x3F, pack(Action::none, S::csi_ignore));
  fill(row(S::csi_param), 0x40, 0x7E, pack(Action::csi_dispatch, S::ground));

  fill_c0(row(S::csi_intermediate), pack(Action::execute, kStay));
  fill(row(S::csi_intermediate), 0x20, 0x2F, pack(Action::collect, kStay));
  fill(row(S::csi_intermediate), 0x30, 0x3F, pack(Action::none, S::csi_ignore));
  fill(row(S::csi_intermediate), 0x40, 0x7E, pack(Action::csi_dispatch, S::ground));

  fill_c0(row(S::csi_ignore), pack(Action::execute, kStay));
  fill(row(S::csi_ignore), 0x40, 0x7E, pack(Action::none, S::ground));

  // DCS: controls inside are ignored; the payload goes to put().
  fill(row(S::dcs_entry), 0x20, 0x2F, pack(Action::collect, S::dcs_intermediate));
  fill(row(S::dcs_entry), 0x30, 0x3B, pack(Action::param, S::dcs_param));
  fill(row(S::dcs_entry), 0x3C, 0x3F, pack(Action::collect, S::dcs_param));
  fill(row(S::dcs_entry), 0x40, 0x7E, pack(Action::none, S::dcs_passthrough));

  fill(row(S::dcs_param), 0x20, 0x2F, pack(Action::collect, S::dcs_intermediate));
  fill(row(S::dcs_param), 0x30, 0x3B, pack(Action::param, kStay));
  fill(row(S::dcs_param), 0x3C, 0x3F, pack(Action::none, S::dcs_ignore));
  fill(row(S::dcs_param), 0x40, 0x7E, pack(Action::none, S::dcs_passthrough));

  fill(row(S::dcs_intermediate), 0x20, 0x2F, pack(Action::collect, kStay));
  fill(row(S::dcs_intermediate), 0x30, 0x3F, pack(Action::none, S::dcs_ignore));
  fill(row(S::dcs_intermediate), 0x40, 0x7E, pack(Action::none, S::dcs_passthrough));

  fill(row(S::dcs_passthrough), 0x20, 0x7E, pack(Action::put, kStay));
  fill(row(S::dcs_passthrough), 0x80, 0xFF, pack(Action::put, kStay));

  // OSC: BEL ends it; every byte from 0x20 up is text (UTF-8 titles, so no 8-bit ST).
  row(S::osc_string)[0x07] = pack(Action::none, S::ground);
  fill(row(S::osc_string), 0x20, 0xFF, pack(Action::osc_put, kStay));

  // Rules that hold in every state: CAN and SUB abandon the sequence and are executed, ESC
  // starts a new one.
  for (auto& r : t) {
    r[0x18] = pack(Action::execute, S::ground);
    r[0x1A] = pack(Action::execute, S::ground);
    r[0x1B] = pack(Action::none, S::escape);
  }
  return t;
}

constexpr Table kTable = build_table();

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void EscapePerformer::print_ascii(std::string_view run) {
  for (char c : run) print(static_cast<unsigned char>(c));
}
void EscapePerformer::osc_discarded(std::size_t, bool) {}
void EscapePerformer::hook(const CsiParams&, std::span<const std::uint8_t>, bool, std::uint8_t) {}
void EscapePerformer::put(std::uint8_t) {}
void EscapePerformer::unhook() {}

std::size_t printable_ascii_run(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x7E) ++i;
  return i;
}

void EscapeParser::reset() {
  state_ = EscapeState::ground;
  utf8_needed_ = 0;
  utf8_seen_ = 0;
  clear_sequence();
  osc_.clear();
  if (osc_.capacity() > kOscRetainedCapacity) std::vector<std::uint8_t>().swap(osc_);
  osc_separators_ = 0;
  osc_overflow_ = false;
}

void EscapeParser::advance(EscapePerformer& performer, std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    if (state_ == EscapeState::ground && utf8_needed_ == 0) {
      const std::size_t run = printable_ascii_run(bytes.subspan(i));
      if (run > 0) {
        performer.print_ascii(
            std::string_view(reinterpret_cast<const char*>(bytes.data() + i), run));
        i += run;
        continue;
      }
    }
    step(performer, bytes[i]);
    ++i;
  }
}

void EscapeParser::step(EscapePerformer& performer, std::uint8_t byte) {
  if (utf8_needed_ != 0) {
    if (byte >= utf8_lower_ && byte <= utf8_upper_) {
      decode_utf8(performer, byte);
      return;
    }
    // The character was cut short: one replacement for what came so far, then the byte is
    // read afresh.
    utf8_needed_ = 0;
    utf8_seen_ = 0;
    performer.print(kReplacement);
  }

  const std::uint8_t entry = kTable[static_cast<std::size_t>(state_)][byte];
  const auto action = static_cast<Action>(entry & 0x0F);
  const std::uint8_t next = entry >> 4;

  if (next != kStay) {
    // Exit actions of the state being left.
    if (state_ == EscapeState::osc_string) {
      osc_end(performer, byte == 0x07);
    } else if (state_ == EscapeState::dcs_passthrough) {
      performer.unhook();
    }
  }

  switch (action) {
    case Action::none:
      break;
    case Action::print:
      performer.print(byte);
      break;
    case Action::execute:
      performer.execute(byte);
      break;
    case Action::collect:
      collect(byte);
      break;
    case Action::param:
      param(byte);
      break;
    case Action::esc_dispatch:
      performer.esc_dispatch({intermediates_.data(), intermediate_count_}, overflow_, byte);
      break;
    case Action::csi_dispatch:
      if (param_started_) push_value();
      performer.csi_dispatch(params_, {intermediates_.data(), intermediate_count_}, overflow_,
                             byte);
      break;
    case Action::put:
      performer.put(byte);
      break;
    case Action::osc_put:
      osc_put(byte);
      break;
    case Action::utf8:
      decode_utf8(performer, byte);
      break;
  }

  if (next != kStay) {
    state_ = static_cast<EscapeState>(next);
    // Entry actions of the new state.
    switch (state_) {
      case EscapeState::escape:
      case EscapeState::csi_entry:
      case EscapeState::dcs_entry:
        clear_sequence();
        break;
      case EscapeState::osc_string:
        osc_start();
        break;
      case EscapeState::dcs_passthrough:
        if (param_started_) push_value();
        performer.hook(params_, {intermediates_.data(), intermediate_count_}, overflow_, byte);
        break;
      default:
        break;
    }
  }
}

void EscapeParser::decode_utf8(EscapePerformer& performer, std::uint8_t byte) {
  if (utf8_needed_ == 0) {
    if (byte <= 0x9F) {
      // A lone byte 0x80..0x9F is a C1 control.
      performer.execute(byte);
      return;
    }
    const text::Utf8Lead rule = text::utf8_lead(byte);
    if (rule.length == 0) {
      performer.print(kReplacement);
      return;
    }
    utf8_needed_ = static_cast<std::uint8_t>(rule.length - 1);
    utf8_code_ = text::utf8_lead_bits(byte, rule.length);
    utf8_lower_ = rule.lower;
    utf8_upper_ = rule.upper;
    utf8_seen_ = 1;
    return;
  }
  utf8_code_ = (utf8_code_ << 6) | (byte & 0x3F);
  utf8_lower_ = 0x80;
  utf8_upper_ = 0xBF;
  ++utf8_seen_;
  if (--utf8_needed_ != 0) return;
  utf8_seen_ = 0;
  const char32_t cp = utf8_code_;
  if (cp >= 0x80 && cp <= 0x9F) {
    performer.execute(static_cast<std::uint8_t>(cp));
  } else {
    performer.print(cp);
  }
}

void EscapeParser::clear_sequence() {
  params_.value_count_ = 0;
  params_.group_count_ = 0;
  current_value_ = 0;
  param_started_ = false;
  current_is_sub_ = false;
  intermediate_count_ = 0;
  overflow_ = false;
}

void EscapeParser::collect(std::uint8_t byte) {
  if (intermediate_count_ < kMaxIntermediates) {
    intermediates_[intermediate_count_++] = byte;
  } else {
    overflow_ = true;
  }
}

void EscapeParser::param(std::uint8_t byte) {
  param_started_ = true;
  if (byte >= '0' && byte <= '9') {
    current_value_ = std::min<std::uint32_t>(current_value_ * 10 + (byte - '0'), kMaxCsiValue);
    return;
  }
  push_value();
  current_value_ = 0;
  current_is_sub_ = byte == ':';
}

void EscapeParser::push_value() {
  if (params_.value_count_ == kMaxCsiValues) {
    overflow_ = true;
    return;
  }
  if (!current_is_sub_ || params_.group_count_ == 0) {
    params_.group_starts_[params_.group_count_++] = params_.value_count_;
  }
  params_.values_[params_.value_count_++] = static_cast<std::uint16_t>(current_value_);
}

void EscapeParser::osc_start() {
  osc_.clear();
  osc_separators_ = 0;
  osc_overflow_ = false;
}

void EscapeParser::osc_put(std::uint8_t byte) {
  if (osc_overflow_) return;
  if (byte == ';') {
    // Separators are not stored; beyond the last parameter they are dropped.
    if (osc_separators_ + 1 < kMaxOscParams) {
      osc_ends_[osc_separators_++] = static_cast<std::uint32_t>(osc_.size());
    }
    return;
  }
  if (osc_.size() == kMaxOscBytes) {
    osc_overflow_ = true;
    return;
  }
  if (osc_.size() == osc_.capacity()) {
    // Grow by hand so that the capacity never passes the cap.
    osc_.reserve(std::min(std::max<std::size_t>(osc_.capacity() * 2, 256), kMaxOscBytes));
  }
  osc_.push_back(byte);
}

void EscapeParser::osc_end(EscapePerformer& performer, bool bell_terminated) {
  if (osc_overflow_) {
    ++discarded_osc_;
    performer.osc_discarded(osc_.size(), bell_terminated);
  } else {
    OscParams params;
    params.data_ = osc_.data();
    std::copy_n(osc_ends_.begin(), osc_separators_, params.ends_.begin());
    params.ends_[osc_separators_] = static_cast<std::uint32_t>(osc_.size());
    params.count_ = osc_separators_ + 1;
    performer.osc_dispatch(params, bell_terminated);
  }
  osc_.clear();
  if (osc_.capacity() > kOscRetainedCapacity) std::vector<std::uint8_t>().swap(osc_);
  osc_separators_ = 0;
  osc_overflow_ = false;
}

}  // namespace plax::vt
