#include "process/terminal/grid/dim_marked_line.hpp"

#include <vector>

#include "common/unicode_text.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {
namespace {

struct Segment {
  bool dim = false;
  std::string text;
};

/// Writes `text`, escaping every marker text inside it.
void push_escaped_text(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const size_t open = text.find(kDimOpenMarker);
    const size_t close = text.find(kDimCloseMarker);
    const size_t at = std::min(open, close);
    if (at == std::string_view::npos) {
      out.append(text);
      return;
    }
    const std::string_view marker = at == open ? kDimOpenMarker : kDimCloseMarker;
    out.append(text.substr(0, at));
    push_dim_marker(out, marker, true);
    text.remove_prefix(at + marker.size());
  }
}

}  // namespace

void push_dim_marker(std::string& out, std::string_view marker, bool escaped) {
  size_t trailing = 0;
  while (trailing < out.size() && out[out.size() - 1 - trailing] == '\\') ++trailing;
  out.append(trailing + (escaped ? 1 : 0), '\\');
  out.append(marker);
}

std::string render_line_with_dim_markers(std::span<const LineRun> runs) {
  const std::string plain = line_text_trimmed(runs);
  size_t budget = plain.size();
  std::vector<Segment> segments;
  for (const LineRun& run : runs) {
    const size_t take = std::min(budget, run.text.size());
    budget -= take;
    if (take == 0) continue;
    const std::string_view piece(run.text.data(), take);
    if (!text::is_blank(piece)) {
      const bool dim = run.style.dim;
      if (segments.empty() || segments.back().dim != dim) {
        segments.push_back({dim, std::string(piece)});
      } else {
        segments.back().text.append(piece);
      }
    } else if (segments.empty()) {
      segments.push_back({false, std::string(piece)});
    } else {
      segments.back().text.append(piece);
    }
  }

  bool any_dim = false;
  for (const Segment& s : segments) any_dim = any_dim || s.dim;
  if (!any_dim && plain.find(kDimOpenMarker) == std::string::npos &&
      plain.find(kDimCloseMarker) == std::string::npos) {
    return plain;
  }

  std::string out;
  out.reserve(plain.size() + 32);
  bool dimmed = false;
  for (const Segment& s : segments) {
    if (s.dim != dimmed) {
      push_dim_marker(out, s.dim ? kDimOpenMarker : kDimCloseMarker, false);
      dimmed = s.dim;
    }
    push_escaped_text(out, s.text);
  }
  if (dimmed) push_dim_marker(out, kDimCloseMarker, false);
  return out;
}

}  // namespace plax::terminal
