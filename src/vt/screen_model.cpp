#include "vt/screen_model.hpp"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "vt/cell_sequences.hpp"
#include "vt/cell_text_limit.hpp"
#include "vt/char_width.hpp"
#include "vt/screen_model_input.hpp"

namespace plax::vt {

namespace {

ModelColor convert_color(const VTermColor& color, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) {
    return {};
  }
  if (VTERM_COLOR_IS_INDEXED(&color)) return ModelColor::indexed(color.indexed.idx);
  return ModelColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

ModelCell convert_cell(const VTermScreenCell& source) {
  ModelCell cell;
  if (source.chars[0] == static_cast<std::uint32_t>(-1)) {
    cell.width = 0;
  } else {
    while (cell.char_count < kMaxCellChars && source.chars[cell.char_count] != 0) {
      cell.chars[cell.char_count] = source.chars[cell.char_count];
      ++cell.char_count;
    }
    cell.width = source.width == 2 ? 2 : 1;
  }
  cell.style.bold = source.attrs.bold;
  cell.style.italic = source.attrs.italic;
  cell.style.blink = source.attrs.blink;
  cell.style.reverse = source.attrs.reverse;
  cell.style.strike = source.attrs.strike;
  cell.style.underline = static_cast<std::uint8_t>(source.attrs.underline);
  cell.style.fg = convert_color(source.fg, true);
  cell.style.bg = convert_color(source.bg, false);
  return cell;
}

// Counts what the screen library holds: each block carries its size in front of it.
struct LibraryHeap {
  std::size_t bytes = 0;

  static void* allocate(std::size_t size, void* user) {
    void* block = std::calloc(1, sizeof(std::max_align_t) + size);
    if (block == nullptr) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    static_cast<LibraryHeap*>(user)->bytes += size;
    return static_cast<std::max_align_t*>(block) + 1;
  }
  static void release(void* data, void* user) {
    if (data == nullptr) return;
    void* block = static_cast<std::max_align_t*>(data) - 1;
    static_cast<LibraryHeap*>(user)->bytes -= *static_cast<std::size_t*>(block);
    std::free(block);
  }
};

}  // namespace

struct ScreenModel::Impl {
  LibraryHeap heap;
  VTermAllocatorFunctions heap_functions{&LibraryHeap::allocate, &LibraryHeap::release};
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  VTermScreenCallbacks callbacks{};
  std::uint16_t rows = 1;
  std::uint16_t cols = 1;
  std::size_t scrollback_limit = 0;
  std::deque<std::vector<ModelCell>> scrollback;
  bool alternate_active = false;
  bool cursor_visible = true;
  bool cursor_blink = true;
  CursorShape cursor_shape = CursorShape::block;

  EscapeParser tracker_parser;
  ScreenModeTracker tracker;
  ModelInputFilter filter;
  std::string filtered;

  // The screen library keeps its pending wrap to itself; it is followed here from what it is
  // fed. Valid only while the library's cursor still stands at pending_row/pending_col, the
  // start of the character that ended at the margin: any cursor move shows that it is gone.
  bool pending_wrap = false;
  int pending_row = 0;
  int pending_col = 0;
  // The library's cursor column once the bytes in `filtered` are in, while that is known
  // without asking the library: characters well inside the row advance it by their width.
  std::optional<int> known_col;
  // The last character printed is still in `filtered`: pending_row is not known yet.
  bool unresolved = false;
  // The library's cursor stands right after the last character printed, with nothing else
  // since: a mark that starts a write of its own joins that character (anywhere else the
  // library prints the mark as a character of its own).
  bool mark_joins = false;
  // The last character printed ends at the right margin and the library's cursor still stands
  // on it, where the library does not join a mark to it in a write of its own: a mark is joined
  // by printing the character again with it.
  bool margin_character = false;
  // UTF-8 bytes of the cell a mark joins: the last character passed to the library and the
  // marks passed after it. A mark that would take it past kMaxCellTextBytes is dropped, as the
  // terminal grid drops it, and so a flood of marks cannot grow what the library keeps of the
  // cell. Only a character that reaches the library starts a new count.
  std::size_t cell_bytes = 0;

  // Whether the cursor last saved on each screen (primary, alternate) stood with a wrap
  // pending. The library saves and restores the cursor without it and leaves its own flag as
  // it was; the terminal model restores the wrap with the cursor.
  std::array<bool, 2> saved_pending{};

