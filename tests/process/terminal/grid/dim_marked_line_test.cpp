#include "process/terminal/grid/dim_marked_line.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {
namespace {

LineRun run(std::string text, bool dim = false) {
  LineRun r;
  r.text = std::move(text);
  r.style.dim = dim;
  return r;
}

TEST(DimMarkedLine, MarksDimStretchesAndEscapesMarkerTexts) {
  struct Case {
    const char* name;
    std::vector<LineRun> runs;
    std::string_view expected;
  };
  const Case cases[] = {
      {"plain, trimmed", {run("hello  "), run("   ")}, "hello"},
      {"empty line", {}, ""},
      {"spaces only", {run("   ", true)}, ""},
      {"plain then dim", {run("ab"), run("cd", true)}, "ab[dimmed]cd[/dimmed]"},
      {"spaces join the dim stretch",
       {run("ab", true), run("  "), run("cd", true)},
       "[dimmed]ab  cd[/dimmed]"},
      {"leading spaces are never dim", {run("   "), run("x", true)}, "   [dimmed]x[/dimmed]"},
      {"trailing spaces cut before the close",
       {run("ab", true), run("   ")},
       "[dimmed]ab[/dimmed]"},
      {"dim spaces inside a plain stretch", {run("a"), run("  ", true), run("b")}, "a  b"},
      {"marker text in a plain line", {run("[dimmed]")}, "\\[dimmed]"},
      {"backslash before a real marker is doubled",
       {run("a\\"), run("b", true)},
       "a\\\\[dimmed]b[/dimmed]"},
      {"backslash before an escaped marker", {run("x\\[/dimmed]")}, "x\\\\\\[/dimmed]"},
      {"marker text inside a dim run", {run("[/dimmed]", true)}, "[dimmed]\\[/dimmed][/dimmed]"},
      {"backslashes elsewhere stay single",
       {run("a\\b"), run("c", true)},
       "a\\b[dimmed]c[/dimmed]"},
      {"both markers, earliest first", {run("[/dimmed][dimmed]")}, "\\[/dimmed]\\[dimmed]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_line_with_dim_markers(c.runs), c.expected);
  }
}

TEST(DimMarkedLine, WithoutDimOrMarkersItIsThePlainText) {
  const std::vector<LineRun> runs = {run("é wide 漢字 "), run("\\ tail\t ")};
  EXPECT_EQ(render_line_with_dim_markers(runs), line_text_trimmed(runs));
}

/// Reads rendered text back: the literal text and the text inside real dim stretches.
std::pair<std::string, std::string> read_back(std::string_view rendered) {
  std::string literal, dimmed;
  bool dim = false;
  size_t i = 0;
  while (i < rendered.size()) {
    size_t slashes = 0;
    while (i + slashes < rendered.size() && rendered[i + slashes] == '\\') ++slashes;
    const std::string_view rest = rendered.substr(i + slashes);
    const bool open = rest.starts_with(kDimOpenMarker), close = rest.starts_with(kDimCloseMarker);
    if (open || close) {
      const std::string_view marker = open ? kDimOpenMarker : kDimCloseMarker;
      literal.append(slashes / 2, '\\');
      if (dim) dimmed.append(slashes / 2, '\\');
      if (slashes % 2 == 1) {
        literal.append(marker);
        if (dim) dimmed.append(marker);
      } else {
        EXPECT_NE(dim, open) << "markers alternate";
        dim = open;
      }
      i += slashes + marker.size();
      continue;
    }
    const size_t n = std::max<size_t>(slashes, 1);
    literal.append(rendered.substr(i, n));
    if (dim) dimmed.append(rendered.substr(i, n));
    i += n;
  }
  EXPECT_FALSE(dim) << "every stretch is closed";
  return {literal, dimmed};
}

TEST(DimMarkedLine, ReadingTheOutputBackGivesThePlainTextForAnyPieces) {
  const std::string pieces[] = {"\\", "[dimmed]", "[/dimmed]", "a", " ", "[", "]"};
  // Every line of three runs from the pieces, each run dim or not.
  for (const auto& a : pieces) {
    for (const auto& b : pieces) {
      for (const auto& c : pieces) {
        for (int dims = 0; dims < 8; ++dims) {
          const std::vector<LineRun> runs = {run(a, dims & 1), run(b, dims & 2), run(c, dims & 4)};
          const std::string rendered = render_line_with_dim_markers(runs);
          SCOPED_TRACE(rendered);
          EXPECT_EQ(read_back(rendered).first, line_text_trimmed(runs));
        }
      }
    }
  }
}

}  // namespace
}  // namespace plax::terminal
