#include "process/terminal/resize/reflow_lines.hpp"

#include <optional>
#include <string>

namespace plax::terminal {

namespace {

// One shared string per distinct URI in a row of spans, so that a linked stretch
// allocates once as it did when it was printed.
class LinkMaker {
 public:
  SharedLink get(const std::optional<std::string>& uri) {
    if (!uri) return {};
    if (!last_ || last_.uri() != *uri) last_ = SharedLink::make(*uri);
    return last_;
  }

 private:
  SharedLink last_;
};

GridCell blank_with(const CellStyle& style) {
  GridCell cell;
  cell.style = style;
  return cell;
}

GridCell inline_cell(std::uint8_t byte, const CellStyle& style, const SharedLink& link) {
  GridCell cell;
  cell.inline_char = true;
  cell.inline_code = byte;
  cell.style = style;
  cell.link = link;
  return cell;
}

// A byte of the ASCII forms: an unlinked space is a blank of the stretch's style.
GridCell ascii_cell(char ch, const CellStyle& style, const SharedLink& link) {
  if (ch == ' ' && !link) return blank_with(style);
  return inline_cell(static_cast<std::uint8_t>(ch), style, link);
}

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) noexcept {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

void append_run(std::vector<GridCell>& out, const LineRun& run, LinkMaker& links) {
  const SharedLink link = links.get(run.link);
  const std::string_view text = run.text;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = std::min(utf8_length(lead), text.size() - i);
    if (len == 1 && lead < 0x80) {
      out.push_back(ascii_cell(static_cast<char>(lead), run.style, link));
    } else {
      GridCell cell;
      cell.text.assign(text.substr(i, len));
      cell.style = run.style;
      cell.link = link;
      out.push_back(std::move(cell));
    }
    i += len;
  }
}

}  // namespace

std::vector<GridCell> expand_compact_line_cells(const CompactLine& line) {
  std::vector<GridCell> out;
  out.reserve(line.column_count());
  LinkMaker links;
  if (const auto* f = std::get_if<CompactLine::Ascii>(&line.form)) {
    for (char ch : f->text) out.push_back(ascii_cell(ch, CellStyle{}, SharedLink()));
  } else if (const auto* f = std::get_if<CompactLine::StyledAscii>(&line.form)) {
    for (const StyleSpan& span : f->spans) {
      for (std::size_t i = span.start; i < std::size_t{span.start} + span.length; ++i) {
        if (i >= f->text.size()) break;
        out.push_back(ascii_cell(f->text[i], span.style, SharedLink()));
      }
    }
  } else if (const auto* f = std::get_if<CompactLine::LinkedAscii>(&line.form)) {
    for (const LinkSpan& span : f->spans) {
      const SharedLink link = links.get(span.link);
      for (std::size_t i = span.start; i < std::size_t{span.start} + span.length; ++i) {
        if (i >= f->text.size()) break;
        out.push_back(ascii_cell(f->text[i], span.style, link));
      }
    }
  } else if (const auto* f = std::get_if<CompactLine::Runs>(&line.form)) {
    for (const LineRun& run : f->runs) append_run(out, run, links);
  } else if (const auto* f = std::get_if<CompactLine::Cells>(&line.form)) {
    for (const GridCell& cell : f->cells) {
      if (!cell.wide_spacer) out.push_back(cell);
    }
  }
  return out;
}

}  // namespace plax::terminal
