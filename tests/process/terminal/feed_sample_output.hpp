#pragma once

// Deterministic samples of what programs write to a terminal, shared by the feed pipeline's
// tests, benchmark and fuzz target: compiler logs, long listings, a full-screen redraw, long
// coloured lines, plain text and a set of awkward bytes.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plax::terminal::samples {

/// A build log: progress lines, coloured diagnostics with source excerpts and carets,
/// and a progress counter redrawn in place with CR and EL.
inline std::string compiler_log(int units) {
  std::string out;
  for (int i = 0; i < units; ++i) {
    out += fmt::format("\r\x1b[K[{}/{}] Building CXX object src/CMakeFiles/core.dir/unit_{}.cpp.o",
                       i + 1, units, i);
    if (i % 4 == 0) {
      out += fmt::format(
          "\r\n\x1b[1msrc/core/unit_{0}.cpp:{1}:{2}: \x1b[0m\x1b[0;1;35mwarning: \x1b[0m"
          "\x1b[1munused variable 'tmp{0}' [-Wunused-variable]\x1b[0m\r\n"
          "   {1} |   int tmp{0} = compute({0});\r\n"
          "      |       \x1b[0;1;32m^~~~\x1b[0m\r\n",
          i, 40 + i, 7);
    }
    if (i % 7 == 3) {
      out += fmt::format(
          "\r\n\x1b[1msrc/core/unit_{0}.cpp:{1}:12: \x1b[0m\x1b[0;1;31merror: \x1b[0m"
          "\x1b[1mexpected ';' after expression\x1b[0m\r\n"
          "   {1} |   return value_{0}\r\n"
          "      |            \x1b[0;1;32m^\x1b[0m\r\n"
          "      |            \x1b[0;32m;\x1b[0m\r\n",
          i, 100 + i);
    }
  }
  out += "\r\n\x1b[31mFAILED: \x1b[0mbuild stopped\r\n";
  return out;
}

/// A long directory listing with the usual colours for directories, programs and links.
inline std::string ls_listing(int entries) {
  static constexpr std::array<std::string_view, 4> kColours = {"", "01;34", "01;32", "01;36"};
  std::string out = fmt::format("total {}\r\n", entries * 8);
  for (int i = 0; i < entries; ++i) {
    const std::string_view colour = kColours[static_cast<std::size_t>(i) % kColours.size()];
    const char kind = i % 4 == 1 ? 'd' : i % 4 == 3 ? 'l' : '-';
    const std::string_view perms = i % 4 == 2 ? "rwxr-xr-x" : "rw-r--r--";
    out += fmt::format("{}{} {:2} builder staff {:8} Dec {:2} 19:{:02} ", kind, perms, 1 + i % 3,
                       (i * 7919) % 1000000, 1 + i % 28, i % 60);
    const std::string name = fmt::format("entry_{:04}.{}", i, i % 2 == 0 ? "txt" : "sh");
    if (colour.empty()) {
      out += name;
    } else {
      out += fmt::format("\x1b[{}m{}\x1b[0m", colour, name);
    }
    if (kind == 'l') out += fmt::format(" -> ../target_{}", i);
    out += "\r\n";
  }
  return out;
}

/// A full-screen program: enters the alternate screen, draws a box, a list and a status
/// bar, redraws a few frames inside synchronized output, and leaves again.
inline std::string tui_redraw(int rows, int cols, int frames) {
  std::string out = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
  for (int f = 0; f < frames; ++f) {
    out += "\x1b[?2026h\x1b[H";
    out += "\x1b(0l" + std::string(static_cast<std::size_t>(cols - 2), 'q') + "k\x1b(B";
    for (int r = 2; r < rows - 1; ++r) {
      const bool selected = r == 2 + f % (rows - 3);
      out += fmt::format("\x1b[{};1H\x1b(0x\x1b(B", r);
      out += selected ? "\x1b[7m" : "\x1b[0;34;47m";
      std::string text = fmt::format(" item {:3}  size {:6}  frame {}", r, r * 1024 + f, f);
      text.resize(static_cast<std::size_t>(cols - 2), ' ');
      out += text + "\x1b[0m\x1b(0x\x1b(B";
    }
    out += fmt::format("\x1b[{};1H\x1b[1;37;44m", rows);
    std::string status = fmt::format(" F1 Help  F10 Quit   frame {}/{}", f + 1, frames);
    status.resize(static_cast<std::size_t>(cols - 1), ' ');
    out += status + "\x1b[0m\x1b[K";
    out += fmt::format("\x1b[{};{}H", 2 + f % (rows - 3), 3);
    out += "\x1b[?2026l";
  }
  out += "\x1b[?25h\x1b[?1049l";
  return out;
}

