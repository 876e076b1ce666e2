#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "process/terminal/direct/sgr_token.hpp"
#include "process/terminal/edit/grid_performer.hpp"
#include "process/terminal/grid/terminal_grid.hpp"

namespace plax::terminal {

/// A byte range [start, end) in the input.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

/// One complete sequence of the direct repertoire, recognised without the general parser.
///
/// Field use by kind:
///   DesignateCharset   slot (0 G0, 1 G1), flag = DEC special graphics
///   KeypadMode         final_byte ("=" or ">")
///   OscText            number0 = selector, range0 = payload
///   OscHyperlink       range0 = URI
///   CursorPosition     number0 = row, number1 = column
///   CursorMove         direction, number0 = count
///   CursorColumn, CursorRow, EraseChars, DeleteChars   number0
///   EraseInLine, EraseInDisplay                        number0 = mode
///   ScrollRegion       number0 = top, number1 = bottom (0 = not given)
///   CursorStyle        shape
///   AnsiMode, PrivateMode                              number0 = mode, flag = set
///   Sgr kinds          sgr
///   every CSI kind     param_count = parameters written (counted as CSI parameters)
struct DirectToken {
  enum class Kind : std::uint8_t {
    SgrReset = 0,
    SgrOne = 1,
    SgrIndexedColour = 2,
    SgrDefaultColours = 3,
    SgrList = 4,
    DesignateCharset = 5,
    KeypadMode = 6,
    OscText = 7,
    OscHyperlink = 8,
    CursorPosition = 9,
    CursorMove = 10,
    CursorColumn = 11,
    CursorRow = 12,
    EraseInLine = 13,
    EraseInDisplay = 14,
    EraseChars = 15,
    DeleteChars = 16,
    ScrollRegion = 17,
    CursorStyle = 18,
    AnsiMode = 19,
    PrivateMode = 20,
    Unsupported = 255,
  };
  enum class Direction : std::uint8_t { up = 0, down = 1, forward = 2, back = 3 };

  Kind kind = Kind::Unsupported;
  std::uint8_t slot = 0;
  bool flag = false;
  std::uint8_t final_byte = 0;
  Direction direction = Direction::up;
  CursorShape shape = CursorShape::block;
  std::uint8_t param_count = 0;
  std::uint16_t number0 = 0;
  std::uint16_t number1 = 0;
  ByteRange range0;
  SgrToken sgr;
  /// Position after the sequence.
  std::size_t next = 0;
};

/// Applies a token of kinds 5 to 20 to the grid and counts it in the statistics.
void apply_direct_token(TerminalGrid& grid, const DirectToken& token,
                        std::span<const std::uint8_t> input, ParseStatistics& statistics);

}  // namespace plax::terminal
