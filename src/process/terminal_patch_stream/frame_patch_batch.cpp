#include "process/terminal_patch_stream/frame_patch_batch.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "common/log.hpp"
#include "process/terminal_patch_stream/frame_row_ops.hpp"
#include "process/terminal_patch_stream/record_writer.hpp"

namespace plax::terminal {

namespace {

std::uint64_t color_key(const TerminalColor& c) noexcept {
  switch (c.tag) {
    case ColorTag::indexed:
      return (1u << 24) | c.p0;
    case ColorTag::rgb:
      return (2u << 24) | (std::uint64_t{c.p0} << 16) | (std::uint64_t{c.p1} << 8) | c.p2;
    default:
      return 0;
  }
}

void write_color(KeyedMsgpackWriter& w, const TerminalColor& c) {
  switch (c.tag) {
    case ColorTag::indexed:
      w.begin_array(2);
      w.u64(1);
      w.u64(c.p0);
      break;
    case ColorTag::rgb:
      w.begin_array(4);
      w.u64(2);
      w.u64(c.p0);
      w.u64(c.p1);
      w.u64(c.p2);
      break;
    default:
      w.begin_array(1);
      w.u64(0);
  }
}

std::uint64_t style_flag_byte(const CellStyle& s) noexcept {
  const std::array<bool, 8> flags = wire::style_flags(s);
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < flags.size(); ++i) bits |= std::uint64_t{flags[i]} << i;
  return bits;
}

std::uint64_t mode_flag_byte(const TerminalModes& m) noexcept {
  const bool flags[] = {
      m.app_keypad,     m.app_cursor,      m.alternate_scroll,         m.bracketed_paste,
      m.cursor_visible, m.send_focus_mode, m.synchronized_output_mode, m.mouse_shift_capture};
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{flags[i]} << i;
  return bits;
}

void write_compact_row(KeyedMsgpackWriter& w, const CompactRow& row) {
  w.u64(row.default_style);
  w.string(row.text);
  w.begin_array(row.runs.size());
  for (const CompactCellRun& run : row.runs) {
    const bool linked = run.link != nullptr && run.link->has_value();
    const bool default_style = run.style == row.default_style;
    const bool width_is_length = run.width == run.utf16_length;
    if (linked) {
      w.begin_array(4);
      w.u64(run.utf16_length);
      w.u64(run.width);
      w.u64(run.style);
      w.string(**run.link);
    } else if (default_style && width_is_length) {
      w.u64(run.utf16_length);
    } else if (default_style) {
      w.begin_array(2);
      w.u64(run.utf16_length);
      w.u64(run.width);
    } else if (width_is_length) {
      w.begin_array(2);
      w.u64(run.utf16_length);
      w.i64(-static_cast<std::int64_t>(run.style) - 1);
    } else {
      w.begin_array(3);
      w.u64(run.utf16_length);
      w.u64(run.width);
      w.u64(run.style);
    }
  }
}

void write_compact_op(KeyedMsgpackWriter& w, const FrameOp& op, StyleTable& styles) {
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, frame_op::ReplaceRow>) {
          w.begin_array(4);
          w.u64(std::uint64_t{o.row} * 2 + (o.wrapped ? 1 : 0));
          write_compact_row(w, build_compact_row(row_runs(o.cells), styles));
        } else if constexpr (std::is_same_v<T, frame_op::ReplaceCells>) {
          w.begin_array(6);
          w.i64(-9);
          w.u64(o.row);
          w.u64(o.start_col);
          write_compact_row(w, build_compact_row(row_runs(o.cells), styles));
        } else if constexpr (std::is_same_v<T, frame_op::SetCursor>) {
          w.begin_array(4);
          w.i64(-1);
          w.u64(o.cursor.row);
          w.u64(o.cursor.col);
          w.u64(static_cast<std::uint64_t>(o.cursor.shape) * 2 + (o.cursor.visible ? 1 : 0));
        } else if constexpr (std::is_same_v<T, frame_op::SetHistoryAnchor>) {
          w.begin_array(2);
          w.i64(-2);
          wire::optional_u64(w, o.history_anchor_line_id);
        } else if constexpr (std::is_same_v<T, frame_op::InsertRows> ||
                             std::is_same_v<T, frame_op::DeleteRows>) {
          w.begin_array(4);
          w.i64(std::is_same_v<T, frame_op::InsertRows> ? -3 : -4);
          w.u64(o.row);
          w.u64(o.bottom_row);
          w.u64(o.count);
        } else if constexpr (std::is_same_v<T, frame_op::SetModes>) {
          w.begin_array(6);
          w.i64(-5);
          w.u64(mode_flag_byte(o.modes));
          w.u64(o.modes.kitty_keyboard_flags);
          w.u64(o.modes.modify_other_keys);
          w.u64(static_cast<std::uint64_t>(o.modes.mouse_protocol_mode));
          w.u64(static_cast<std::uint64_t>(o.modes.mouse_protocol_encoding));
        } else if constexpr (std::is_same_v<T, frame_op::SetTitle>) {
          w.begin_array(2);
          w.i64(-6);
          wire::optional_string(w, o.title);
        } else if constexpr (std::is_same_v<T, frame_op::SetBufferKind>) {
          w.begin_array(2);
          w.i64(-7);
          w.u64(o.buffer_kind == TerminalBufferKind::alt ? 1 : 0);
        } else {
          static_assert(std::is_same_v<T, frame_op::SetViewportState>);
          w.begin_array(4);
          w.i64(-8);
          w.u64(o.viewport_state.scroll_region_top);
          w.u64(o.viewport_state.scroll_region_bottom);
          w.u64(o.viewport_state.origin_mode ? 1 : 0);
        }
      },
      op);
}