  // The primary screen as it stood when the alternate screen was entered: the screen library
  // keeps it but offers no way to read it while hidden.
  std::vector<ModelCell> primary_cells;
  ModelCursor primary_cursor;

  Impl(std::uint16_t r, std::uint16_t c, std::size_t limit)
      : rows(std::max<std::uint16_t>(r, 1)),
        cols(std::max<std::uint16_t>(c, 1)),
        scrollback_limit(limit),
        tracker(rows) {
    vt = vterm_new_with_allocator(rows, cols, &heap_functions, &heap);
    if (vt == nullptr) throw std::bad_alloc();
    vterm_set_utf8(vt, 1);
    // Answers to queries are not wanted from a model; without a reader they would pile up.
    vterm_output_set_callback(
        vt, [](const char*, std::size_t, void*) {}, nullptr);
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    callbacks.settermprop = &Impl::on_termprop;
    callbacks.sb_pushline = &Impl::on_pushline;
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  }

  ~Impl() { vterm_free(vt); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static int on_termprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Impl*>(user);
    switch (prop) {
      case VTERM_PROP_ALTSCREEN:
        self->alternate_active = value->boolean != 0;
        if (!self->alternate_active) self->primary_cells.clear();
        break;
      case VTERM_PROP_CURSORVISIBLE:
        self->cursor_visible = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORBLINK:
        self->cursor_blink = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORSHAPE:
        self->cursor_shape =
            value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::underline
            : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::bar
                                                               : CursorShape::block;
        break;
      default:
        break;
    }
    return 1;
  }

