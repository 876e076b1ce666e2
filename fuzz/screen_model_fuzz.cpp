// Feeds arbitrary output to the screen model (the screen library behind our adapter) in
// chunks, with resizes between them, and reads everything back: the library must neither
// crash nor leave the cursor off the screen, and the formatted state it writes must feed a
// fresh model of the same size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "vt/screen_model.hpp"

namespace {

using plax::vt::ModelCursor;
using plax::vt::ModelScreen;
using plax::vt::ScreenModel;

using plax::fuzz::check;

void check_cursor(const ScreenModel& model, ModelScreen screen) {
  const ModelCursor cursor = model.cursor(screen);
  check(cursor.row < model.rows());
  check(cursor.col < model.cols());
}

void read_back(const ScreenModel& model) {
  check_cursor(model, ModelScreen::active);
  if (model.alternate_screen_active()) check_cursor(model, ModelScreen::primary);
  for (std::uint16_t r = 0; r < model.rows(); ++r) {
    check(model.row_cells(r).size() == model.cols());
    (void)model.row_text(r);
  }
  for (std::size_t i = 0; i < model.scrollback_size(); ++i) (void)model.scrollback_line(i);
  (void)model.pen();
}

}  // namespace

// Input: two bytes of screen size, then chunks. A byte 0xFE followed by two bytes resizes the
// screen; every other byte is output. Chunks end at each 0xFE and every 64 bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto rows = static_cast<std::uint16_t>(1 + data[0] % 30);
  const auto cols = static_cast<std::uint16_t>(1 + data[1] % 100);
  ScreenModel model(rows, cols, 50);
  const std::span<const std::uint8_t> input(data + 2, size - 2);
  std::size_t at = 0;
  while (at < input.size()) {
    if (input[at] == 0xFE && at + 2 < input.size()) {
      model.resize(static_cast<std::uint16_t>(1 + input[at + 1] % 30),
                   static_cast<std::uint16_t>(1 + input[at + 2] % 100));
      read_back(model);
      at += 3;
      continue;
    }
    std::size_t end = at + 1;  // a 0xFE too near the end to resize is output
    while (end < input.size() && end - at < 64 && input[end] != 0xFE) ++end;
    model.feed(input.subspan(at, end - at));
    read_back(model);
    at = end;
  }
  ScreenModel again(model.rows(), model.cols(), 0);
  again.feed(model.formatted_state());
  read_back(again);
  return 0;
}
