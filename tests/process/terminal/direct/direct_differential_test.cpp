#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../feed_sample_output.hpp"
#include "../grid_fixture.hpp"
#include "direct_test_support.hpp"
#include "process/terminal/direct/bulk_lines.hpp"
#include "process/terminal/direct/direct_prescan.hpp"
#include "process/terminal/direct/literal_idioms.hpp"

namespace plax::terminal {
namespace {

using testing::deep_dump;
using testing::feed_mixed_chunked;

struct Fixture {
  std::string name;
  std::string bytes;
};

// Progress lines erased and rewritten: longer and shorter text, styled pens, text up to
// and past the margin, after a pending wrap, over wide characters, a link and line drawing.
std::string redrawn_lines() {
  std::string out;
  for (int i = 0; i < 30; ++i) {
    out += fmt::format("\r\x1b[K[{}/30] step {}", i + 1,
                       std::string(static_cast<std::size_t>(i), '.'));
  }
  out += "\r\n\x1b[1;44mstyled pen\x1b[K then more\x1b[0m\r\n";
  out += "\xe6\x97\xa5\xe6\x9c\xac wide\r\x1b[Kover wide\r\n";
  out += "abc\x1b[0Kdef\x1b[K\r\n";
  out += std::string(80, 'x') + "\x1b[Kafter a pending wrap\r\n";
  out += "\x1b[10G\x1b[K" + std::string(75, 'y') + "\r\n";
  out += "\x1b]8;;http://a\x1b\\\r\x1b[Klinked\x1b]8;;\x1b\\\r\n";
  out += "\x1b(0\r\x1b[Klqqk\x1b(B\r\x1b[Ke\xcc\x81x\r\n";
  return out;
}

std::string marks(std::string_view mark, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += mark;
  return out;
}

// One cell offered thousands of marks, on a plain line, after a wide character and
// across a wrap, with text after each so that the cursor's place is compared too.
std::string combining_mark_flood() {
  const std::string acute = "\xcc\x81";
  std::string out = "e" + marks(acute, 3000) + "x\r\n";
  out += "\x1b[1;31m\xe6\x97\xa5" + marks(acute, 2000) + "\x1b[0my\r\n";
  out += std::string(80, 'w') + marks(acute, 1000) + "z\r\n";
  return out;
}

// Cells filled to just under, exactly at and just past 32 bytes, with marks of two and
// three bytes, after ASCII, a styled letter and a wide character.
std::string marks_around_the_cap() {
  const std::string acute = "\xcc\x81";
  const std::string vec = "\xe2\x83\x97";
  std::string out;
  for (int n = 13; n <= 16; ++n) {
    out += "a" + marks(acute, n) + "|";
    out += "\x1b[4mb" + marks(acute, n - 1) + vec + "\x1b[m|";
    out += "\xe6\x97\xa5" + marks(acute, n - 1) + vec + acute + "|\r\n";
  }
  return out;
}

std::vector<Fixture> fixtures() {
  std::string edges;
  for (const std::string& e : samples::edge_cases()) edges += e;
  return {
      {"compiler log", samples::compiler_log(40)},
      {"ls -l listing", samples::ls_listing(150)},
      {"full-screen redraw", samples::tui_redraw(24, 80, 4)},
      {"coloured long lines", samples::long_colour_lines(12)},
      {"plain text", samples::plain_text(12000)},
      {"awkward bytes", edges},
      {"lines redrawn in place", redrawn_lines()},
      {"combining mark flood", combining_mark_flood()},
      {"combining marks around the cell cap", marks_around_the_cap()},
  };
}

std::string general_only(std::uint16_t rows, std::uint16_t cols, std::string_view bytes) {
  TerminalGrid grid(rows, cols);
  run_general_parser(grid, bytes);
  return deep_dump(grid);
}

std::string through_direct(std::uint16_t rows, std::uint16_t cols, std::string_view bytes,
                           std::size_t chunk) {
  TerminalGrid grid(rows, cols);
  feed_mixed_chunked(grid, bytes, chunk);
  EXPECT_EQ(testing::check_row_invariants(grid.primary), "");
  if (grid.alternate) {
    EXPECT_EQ(testing::check_row_invariants(*grid.alternate), "");
  }
  return deep_dump(grid);
}

// The feed's tail mode: each chunk goes to run_direct_range with the byte pre-scan's
// verdict (so the control-trace handlers run only when the pre-scan saw trace elements);
// what it does not complete goes to the general path.
std::string through_ranges(std::uint16_t rows, std::uint16_t cols, std::string_view bytes,
                           std::size_t chunk) {
  TerminalGrid grid(rows, cols);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const std::span<const std::uint8_t> part = testing::bytes_of(bytes.substr(at, chunk));
    if (!general_parser(grid).in_ground()) {
      run_general_parser(grid, part);
      continue;
    }
    const DirectScanOutcome scan = prescan_direct_range(part);
    const DirectRunResult run =
        run_direct_range(grid, part, scan.approved() ? std::optional(scan.flags) : std::nullopt);
    if (run.status != DirectRunStatus::completed) {
      run_general_parser(grid, part.subspan(std::min(run.consumed, part.size())));
    }
  }
  return deep_dump(grid);
}

TEST(DirectDifferentialTest, SampleOutputEndsTheSameThroughBothPaths) {
  const std::pair<std::uint16_t, std::uint16_t> sizes[] = {{24, 80}, {7, 33}};
  for (const Fixture& f : fixtures()) {
    for (const auto& [rows, cols] : sizes) {
      SCOPED_TRACE(fmt::format("{} on {}x{}", f.name, rows, cols));
      const std::string expected = general_only(rows, cols, f.bytes);
      for (std::size_t chunk :
           {f.bytes.size(), std::size_t{4096}, std::size_t{61}, std::size_t{1}}) {
        SCOPED_TRACE(fmt::format("chunks of {}", chunk));
        EXPECT_EQ(through_direct(rows, cols, f.bytes, chunk), expected);
      }
    }
  }
}

// Random soups of the pieces programs write, fed whole and in odd chunks.
std::string random_output(std::mt19937& rng, int pieces) {
  static const std::vector<std::string> kPieces = [] {
    std::vector<std::string> v = {
        "abc",
        "abc ",
        "hello world",
        "x",
        " ",
        "0123456789012345678901234567890123456789",
        "\r\n",
        "\r\n",
        "\r\n",
        "\r",
        "\r\r\n",
        "\n",
        "\b",
        "\t",
        "\x07",
        "\x0e",
        "\x0f",
        "\x0b",
        "\x1b[0m",
        "\x1b[m",
        "\x1b[1m",
        "\x1b[31m",
        "\x1b[1;4;32m",
        "\x1b[38;5;200m",
        "\x1b[48;5;17m",
        "\x1b[39;49m",
        "\x1b[7m",
        "\x1b[38;2;1;2;3m",
        "\x1b[4:3m",
        "\x1b[H",
        "\x1b[3;5H",
        "\x1b[99;99H",
        "\x1b[;7H",
        "\x1b[2A",
        "\x1b[B",
        "\x1b[5C",
        "\x1b[D",
        "\x1b[4G",
        "\x1b[1G",
        "\x1b[3d",
        "\x1b[K",
        "\x1b[1K",
        "\x1b[2K",
        "\x1b[J",
        "\x1b[1J",
        "\x1b[2J",
        "\x1b[3J",
        "\x1b[2X",
        "\x1b[2P",
        "\x1b[2;4r",
        "\x1b[r",
        "\x1b[4h",
        "\x1b[4l",
        "\x1b[20h",
        "\x1b[20l",
        "\x1b[?25l",
        "\x1b[?25h",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b[?6h",
        "\x1b[?6l",
        "\x1b[?45h",
        "\x1b[?1049h",
        "\x1b[?1049l",
        "\x1b[?47h",
        "\x1b[?47l",
        "\x1b[?2026h",
        "\x1b[?2026l",
        "\x1b[?2031h",
        "\x1b[ q",
        "\x1b[0 q",
        "\x1b[?2031l",
        "\x1b[5 q",
        "\x1b(0",
        "\x1b(0lqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqk",
        "x`afgjmn~ ",
        "\x1b(B",
        "\x1b)0",
        "\x1b=",
        "\x1b>",
        "\x1b"
        "7",
        "\x1b"
        "8",
        "\x1bM",
        "\x1b]0;title\x07",
        "\x1b]8;;http://a\x1b\\",
        "\x1b]8;;\x07",
        "\x1b]8;id=1;http://b;c\x07",
        "\x1b]8;;http://a\nb\x07",
        "\x1b]2;t\x18itle\x07",
        "\x1b]52;c;aGk=\x07",
        "\x1bP1$r\x1b\\",
        "\x1b[>c",
        "\x1b[6n",
        "\x1b[2@",
        "\x1b[L",
        "\x1b[M",
        "\x1b[S",
        "\xC3\xA9",
        "\xE6\x97\xA5",
        "e\xCC\x81",
        "\xF0\x9F\x98\x80",
        "\xFF",
        "\xE6\x97",
        std::string("\0", 1),
        "\x7f",
        "\x1b",
        "\x1b[1mab\x1b[0m\r\n",
        "\x1b[32mok\x1b[0m \x1b[33mwarn\x1b[0m\r\n",
        "\x1b[1mX\x1b[22m \r\r\n",
        "\x1b[0mreset\r\n",
        "\x1b[0mreset\n",
        "\x1b[0mCONTROLTRACE start\r\n",
        "\x1b[0mCONTROLTRACE start\r\n\x1b[2Kerase-line\r\x1b[1Gcol1 \x1b[31mcontrol-red\x1b[39m "
        "\x1b]8;;" +
            std::string(kControlTraceUrl) + "\x1b\\link\x1b]8;;\x1b\\ \x1b[0mreset\r\n",
    };
    v.emplace_back(kResetIdiom);
    v.emplace_back(kFrameIdiom);
    return v;
  }();
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string out;
  for (int i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
  return out;
}

TEST(DirectDifferentialTest, RandomOutputEndsTheSameThroughBothPaths) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> rows_of(1, 8);
  std::uniform_int_distribution<int> cols_of(1, 40);
  std::uniform_int_distribution<std::size_t> chunk_of(1, 50);
  for (int round = 0; round < 250; ++round) {
    const auto rows = static_cast<std::uint16_t>(rows_of(rng));
    const auto cols = static_cast<std::uint16_t>(cols_of(rng));
    const std::string bytes = random_output(rng, 120);
    const std::size_t chunk = chunk_of(rng);
    SCOPED_TRACE(fmt::format("round {} {}x{} chunks of {}: {}", round, rows, cols, chunk,
                             ::testing::PrintToString(bytes)));
    const std::string expected = general_only(rows, cols, bytes);
    ASSERT_EQ(through_direct(rows, cols, bytes, bytes.size()), expected);
    ASSERT_EQ(through_direct(rows, cols, bytes, chunk), expected);
    ASSERT_EQ(through_ranges(rows, cols, bytes, bytes.size()), expected);
    ASSERT_EQ(through_ranges(rows, cols, bytes, chunk), expected);
  }
}

}  // namespace
}  // namespace plax::terminal