  static int on_pushline(int count, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->scrollback_limit == 0) return 1;
    std::vector<ModelCell> line;
    line.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) line.push_back(convert_cell(cells[i]));
    while (!line.empty() && line.back().blank() && line.back().style.is_default()) line.pop_back();
    line.shrink_to_fit();
    self->scrollback.push_back(std::move(line));
    while (self->scrollback.size() > self->scrollback_limit) self->scrollback.pop_front();
    return 1;
  }

  void write_raw(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) {
      vterm_input_write(vt, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  void write_raw(std::string_view bytes) {
    write_raw(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  ModelCell live_cell(int row, int col) const {
    VTermScreenCell source{};
    vterm_screen_get_cell(screen, VTermPos{row, col}, &source);
    return convert_cell(source);
  }

  ModelCursor live_cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(state, &pos);
    ModelCursor cursor;
    cursor.row = static_cast<std::uint16_t>(std::clamp(pos.row, 0, rows - 1));
    cursor.col = static_cast<std::uint16_t>(std::clamp(pos.col, 0, cols - 1));
    cursor.pending_wrap = pending_wrap && pos.row == pending_row && pos.col == pending_col;
    cursor.visible = cursor_visible;
    cursor.blink = cursor_blink;
    cursor.shape = cursor_shape;
    return cursor;
  }

  void snapshot_primary() {
    primary_cells.clear();
    primary_cells.reserve(static_cast<std::size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) primary_cells.push_back(live_cell(r, c));
    }
    primary_cursor = live_cursor();
    // Whether a wrap is pending on return depends on what the alternate screen does.
    primary_cursor.pending_wrap = false;
  }

  // Passes one byte through the input filter; what the library is to see collects in
  // `filtered` until flush().
  void filter_byte(std::uint8_t byte) {
    filter.push(byte, cols, tracker.repeat_character(), filtered);
  }
  void flush() {
    write_raw(filtered);
    filtered.clear();
  }

  // Like flush(), but a character whose last bytes are still to come is held back: the library
  // does not join a character split over two writes.
  void flush_complete() {
    std::size_t keep = 0;
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, filtered.size()); ++back) {
      const auto byte = static_cast<std::uint8_t>(filtered[filtered.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;
      const std::size_t length = byte >= 0xF8   ? 1
                                 : byte >= 0xF0 ? 4
                                 : byte >= 0xE0 ? 3
                                 : byte >= 0xC0 ? 2
                                                : 1;
      if (length > back) keep = back;
      break;
    }
    const std::string held = filtered.substr(filtered.size() - keep);
    filtered.resize(filtered.size() - keep);
    flush();
    filtered = held;
  }

  ModelStyle current_pen() const {
    auto flag = [this](VTermAttr attr) {
      VTermValue value{};
      vterm_state_get_penattr(state, attr, &value);
      return value.boolean != 0;
    };
    auto color = [this](VTermAttr attr) {
      VTermValue value{};
      vterm_state_get_penattr(state, attr, &value);
      return convert_color(value.color, attr == VTERM_ATTR_FOREGROUND);
    };
    ModelStyle style;
    style.bold = flag(VTERM_ATTR_BOLD);
    style.italic = flag(VTERM_ATTR_ITALIC);
    style.blink = flag(VTERM_ATTR_BLINK);
    style.reverse = flag(VTERM_ATTR_REVERSE);
    style.strike = flag(VTERM_ATTR_STRIKE);
    VTermValue underline{};
    vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &underline);
    style.underline = static_cast<std::uint8_t>(std::clamp(underline.number, 0, 3));
    style.fg = color(VTERM_ATTR_FOREGROUND);
    style.bg = color(VTERM_ATTR_BACKGROUND);
    return style;
  }

  VTermPos library_cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(state, &pos);
    return pos;
  }

  void forget_wrap() {
    mark_joins = false;
    margin_character = false;
    pending_wrap = false;
    unresolved = false;
    known_col.reset();
  }

  // The bytes filtered from one character (or `copies` copies of it for REP) were appended to
  // `filtered` from offset `from` on; everything before them is still unwritten.
  void print_tracked(char32_t cp, std::size_t from, std::size_t copies) {
    if (filtered.size() == from || copies == 0) {  // dropped by the filter
      if (char_display_width(cp) != 0) mark_joins = false;
      return;
    }
    if (copies == 1 && cp >= 0x20 && cp < 0x7F && filtered.size() == from + 1 && !pending_wrap &&
        !unresolved && known_col && *known_col + 1 < cols) {
      ++*known_col;  // the common case, as in print_one()
      mark_joins = true;
      margin_character = false;
      cell_bytes = 1;
      return;
    }
    if (copies == 1) {
      // The character's first bytes went in before the byte that completed it.
      std::string encoded;
      text::append_utf8(encoded, cp);
      if (filtered.size() >= encoded.size() && std::string_view(filtered).ends_with(encoded)) {
        from = std::min(from, filtered.size() - encoded.size());
      }
    }
    const int width = char_display_width(cp) == 0 ? 0 : screen_library_width(cp);
    if (width == 0) {
      join_mark(cp, from);
      return;
    }
    const std::string tail = filtered.substr(from);
    filtered.resize(from);
    const std::size_t step = tail.size() / copies;
    for (std::size_t i = 0; i < copies; ++i)
      print_one(std::string_view(tail).substr(i * step, step), width);
  }

  // A combining mark joins the character before it and stays in the same write, as the
  // library treats one at the start of a write differently: there it joins only when the
  // cursor stands right after that character. At the right margin it never does (and in a
  // character set other than ASCII, not even in the same write): there the character is
  // printed again with the mark. The mark's bytes were appended to `filtered` from offset
  // `from` on.
  void join_mark(char32_t cp, std::size_t from) {
    std::string mark = filtered.substr(from);
    filtered.resize(from);
    if (!cell_text_accepts(cell_bytes, mark.size())) return;
    if (screen_library_widens_mark(cp)) {
      // Counted two columns wide by the library, it would widen its character in the same
      // write (past the screen's edge on a narrow one): it starts a write of its own, and is
      // left out where it would not join.
      if (!mark_joins) return;
      flush();
      resolve();
    } else if (margin_character) {
      flush();
      resolve();
      if (!print_margin_character_with(cp)) return;
      cell_bytes += mark.size();
      return;
    }
    filtered += mark;
    cell_bytes += mark.size();
    known_col.reset();
  }

  // Prints the character at the margin, where the library's cursor stands, again with the mark
  // cp joined; false when no character stands there to join.
  bool print_margin_character_with(char32_t cp) {
    const VTermPos pos = library_cursor();
    ModelCell cell = live_cell(pos.row, pos.col);
    if (cell.char_count == 0 || cell.wide_spacer()) return false;
    if (cell.char_count < kMaxCellChars) cell.chars[cell.char_count++] = cp;
    const bool pending = live_cursor().pending_wrap;
    // Moving to the column the cursor stands in clears the library's pending wrap, which
    // printing the character again brings back.
    write_raw(fmt::format("\x1b[{}G", pos.col + 1));
    write_raw(pending ? pending_wrap_again(cell, tracker.modes(), current_pen())
                      : cell_again(cell, tracker.modes(), current_pen()));
    return true;
  }

  void print_one(std::string_view bytes, int width) {
    cell_bytes = bytes.size();
    if (!pending_wrap && !unresolved && known_col && *known_col + width < cols) {
      filtered += bytes;
      *known_col += width;
      mark_joins = true;
      margin_character = false;
      return;
    }
    flush();
    resolve();
    const VTermPos before = library_cursor();
    const bool was_pending = pending_wrap && before.row == pending_row && before.col == pending_col;
    // Where the library puts the character: at the cursor, or at the start of the next line
    // when a wrap was pending or the character does not fit.
    const int start = was_pending || before.col + width > cols ? 0 : before.col;
    pending_wrap = tracker.modes().autowrap && start + width >= cols;
    pending_col = start;
    // The character itself stays unwritten until something else comes: the library joins a
    // combining mark to it only within the same write.
    filtered += bytes;
    mark_joins = start + width < cols;
    margin_character = !mark_joins;
    if (start + width < cols) {
      known_col = start + width;  // well inside the row: nothing to resolve
      return;
    }
    unresolved = true;
    known_col.reset();
  }

  // Called right after a flush: takes the row (and checks the column) of the character that
  // print_one() left unwritten.
  void resolve() {
    if (!unresolved) return;
    unresolved = false;
    const VTermPos pos = library_cursor();
    if (pending_wrap && pos.col != pending_col) pending_wrap = false;
    pending_row = pos.row;
    if (!pending_wrap) known_col = pos.col;
  }

  // The library reads a run of text in the character set its first byte calls for: ASCII
  // right after a UTF-8 character would print as itself, not through a line drawing set in
  // use. Such a character goes in a write of its own.
  void separate_from_utf8() {
    if (!filter.idle() || filtered.empty() || static_cast<std::uint8_t>(filtered.back()) < 0x80) {
      return;
    }
    const ScreenModes& modes = tracker.modes();
    if ((modes.shift_out ? modes.g1 : modes.g0) == 'B') return;
    flush();
    resolve();
  }

  // After something that cancels a wrap pending in the terminal model went into `filtered`:
  // the library keeps its own when its cursor did not move (a line feed on the bottom row, a
  // carriage return on a one-column screen), and would wrap the next character after all.
  void cancel_library_wrap() {
    flush();
    resolve();
    const ModelCursor cursor = live_cursor();
    if (cursor.pending_wrap) write_raw(fmt::format("\x1b[{}G", cursor.col + 1));
  }

  // Writes what came before offset `from` of `filtered` and resolves the last character.
  void resolve_before(std::size_t from) {
    if (!unresolved) return;
    std::string rest = filtered.substr(from);
    filtered.resize(from);
    flush();
    resolve();
    filtered = std::move(rest);
  }

  void feed(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint8_t byte = bytes[i];
      tracker_parser.advance(tracker, bytes.subspan(i, 1));
      const WrapEffect effect = tracker.take_wrap_effect();
      if (tracker.take_full_reset()) {
        filter_byte(byte);
        flush();
        forget_wrap();
        saved_pending = {};
        // The screen library resets the alternate screen in place and keeps showing it; a full
        // reset returns to the primary screen, so switch back and reset that one too.
        if (alternate_active)
          write_raw(
              std::string_view("\x1b[?1047l\x1b"
                               "c"));
        continue;
      }
      bool legacy_47 = false;
      const AlternateSwitch request = tracker.take_alternate_switch(legacy_47);
      if (request == AlternateSwitch::none) {
        if (byte >= 0x20 && byte < 0x7F) separate_from_utf8();
        const std::size_t from = filtered.size();
        filter_byte(byte);
        if (effect != WrapEffect::none && effect != WrapEffect::printed &&
            effect != WrapEffect::repeated) {
          mark_joins = false;
        }
        switch (effect) {
          case WrapEffect::none:
            break;
          case WrapEffect::printed:
            print_tracked(tracker.printed_character(), from, 1);
            break;
          case WrapEffect::repeated: {
            const char32_t repeated = tracker.repeat_character();
            std::string one;
            text::append_utf8(one, repeated);
            print_tracked(repeated, from, (filtered.size() - from) / one.size());
            break;
          }
          case WrapEffect::keeps:
            resolve_before(from);
            known_col.reset();  // HT may still move the cursor
            break;
          case WrapEffect::moves:
            if (pending_wrap || unresolved) cancel_library_wrap();
            forget_wrap();
            break;
        }
        remember_cursor(tracker.take_cursor_memory());
        continue;
      }
      // byte is the final byte of the switching sequence: everything before it goes in first,
      // so that the primary screen can still be read.
      flush();
      resolve();
      if (request == AlternateSwitch::enter && !alternate_active) snapshot_primary();
      filter_byte(byte);
      flush();
      // The library keeps a pending wrap through the switch; a moved cursor shows it gone.
      known_col.reset();
      mark_joins = false;
      margin_character = false;
      if (legacy_47) {
        // The screen library only knows 1047 and 1049; 47 switches like 1047.
        write_raw(request == AlternateSwitch::enter ? std::string_view("\x1b[?1047h")
                                                    : std::string_view("\x1b[?1047l"));
      }
    }
    flush_complete();
    resolve();
  }

  // After a cursor save or restore has gone in: a save notes whether the cursor had a wrap
  // pending; a restore gives the library's own flag that value (left alone, a flag set before
  // the restore would wrap the next character from wherever the cursor came back to).
  void remember_cursor(CursorMemory memory) {
    if (memory == CursorMemory::none) return;
    flush();
    resolve();
    bool& saved = saved_pending[alternate_active ? 1 : 0];
    const ModelCursor restored = live_cursor();
    if (memory == CursorMemory::save) {
      saved = restored.pending_wrap;
      return;
    }
    if (saved && restored.pending_wrap) return;
    // Moving to the column the cursor stands in clears the flag and nothing else.
    write_raw(fmt::format("\x1b[{}G", restored.col + 1));
    forget_wrap();
    const ModelCell cell = live_cell(restored.row, restored.col);
    if (!saved || !tracker.modes().autowrap || cell.wide_spacer() ||
        restored.col + cell.width != cols) {
      return;
    }
    write_raw(pending_wrap_again(cell, tracker.modes(), current_pen()));
    pending_wrap = true;
    pending_row = restored.row;
    pending_col = restored.col;
    margin_character = true;
    std::string held;
    for (std::size_t i = 0; i < cell.char_count; ++i) text::append_utf8(held, cell.chars[i]);
    cell_bytes = held.size();
  }

  void resize(std::uint16_t new_rows, std::uint16_t new_cols) {
    new_rows = std::max<std::uint16_t>(new_rows, 1);
    new_cols = std::max<std::uint16_t>(new_cols, 1);
    forget_wrap();
    saved_pending = {};
    if (!alternate_active && new_rows < rows) clear_rows_below(new_rows);
    vterm_set_size(vt, new_rows, new_cols);
    if (alternate_active && !primary_cells.empty()) {
      std::vector<ModelCell> resized(static_cast<std::size_t>(new_rows) * new_cols);
      for (std::uint16_t r = 0; r < std::min(rows, new_rows); ++r) {
        for (std::uint16_t c = 0; c < std::min(cols, new_cols); ++c) {
          resized[static_cast<std::size_t>(r) * new_cols + c] =
              primary_cells[static_cast<std::size_t>(r) * cols + c];
        }
      }
      primary_cells = std::move(resized);
      primary_cursor.row = std::min<std::uint16_t>(primary_cursor.row, new_rows - 1);
      primary_cursor.col = std::min<std::uint16_t>(primary_cursor.col, new_cols - 1);
    }
    rows = new_rows;
    cols = new_cols;
    tracker.resize(new_rows);
    sync_scroll_region();
  }

  // The screen library keeps its scroll region through a resize even when it no longer fits,
  // and crashes on it later; set it again from the tracked one, which resize() kept inside the
  // screen. Setting it moves the cursor, so the cursor is put back.
  void sync_scroll_region() {
    const ModelCursor cursor = live_cursor();
    const ScreenModes& modes = tracker.modes();
    std::string seq;
    if (modes.origin) seq += "\x1b[?6l";
    seq += fmt::format("\x1b[{};{}r", modes.scroll_top + 1, modes.scroll_bottom + 1);
    if (modes.origin) {
      seq += "\x1b[?6h";
      const int relative = std::max(0, cursor.row - static_cast<int>(modes.scroll_top));
      seq += fmt::format("\x1b[{};{}H", relative + 1, cursor.col + 1);
    } else {
      seq += fmt::format("\x1b[{};{}H", cursor.row + 1, cursor.col + 1);
    }
    write_raw(seq);
  }

  // When the primary screen gets fewer rows, the screen library scrolls the top rows into the
  // scroll-back to keep the cursor and any text below the new bottom. Here the rows below are
  // cut instead: they are erased and the cursor is moved up first, so nothing needs keeping.
  void clear_rows_below(std::uint16_t new_rows) {
    const ModelCursor cursor = live_cursor();
    bool content_below = cursor.row >= new_rows;
    for (int r = new_rows; r < rows && !content_below; ++r) {
      content_below = vterm_screen_is_eol(screen, VTermPos{r, 0}) == 0;
    }
    if (!content_below) return;
    const ScreenModes& modes = tracker.modes();
    const std::uint16_t keep_row = std::min<std::uint16_t>(cursor.row, new_rows - 1);
    std::string seq;
    if (modes.origin) seq += "\x1b[?6l";
    seq += fmt::format("\x1b[{};1H\x1b[J", new_rows + 1);
    if (modes.origin) {
      seq += "\x1b[?6h";
      const int relative = std::max(0, keep_row - static_cast<int>(modes.scroll_top));
      seq += fmt::format("\x1b[{};{}H", relative + 1, cursor.col + 1);
    } else {
      seq += fmt::format("\x1b[{};{}H", keep_row + 1, cursor.col + 1);
    }
    write_raw(seq);
  }
};

