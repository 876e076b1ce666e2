#pragma once

// What the attention model looks at: one structured observation of a terminal, and the
// parameters of the loaded model that shape its feature vector.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plax::attention {

struct AttentionTerminal {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool alternate_screen = false;
};

/// 0-based position of the cursor on the screen.
struct AttentionCursor {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  bool visible = true;
};

struct AttentionRow {
  /// UTF-8 text of the row.
  std::string text;
  /// The row continues on the next row.
  bool wrapped = false;
};

struct AttentionActivity {
  std::optional<std::uint64_t> ms_since_output;
  std::optional<std::uint64_t> ms_since_user_input;
  std::optional<bool> output_since_user_input;
};

/// One sampled look at a terminal. Its JSON form names the members schemaVersion, terminal
/// (cols, rows, alternateScreen), cursor (row, col, visible), visibleRows and scrollbackRows
/// (text, wrapped), foregroundExecutable and activity (msSinceOutput, msSinceUserInput,
/// outputSinceUserInput).
struct AttentionObservation {
  std::uint8_t schema_version = 1;
  AttentionTerminal terminal;
  std::optional<AttentionCursor> cursor;
  /// Top to bottom.
  std::vector<AttentionRow> visible_rows;
  /// Rows above the screen, oldest first; the last one is nearest the screen.
  std::vector<AttentionRow> scrollback_rows;
  std::optional<std::string> foreground_executable;
  AttentionActivity activity;
};

/// The loaded model; its contents belong to the model loader.
struct AttentionModelArtifact;

/// The feature parameters of a loaded model. The loader guarantees a dimension that is a
/// power of two and n-gram sizes from 1 to 6.
struct AttentionFeatureSpec {
  std::shared_ptr<const AttentionModelArtifact> artifact;
  std::uint64_t visible_row_limit = 0;
  std::uint64_t scrollback_row_limit = 0;
  std::uint32_t dimension = 0;
  std::uint8_t min_ngram = 1;
  std::uint8_t max_ngram = 1;
};

struct AttentionFeature {
  std::uint32_t index = 0;
  double value = 0.0;

  friend bool operator==(const AttentionFeature&, const AttentionFeature&) = default;
};

/// A sparse vector of unit length: entries in strictly increasing index order, none zero.
struct AttentionFeatureVector {
  std::vector<AttentionFeature> entries;
  std::shared_ptr<const AttentionModelArtifact> artifact;
  std::uint32_t dimension = 0;
};

}  // namespace plax::attention
