#include "execution_profiles/command_line_words.hpp"

#include "common/unicode_text.hpp"

namespace plax {
namespace {

/// Collects words; a word exists once any character or quote of it was seen.
struct WordCollector {
  std::vector<std::string> words;
  std::string current;
  bool started = false;

  void finish() {
    if (started) words.push_back(std::move(current));
    current.clear();
    started = false;
  }
};

std::optional<CommandLineWords> to_words(std::vector<std::string> words) {
  if (words.empty() || text::is_blank(words.front())) return std::nullopt;
  CommandLineWords result;
  result.program = std::move(words.front());
  result.args.assign(std::make_move_iterator(words.begin() + 1),
                     std::make_move_iterator(words.end()));
  return result;
}

std::optional<CommandLineWords> split_windows(std::string_view line) {
  WordCollector collector;
  bool in_quotes = false;
  size_t pos = 0;
  while (pos < line.size()) {
    const bool first_word = collector.words.empty();
    char c = line[pos];
    if (!first_word && c == '\\') {
      size_t run = 0;
      while (pos + run < line.size() && line[pos + run] == '\\') ++run;
      collector.started = true;
      if (pos + run < line.size() && line[pos + run] == '"') {
        collector.current.append(run / 2, '\\');
        pos += run;
        if (run % 2 == 1) {
          collector.current.push_back('"');
          ++pos;
        }
        // An even run leaves the quote to be handled as a quote below.
      } else {
        collector.current.append(run, '\\');
        pos += run;
      }
      continue;
    }
    if (c == '"') {
      collector.started = true;
      if (!first_word && in_quotes && pos + 1 < line.size() && line[pos + 1] == '"') {
        collector.current.push_back('"');
        pos += 2;
        continue;
      }
      in_quotes = !in_quotes;
      ++pos;
      continue;
    }
    text::DecodedChar decoded = text::decode_utf8_at(line, pos);
    if (!in_quotes && decoded.valid && text::is_white_space(decoded.code_point)) {
      collector.finish();
    } else {
      collector.started = true;
      collector.current.append(line.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  if (in_quotes) return std::nullopt;
  collector.finish();
  return to_words(std::move(collector.words));
}

std::optional<CommandLineWords> split_posix(std::string_view line) {
  WordCollector collector;
  size_t pos = 0;
  auto is_separator = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (pos < line.size()) {
    char c = line[pos];
    if (is_separator(c)) {
      collector.finish();
      ++pos;
    } else if (c == '\\') {
      if (pos + 1 >= line.size()) return std::nullopt;
      // Backslash-newline joins lines and adds nothing.
      if (line[pos + 1] != '\n') {
        collector.started = true;
        collector.current.push_back(line[pos + 1]);
      }
      pos += 2;
    } else if (c == '\'') {
      size_t close = line.find('\'', pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      collector.started = true;
      collector.current.append(line.substr(pos + 1, close - pos - 1));
      pos = close + 1;
    } else if (c == '"') {
      collector.started = true;
      ++pos;
      bool closed = false;
      while (pos < line.size()) {
        char d = line[pos];
        if (d == '"') {
          closed = true;
          ++pos;
          break;
        }
        if (d == '\\' && pos + 1 < line.size()) {
          char next = line[pos + 1];
          if (next == '$' || next == '`' || next == '"' || next == '\\') {
            collector.current.push_back(next);
            pos += 2;
            continue;
          }
          if (next == '\n') {
            pos += 2;
            continue;
          }
        }
        collector.current.push_back(d);
        ++pos;
      }
      if (!closed) return std::nullopt;
    } else {
      collector.started = true;
      collector.current.push_back(c);
      ++pos;
    }
  }
  collector.finish();
  return to_words(std::move(collector.words));
}

}  // namespace

std::optional<CommandLineWords> split_command_line(std::string_view line, bool windows_rules) {
  return windows_rules ? split_windows(line) : split_posix(line);
}

}  // namespace plax