ScreenModel::ScreenModel(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_lines)
    : impl_(std::make_unique<Impl>(rows, cols, scrollback_lines)) {}
ScreenModel::~ScreenModel() = default;
ScreenModel::ScreenModel(ScreenModel&&) noexcept = default;
ScreenModel& ScreenModel::operator=(ScreenModel&&) noexcept = default;

void ScreenModel::feed(std::span<const std::uint8_t> bytes) { impl_->feed(bytes); }
void ScreenModel::resize(std::uint16_t rows, std::uint16_t cols) { impl_->resize(rows, cols); }
std::uint16_t ScreenModel::rows() const noexcept { return impl_->rows; }
std::uint16_t ScreenModel::cols() const noexcept { return impl_->cols; }
bool ScreenModel::alternate_screen_active() const noexcept { return impl_->alternate_active; }
const ScreenModes& ScreenModel::modes() const noexcept { return impl_->tracker.modes(); }
std::size_t ScreenModel::scrollback_size() const noexcept { return impl_->scrollback.size(); }
const std::vector<ModelCell>& ScreenModel::scrollback_line(std::size_t index) const {
  return impl_->scrollback.at(index);
}

ModelCell ScreenModel::cell(std::uint16_t row, std::uint16_t col, ModelScreen screen) const {
  if (row >= impl_->rows || col >= impl_->cols) return {};
  if (screen == ModelScreen::primary && impl_->alternate_active && !impl_->primary_cells.empty()) {
    return impl_->primary_cells[static_cast<std::size_t>(row) * impl_->cols + col];
  }
  return impl_->live_cell(row, col);
}