/// Lines longer than the screen in 256-colour and direct colour, with non-ASCII text.
inline std::string long_colour_lines(int lines) {
  std::string out;
  for (int l = 0; l < lines; ++l) {
    for (int w = 0; w < 40; ++w) {
      const int n = l * 40 + w;
      if (n % 5 == 0) {
        out += fmt::format("\x1b[38;2;{};{};{}m", n % 256, (n * 3) % 256, (n * 7) % 256);
      } else {
        out += fmt::format("\x1b[38;5;{}m", n % 256);
      }
      out += n % 11 == 0   ? "gr\xC3\xBC\xC3\x9F "
             : n % 13 == 0 ? "\xE6\x97\xA5\xE6\x9C\xAC "
                           : "word ";
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

/// Plain ASCII prose in CR LF lines.
inline std::string plain_text(std::size_t bytes) {
  static constexpr std::string_view kWords[] = {"the",   "quick", "brown",  "fox",   "jumps",
                                                "over",  "lazy",  "dog",    "while", "output",
                                                "flows", "into",  "buffer", "and",   "screen"};
  std::string out;
  out.reserve(bytes + 96);
  std::size_t line = 0;
  std::size_t i = 0;
  while (out.size() < bytes) {
    const std::string_view word = kWords[(i * 7 + line) % std::size(kWords)];
    out += word;
    ++i;
    if (i % 12 == 0) {
      out += "\r\n";
      ++line;
    } else {
      out += ' ';
    }
  }
  return out;
}

/// Awkward bytes: controls the direct path leaves to the general parser, cut and invalid
/// UTF-8, strings of every kind, unsupported and extended modes, resets, lone ESCs.
inline std::vector<std::string> edge_cases() {
  return {
      std::string("a\0b\x7F"
                  "c\r\n",
                  7),
      "x\x1b\ny\x1b\x1b[31mz\x1b[0m\r\n",
      "\x1b[1;31mred\x1b[38:2:1:2:3mrgb\x1b[0m\xC2\x9B"
      "1mc1\x1b[m\r\n",
      "bad \xFF\xFE utf8 \xC0\x80 cut \xE6\x97 then ascii\r\n",
      "wide \xE6\x97\xA5\xE6\x9C\xAC at end of line padding padding padding padding padding pad"
      "\xE6\x97\xA5\r\n",
      "combining e\xCC\x81 and emoji \xF0\x9F\x98\x80!\r\n",
      "replacement \xC3\xA9\xEF\xBF\xBD\xC3\xA9 inside a run, \x1b\x87\xEF\xBF\xBD% after\r\n",
      "\x1b]0;title\x07\x1b]2;other\x1b\\\x1b]7;file:///tmp\x07\x1b]52;c;aGVsbG8=\x07text\r\n",
      "\x1b]8;id=1;https://example.com\x07link\x1b]8;;\x07 after\r\n",
      "dcs\x1bP1$r0m\x1b\\apc\x1b_hidden\x1b\\pm\x1b^x\x1b\\sos\x1bXy\x1b\\\r\n",
      "\x1b[?2031h\x1b[?1001h\x1b[?1001l\x1b[>4;1m\x1b[=1u\x1b[<u\x1b[?u\r\n",
      "can\x1b[12\x18"
      "abort sub\x1b[3\x1a"
      "done\r\n",
      "\x1b"
      "7saved\x1b"
      "8restored\x1b"
      "D\x1b"
      "E\x1bM\x1bH\r\n",
      "tab\there\tand\x08\x08"
      "back\x0e"
      "qqq\x0f"
      "ascii\r\n",
      "\x1b[5;10Hx\x1b[2;3r\x1b[?6h\x1b[1;1Hy\x1b[?6l\x1b[r\x1b[3;80H\xE6\x97\xA5\r\n",
      "\x1b[4h\x1b[1;5Hins\x1b[4l\x1b[2K\x1b[1P\x1b[2X\x1b[3@\x1b[2L\x1b[1M\x1b[2S\x1b[1T\r\n",
      "\x1b[?25l\x1b[5 q\x1b[?1h\x1b=\x1b[?2004h\x1b[?1000h\x1b[?1006h\x1b[?1004h",
      "\x1b[999;999H\x1b[65535A\x1b[0;0Hhome\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;"
      "20;21;22;23;24;25;26;27;28;29;30;31;32;33;34;35;36m\r\n",
      "\x1b"
      "cafter reset\r\n",
      "\x1b[?1049hon alt\x1b[?47l\x1b[?1047h\x1b[?1049l\x1b[?1048h\x1b[?1048l\r\n",
      "\x1b(0lqk\x1b(Bab\x1b)0\x0eq\x0f\x1b)B\r\n",
      "lone esc at end \x1b",
  };
}

}  // namespace plax::terminal::samples
