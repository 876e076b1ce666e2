#include "process/terminal/grid/frame_rows.hpp"

namespace plax::terminal {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

struct Fnv {
  std::uint64_t h = kFnvOffset;
  void byte(std::uint8_t b) noexcept {
    h ^= b;
    h *= kFnvPrime;
  }
  void u64(std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void bytes(std::string_view s) noexcept {
    u64(s.size());
    for (char c : s) byte(static_cast<std::uint8_t>(c));
  }
  void color(const TerminalColor& c) noexcept {
    byte(static_cast<std::uint8_t>(c.tag));
    byte(c.tag == ColorTag::default_color ? 0 : c.p0);
    byte(c.tag == ColorTag::rgb ? c.p1 : 0);
    byte(c.tag == ColorTag::rgb ? c.p2 : 0);
  }
  void style(const CellStyle& s) noexcept {
    byte(static_cast<std::uint8_t>(s.bold | (s.dim << 1) | (s.italic << 2) | (s.underline << 3) |
                                   (s.inverse << 4) | (s.strikethrough << 5) | (s.blink << 6) |
                                   (s.hidden << 7)));
    color(s.fg_color);
    color(s.bg_color);
  }
  void run(const LineRun& r) noexcept {
    bytes(r.text);
    byte(r.link ? 1 : 0);
    if (r.link) bytes(*r.link);
    style(r.style);
    u64(r.width);
  }
};

std::uint64_t digest(const RenderedRow& row, bool wrapped) noexcept {
  Fnv f;
  f.byte(wrapped ? 1 : 0);
  const std::size_t n = row.runs.size();
  f.u64(n);
  if (n > 0) {
    f.run(row.runs.front());
    if (n > 2) f.run(row.runs[n / 2]);
    if (n > 1) f.run(row.runs.back());
  }
  return f.h;
}

}  // namespace

std::uint64_t rendered_row_digest(const RenderedRow& row) noexcept {
  return digest(row, row.wrapped);
}

std::uint64_t row_digest(const FrameRow& row) noexcept {
  static const RenderedRow kEmpty;
  return digest(row.row ? *row.row : kEmpty, row.wrapped);
}

FrameRow share_rendered_row(const RenderedRow& row) {
  return FrameRow{std::make_shared<const RenderedRow>(row), row.wrapped};
}

std::vector<std::uint64_t> frame_row_digests(std::span<const FrameRow> rows,
                                             std::span<const std::uint64_t> digests) {
  if (digests.size() == rows.size()) return {digests.begin(), digests.end()};
  std::vector<std::uint64_t> out;
  out.reserve(rows.size());
  for (const FrameRow& r : rows) out.push_back(row_digest(r));
  return out;
}

}  // namespace plax::terminal