bool share_header(std::span<const FramePatch> patches) {
  if (patches.empty()) return false;
  const FramePatch& first = patches.front();
  return std::all_of(patches.begin(), patches.end(), [&](const FramePatch& p) {
    return p.attach_id == first.attach_id && p.terminal_id == first.terminal_id &&
           p.run_epoch == first.run_epoch && p.history_generation == first.history_generation;
  });
}

}  // namespace

std::size_t StyleTable::StyleHash::operator()(const CellStyle& s) const noexcept {
  const std::uint64_t v =
      (color_key(s.fg_color) << 27) ^ color_key(s.bg_color) ^ (style_flag_byte(s) << 56);
  return std::hash<std::uint64_t>{}(v);
}

std::uint32_t StyleTable::index_of(const CellStyle& style) {
  if (index_.empty() && styles_.size() < kLinearStyles) {
    for (std::size_t i = 0; i < styles_.size(); ++i) {
      if (styles_[i] == style) return static_cast<std::uint32_t>(i);
    }
    styles_.push_back(style);
    return static_cast<std::uint32_t>(styles_.size() - 1);
  }
  if (index_.empty()) {
    for (std::size_t i = 0; i < styles_.size(); ++i) {
      index_.emplace(styles_[i], static_cast<std::uint32_t>(i));
    }
  }
  auto [it, inserted] = index_.emplace(style, static_cast<std::uint32_t>(styles_.size()));
  if (inserted) styles_.push_back(style);
  return it->second;
}

std::uint32_t utf16_length(std::string_view utf8) noexcept {
  std::uint32_t n = 0;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80 || (b >= 0xc0 && b <= 0xef)) {
      n += 1;
    } else if (b >= 0xf0) {
      n += 2;
    }
  }
  return n;
}

CompactRow build_compact_row(std::span<const LineRun> runs, StyleTable& styles) {
  CompactRow row;
  std::vector<std::uint32_t> run_styles;
  run_styles.reserve(runs.size());
  std::vector<std::uint32_t> tallies;
  std::uint32_t best_tally = 0;
  std::size_t total_bytes = 0;
  for (const LineRun& run : runs) {
    const std::uint32_t s = styles.index_of(run.style);
    run_styles.push_back(s);
    if (tallies.size() <= s) tallies.resize(s + 1, 0);
    const std::uint32_t add = std::max<std::uint32_t>(run.width, 1);
    tallies[s] = tallies[s] > std::numeric_limits<std::uint32_t>::max() - add
                     ? std::numeric_limits<std::uint32_t>::max()
                     : tallies[s] + add;
    if (tallies[s] > best_tally) {
      best_tally = tallies[s];
      row.default_style = s;
    }
    total_bytes += run.text.size();
  }
  row.text.reserve(total_bytes);
  row.runs.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    row.text += runs[i].text;
    row.runs.push_back(
        CompactCellRun{utf16_length(runs[i].text), runs[i].width, run_styles[i], &runs[i].link});
  }
  return row;
}

std::expected<MsgpackBytes, RecordEncodingError> serialize_compact_batch(
    std::span<const FramePatch> patches) {
  try {
    // The style table is written before the patches that fill it: build the patches
    // into their own buffer first.
    StyleTable styles;
    KeyedMsgpackWriter body;
    body.begin_array(patches.size());
    for (const FramePatch& p : patches) {
      body.begin_array(3);
      body.u64(p.from_screen_seq);
      body.u64(p.to_screen_seq);
      body.begin_array(p.ops.size());
      for (const FrameOp& op : p.ops) write_compact_op(body, op, styles);
    }
    KeyedMsgpackWriter w;
    const FramePatch& first = patches.front();
    w.begin_array(6);
    w.string(first.attach_id);
    w.string(first.terminal_id);
    w.u64(first.run_epoch);
    w.u64(first.history_generation);
    w.begin_array(styles.styles().size());
    for (const CellStyle& s : styles.styles()) {
      w.begin_array(3);
      write_color(w, s.fg_color);
      write_color(w, s.bg_color);
      w.u64(style_flag_byte(s));
    }
    MsgpackBytes out = w.take();
    const MsgpackBytes& tail = body.bytes();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(RecordEncodingError{"out of memory"});
  }
}

MsgpackBytes encode_frame_patch_batch(std::span<const FramePatch> patches) {
  if (share_header(patches)) {
    auto compact = serialize_compact_batch(patches);
    if (compact) return std::move(*compact);
    log_raw_line(
        fmt::format("[terminal_frame_patch_transport] failed to encode compact {} patches: {}",
                    patches.size(), compact.error().message));
  }
  try {
    KeyedMsgpackWriter w;
    w.begin_array(patches.size());
    for (const FramePatch& p : patches) wire::write(w, p);
    return w.take();
  } catch (const std::bad_alloc&) {
    log_raw_line(fmt::format("[terminal_frame_patch_transport] failed to encode {} patches: {}",
                             patches.size(), "out of memory"));
    return {};
  }
}

}  // namespace plax::terminal
