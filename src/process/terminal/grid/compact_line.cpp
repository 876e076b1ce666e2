#include "process/terminal/grid/compact_line.hpp"

#include "common/unicode_text.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plax::terminal {

namespace {

using Form = decltype(CompactLine::form);

constexpr std::size_t kMaxSpan = 0xFFFF;

// Equal bytes are equal styles (the style has no padding); only differing bytes need the
// field-wise comparison, which ignores unused colour payloads. Neighbouring cells mostly
// share their style, so this keeps the common case to one compare.
bool same_style(const CellStyle& a, const CellStyle& b) noexcept {
  return std::memcmp(&a, &b, sizeof(CellStyle)) == 0 || a == b;
}

std::optional<std::string> owned_link(const GridCell& cell) {
  if (!cell.link) return std::nullopt;
  return std::string(cell.link.uri());
}

bool same_link(const std::optional<std::string>& owned, const SharedLink& link) {
  if (!owned) return !link;
  return link && *owned == link.uri();
}

// The single ASCII byte of a cell, or -1: an inline code below 0x80, a one-byte
// text below 0x80, or a space for a cell without content.
int ascii_byte(const GridCell& cell) {
  if (cell.inline_char) return cell.inline_code < 0x80 ? cell.inline_code : -1;
  const std::string_view t = cell.text.view();
  if (t.empty()) return ' ';
  if (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80) return t[0];
  return -1;
}

std::optional<std::string> try_ascii(std::span<const GridCell> cells) {
  // The first cell that rules the form out usually comes early (a styled prompt or
  // name), so the cells are judged before any text is built.
  for (const GridCell& c : cells) {
    if (!c.style.is_default() || c.link || c.wide || c.wide_spacer) return std::nullopt;
  }
  std::string text(cells.size(), ' ');
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const int b = ascii_byte(cells[i]);
    if (b < 0) return std::nullopt;
    text[i] = static_cast<char>(b);
  }
  return text;
}

std::optional<CompactLine::StyledAscii> try_styled(std::span<const GridCell> cells) {
  // Spans are gathered in a reused list and copied out at their exact count: one
  // allocation per line instead of a guess and a shrink.
  static thread_local std::vector<StyleSpan> spans;
  spans.clear();
  if (spans.capacity() > 4096) std::vector<StyleSpan>().swap(spans);
  CompactLine::StyledAscii out;
  out.text.assign(cells.size(), ' ');
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const GridCell& c = cells[i];
    if (c.link || c.wide || c.wide_spacer) return std::nullopt;
    int b = -1;
    if (c.inline_char) {
      b = c.inline_code;
    } else if (const std::string_view t = c.text.view(); t.size() == 1) {
      b = static_cast<unsigned char>(t[0]);
    } else if (t.empty() && c.style.is_default()) {
      b = ' ';
    }
    if (b < 0x20 || b > 0x7E) return std::nullopt;
    out.text[i] = static_cast<char>(b);
    if (!spans.empty() && same_style(spans.back().style, c.style)) {
      if (spans.back().length >= kMaxSpan) return std::nullopt;
      ++spans.back().length;
    } else {
      if (i > kMaxSpan) return std::nullopt;
      spans.push_back(StyleSpan{c.style, static_cast<std::uint16_t>(i), 1});
    }
  }
  out.spans.assign(spans.begin(), spans.end());
  return out;
}

bool needs_runs(std::span<const GridCell> cells) {
  return std::any_of(cells.begin(), cells.end(), [](const GridCell& c) {
    if (c.wide || c.wide_spacer) return true;
    if (c.inline_char) return c.inline_code >= 0x80;
    const std::string_view t = c.text.view();
    return !t.empty() && !(t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80);
  });
}

// All cells are single ASCII bytes without double width; links, styled blanks
// or control bytes kept them out of StyledAscii.
std::optional<Form> try_linked(std::span<const GridCell> cells) {
  std::string text;
  text.reserve(cells.size());
  const GridCell& first = cells.front();
  LineRun run{{}, owned_link(first), first.style, 0};
  std::vector<LinkSpan> spans;
  bool split = false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const GridCell& c = cells[i];
    const char b = static_cast<char>(ascii_byte(c));
    text.push_back(b);
    if (!split) {
      if (same_style(c.style, run.style) && same_link(run.link, c.link)) {
        if (run.width >= kMaxSpan) return std::nullopt;
        run.text.push_back(b);
        ++run.width;
        continue;
      }
      split = true;
      spans.reserve(cells.size());
      spans.push_back(LinkSpan{run.link, run.style, 0, run.width});
    }
    LinkSpan& last = spans.back();
    if (same_style(last.style, c.style) && same_link(last.link, c.link) && last.length < kMaxSpan) {
      ++last.length;
    } else {
      if (i > kMaxSpan) return std::nullopt;
      spans.push_back(LinkSpan{owned_link(c), c.style, static_cast<std::uint16_t>(i), 1});
    }
  }
  if (!split) return Form(CompactLine::Runs{{std::move(run)}});
  spans.shrink_to_fit();
  return Form(CompactLine::LinkedAscii{std::move(text), std::move(spans)});
}