std::vector<ModelCell> ScreenModel::row_cells(std::uint16_t row, ModelScreen screen) const {
  std::vector<ModelCell> cells;
  if (row >= impl_->rows) return cells;
  cells.reserve(impl_->cols);
  for (std::uint16_t c = 0; c < impl_->cols; ++c) cells.push_back(cell(row, c, screen));
  return cells;
}

std::string ScreenModel::row_text(std::uint16_t row, ModelScreen screen) const {
  return cells_text(row_cells(row, screen));
}

ModelCursor ScreenModel::cursor(ModelScreen screen) const {
  if (screen == ModelScreen::primary && impl_->alternate_active && !impl_->primary_cells.empty()) {
    return impl_->primary_cursor;
  }
  return impl_->live_cursor();
}

ModelStyle ScreenModel::pen() const { return impl_->current_pen(); }

std::size_t ScreenModel::library_heap_bytes() const noexcept { return impl_->heap.bytes; }

std::string cells_text(std::span<const ModelCell> cells) {
  std::string out;
  for (const ModelCell& cell : cells) {
    if (cell.wide_spacer()) continue;
    if (cell.char_count == 0) {
      out += ' ';
      continue;
    }
    for (std::size_t i = 0; i < cell.char_count; ++i) text::append_utf8(out, cell.chars[i]);
  }
  const auto end = out.find_last_not_of(' ');
  out.erase(end == std::string::npos ? 0 : end + 1);
  return out;
}

}  // namespace plax::vt
