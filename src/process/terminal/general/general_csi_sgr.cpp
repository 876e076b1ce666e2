#include "process/terminal/general/general_csi_sgr.hpp"

#include <algorithm>
#include <optional>

namespace plax::terminal {

namespace {

// SGR classes that a sequence holds, each counted once per sequence.
struct SgrClasses {
  bool palette = false;
  bool truecolour = false;
  bool default_colour = false;
  bool attribute = false;
};

void classify_code(SgrClasses& c, std::uint16_t v) {
  if ((v >= 30 && v <= 37) || (v >= 40 && v <= 47) || (v >= 90 && v <= 97) ||
      (v >= 100 && v <= 107)) {
    c.palette = true;
  } else if (v == 39 || v == 49) {
    c.default_colour = true;
  } else if ((v >= 1 && v <= 5) || (v >= 7 && v <= 9) || (v >= 22 && v <= 25) ||
             (v >= 27 && v <= 29)) {
    c.attribute = true;
  }
}

bool is_colour_selector(std::uint16_t v) { return v == 38 || v == 48 || v == 58; }

SgrClasses sgr_classes(const vt::CsiParams& p) {
  SgrClasses c;
  std::size_t i = 0;
  while (i < p.size()) {
    const auto group = p[i];
    const std::uint16_t v = group[0];
    if (group.size() > 1) {
      if ((v == 38 || v == 48) && group[1] == 5) c.palette = true;
      if ((v == 38 || v == 48) && group[1] == 2) c.truecolour = true;
      ++i;
      continue;
    }
    if (is_colour_selector(v) && i + 1 < p.size()) {
      // The colour's own operands are not codes of their own.
      const std::uint16_t kind = p.value_or(i + 1, 0);
      if (kind == 5) {
        if (v != 58) c.palette = true;
        i += 3;
        continue;
      }
      if (kind == 2) {
        if (v != 58) c.truecolour = true;
        i += 5;
        continue;
      }
    }
    classify_code(c, v);
    ++i;
  }
  return c;
}

// The single-value SGR table.
void apply_sgr_code(CellStyle& pen, std::uint16_t v) {
  switch (v) {
    case 0:
      pen = CellStyle{};
      return;
    case 1:
      pen.bold = true;
      pen.dim = false;
      return;
    case 2:
      pen.dim = true;
      pen.bold = false;
      return;
    case 3:
      pen.italic = true;
      return;
    case 4:
      pen.underline = true;
      return;
    case 5:
      pen.blink = true;
      return;
    case 7:
      pen.inverse = true;
      return;
    case 8:
      pen.hidden = true;
      return;
    case 9:
      pen.strikethrough = true;
      return;
    case 22:
      pen.bold = false;
      pen.dim = false;
      return;
    case 23:
      pen.italic = false;
      return;
    case 24:
      pen.underline = false;
      return;
    case 25:
      pen.blink = false;
      return;
    case 27:
      pen.inverse = false;
      return;
    case 28:
      pen.hidden = false;
      return;
    case 29:
      pen.strikethrough = false;
      return;
    case 39:
      pen.fg_color = TerminalColor{};
      return;
    case 49:
      pen.bg_color = TerminalColor{};
      return;
    default:
      break;
  }
  if (v >= 30 && v <= 37) pen.fg_color = TerminalColor::indexed(static_cast<std::uint8_t>(v - 30));
  if (v >= 40 && v <= 47) pen.bg_color = TerminalColor::indexed(static_cast<std::uint8_t>(v - 40));
  if (v >= 90 && v <= 97) pen.fg_color = TerminalColor::indexed(static_cast<std::uint8_t>(v - 82));
  if (v >= 100 && v <= 107) {
    pen.bg_color = TerminalColor::indexed(static_cast<std::uint8_t>(v - 92));
  }
}

// Sets the colour a selector names; 58 (underline colour) is not kept.
void set_selected_colour(CellStyle& pen, std::uint16_t selector, TerminalColor colour) {
  if (selector == 38) pen.fg_color = colour;
  if (selector == 48) pen.bg_color = colour;
}

// A plain parameter at i, at most 255.
std::optional<std::uint8_t> colour_operand(const vt::CsiParams& p, std::size_t i) {
  if (!p.is_single(i)) return std::nullopt;
  const std::uint16_t v = p[i][0];
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

void apply_sgr_list(CellStyle& pen, const vt::CsiParams& p) {
  std::size_t i = 0;
  while (i < p.size()) {
    const auto group = p[i];
    const std::uint16_t v = group[0];
    if (group.size() > 1) {
      // Colon form: 38:5:n or 38:2:r:g:b; any other shape is skipped on its own.
      const bool selector = v == 38 || v == 48;
      const auto in_range = [&](std::size_t from) {
        return std::all_of(group.begin() + static_cast<std::ptrdiff_t>(from), group.end(),
                           [](std::uint16_t x) { return x <= 255; });
      };
      if (selector && group.size() == 3 && group[1] == 5 && in_range(2)) {
        set_selected_colour(pen, v, TerminalColor::indexed(static_cast<std::uint8_t>(group[2])));
      } else if (selector && group.size() == 5 && group[1] == 2 && in_range(2)) {
        set_selected_colour(pen, v,
                            TerminalColor::rgb(static_cast<std::uint8_t>(group[2]),
                                               static_cast<std::uint8_t>(group[3]),
                                               static_cast<std::uint8_t>(group[4])));
      }
      ++i;
      continue;
    }
    if (!is_colour_selector(v)) {
      apply_sgr_code(pen, v);
      ++i;
      continue;
    }
    // Semicolon form: the selector takes the following parameters; a malformed colour ends
    // the sequence, since what follows it can no longer be told apart from codes.
    if (!p.is_single(i + 1)) return;
    const std::uint16_t kind = p[i + 1][0];
    if (kind == 5) {
      const auto n = colour_operand(p, i + 2);
      if (!n) return;
      set_selected_colour(pen, v, TerminalColor::indexed(*n));
      i += 3;
    } else if (kind == 2) {
      const auto r = colour_operand(p, i + 2);
      const auto g = colour_operand(p, i + 3);
      const auto b = colour_operand(p, i + 4);
      if (!r || !g || !b) return;
      set_selected_colour(pen, v, TerminalColor::rgb(*r, *g, *b));
      i += 5;
    } else {
      return;
    }
  }
}

}  // namespace

void count_sgr_classes(ParseStatistics& stats, const vt::CsiParams& p) noexcept {
  const SgrClasses c = sgr_classes(p);
  if (c.palette) stats.add(FeedCounter::palette_colour_codes);
  if (c.truecolour) stats.add(FeedCounter::truecolour_codes);
  if (c.default_colour) stats.add(FeedCounter::default_colour_codes);
  if (c.attribute) stats.add(FeedCounter::attribute_codes);
}

bool apply_sgr_params(CellStyle& pen, const vt::CsiParams& params) noexcept {
  if (params.empty()) {
    pen = CellStyle{};
    return false;
  }
  if (params.values().size() == 1) {
    const CellStyle before = pen;
    apply_sgr_code(pen, params.values()[0]);
    return pen == before;
  }
  apply_sgr_list(pen, params);
  return false;
}

}  // namespace plax::terminal