std::vector<GridCell> without_spacers(std::span<const GridCell> cells) {
  std::vector<GridCell> out;
  out.reserve(cells.size());
  bool after_wide = false;
  for (const GridCell& c : cells) {
    if (after_wide && c.wide_spacer) {
      after_wide = false;
      continue;
    }
    after_wide = c.wide;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::uint64_t CompactLine::column_count() const noexcept {
  struct Visitor {
    std::uint64_t operator()(const Ascii& f) const { return f.text.size(); }
    std::uint64_t operator()(const StyledAscii& f) const { return f.text.size(); }
    std::uint64_t operator()(const LinkedAscii& f) const { return f.text.size(); }
    std::uint64_t operator()(const Runs& f) const {
      std::uint64_t n = 0;
      for (const LineRun& r : f.runs) n += r.width;
      return n;
    }
    std::uint64_t operator()(const Cells& f) const {
      std::uint64_t n = f.cells.size();
      for (const GridCell& c : f.cells) n += c.wide ? 1 : 0;
      return n;
    }
  };
  return std::visit(Visitor{}, form);
}

std::size_t CompactLine::span_count() const noexcept {
  if (const auto* s = std::get_if<StyledAscii>(&form)) return s->spans.size();
  if (const auto* l = std::get_if<LinkedAscii>(&form)) return l->spans.size();
  if (const auto* r = std::get_if<Runs>(&form)) return r->runs.size();
  return 0;
}

std::optional<std::vector<LineRun>> encode_runs(std::span<const GridCell> cells) {
  std::vector<LineRun> runs;
  runs.reserve(std::min<std::size_t>(cells.size(), 8));
  for (const GridCell& c : cells) {
    if (c.wide || c.wide_spacer) return std::nullopt;
    const std::string_view t = c.inline_char ? std::string_view() : c.text.view();
    if (!t.empty() && count_code_points(t) != 1) return std::nullopt;
    LineRun* run = nullptr;
    if (!runs.empty() && same_style(runs.back().style, c.style) &&
        same_link(runs.back().link, c.link)) {
      run = &runs.back();
      if (run->width < kMaxSpan) ++run->width;
    } else {
      run = &runs.emplace_back(LineRun{{}, owned_link(c), c.style, 1});
    }
    // The cell's bytes go straight into its run.
    if (c.inline_char) {
      if (c.inline_code < 0x80) {
        run->text.push_back(static_cast<char>(c.inline_code));
      } else {
        text::append_utf8(run->text, c.inline_code);
      }
    } else if (t.empty()) {
      run->text.push_back(' ');
    } else {
      run->text.append(t);
    }
  }
  runs.shrink_to_fit();
  return runs;
}

std::optional<Form> try_compact_forms(std::span<const GridCell> cells, bool wrapped) {
  if (cells.empty()) return Form(CompactLine::Ascii{wrapped ? " " : ""});
  if (auto ascii = try_ascii(cells)) return Form(CompactLine::Ascii{std::move(*ascii)});
  if (auto styled = try_styled(cells)) return Form(std::move(*styled));
  // The forms left refuse double-width cells too, so a line holding one keeps its cells
  // without building runs first.
  if (std::any_of(cells.begin(), cells.end(),
                  [](const GridCell& c) { return c.wide || c.wide_spacer; })) {
    return std::nullopt;
  }
  if (needs_runs(cells)) {
    if (auto runs = encode_runs(cells)) return Form(CompactLine::Runs{std::move(*runs)});
    return std::nullopt;
  }
  if (auto linked = try_linked(cells)) return linked;
  // A length limit: runs with the general merge rule carry any length.
  if (auto runs = encode_runs(cells)) return Form(CompactLine::Runs{std::move(*runs)});
  return std::nullopt;
}

std::vector<GridCell> cells_for_compact_line(const CompactRowDescription& d, bool wrapped) {
  std::vector<GridCell> out;
  if (!d.from_cells) {
    out.resize(d.columns == 0 && wrapped ? 1 : d.columns);
    return out;
  }
  out.reserve(std::min<std::uint64_t>(d.columns, d.cells.size()));
  std::uint64_t consumed = 0;
  bool after_wide = false;
  for (const GridCell& c : d.cells) {
    if (consumed >= d.columns) break;
    ++consumed;
    if (after_wide) {
      after_wide = false;
      continue;
    }
    after_wide = c.wide;
    out.push_back(c);
  }
  if (out.empty() && wrapped) out.resize(1);
  return out;
}

CompactLine encode_compact_line(std::span<const GridCell> cells, bool wrapped) {
  if (auto form = try_compact_forms(cells, wrapped)) return CompactLine{std::move(*form), wrapped};
  return CompactLine{CompactLine::Cells{without_spacers(cells)}, wrapped};
}

CompactLine encode_compact_line(std::vector<GridCell>&& cells, bool wrapped) {
  if (auto form = try_compact_forms(cells, wrapped)) return CompactLine{std::move(*form), wrapped};
  cells.shrink_to_fit();
  return CompactLine{CompactLine::Cells{std::move(cells)}, wrapped};
}

CompactLine encode_compact_line(const CompactRowDescription& description, bool wrapped) {
  return encode_compact_line(cells_for_compact_line(description, wrapped), wrapped);
}

}  // namespace plax::terminal
