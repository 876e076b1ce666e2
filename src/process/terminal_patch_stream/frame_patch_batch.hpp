#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal_patch_stream/keyed_msgpack_writer.hpp"
#include "process/terminal_patch_stream/record_encodings.hpp"

// The bytes of a viewer's frame patch channel: patches sharing their header go out as one
// positional batch (the header once, every style once in a batch-wide table, each row's
// text as one string with its runs described by lengths); any other list goes out keyed.

namespace plax::terminal {

/// Distinct run styles of one batch, in order of first use; the position is the index.
class StyleTable {
 public:
  /// The style's index, appending it when new.
  std::uint32_t index_of(const CellStyle& style);
  const std::vector<CellStyle>& styles() const noexcept { return styles_; }

 private:
  struct StyleHash {
    std::size_t operator()(const CellStyle& s) const noexcept;
  };
  // Linear scan while small; a hash index once the table outgrows it.
  static constexpr std::size_t kLinearStyles = 32;
  std::vector<CellStyle> styles_;
  std::unordered_map<CellStyle, std::uint32_t, StyleHash> index_;
};

/// One run of a compact row: UTF-16 length of its text, width, style index and link.
struct CompactCellRun {
  std::uint32_t utf16_length = 0;
  std::uint16_t width = 0;
  std::uint32_t style = 0;
  const std::optional<std::string>* link = nullptr;
};

/// The body of a replaceRow or replaceCells in a compact batch.
struct CompactRow {
  std::uint32_t default_style = 0;
  std::string text;
  std::vector<CompactCellRun> runs;
};

/// Text length in UTF-16 code units, the unit a reader slices the joined text by.
std::uint32_t utf16_length(std::string_view utf8) noexcept;

/// The compact form of a run list; new styles are added to the table. The row's default
/// style is the one covering the most columns (the first to get there on a tie).
CompactRow build_compact_row(std::span<const LineRun> runs, StyleTable& styles);

/// The positional batch of patches that share attach id, terminal id, run epoch and
/// history generation (the caller checks that).
std::expected<MsgpackBytes, RecordEncodingError> serialize_compact_batch(
    std::span<const FramePatch> patches);

/// The bytes for a viewer's frame channel: compact when the patches share their header,
/// else (or when that fails) the keyed array; empty bytes when both fail.
MsgpackBytes encode_frame_patch_batch(std::span<const FramePatch> patches);

}  // namespace plax::terminal
