#include "process/supervision/restart_watch/glob_pattern.hpp"

#include <cstdint>
#include <optional>

namespace plax {
namespace {

using Token = GlobPattern::Token;

/// A brace-expanded pattern set may not grow without bound.
constexpr size_t kMaxSpellings = 256;

bool is_separator(char c) { return c == '/' || c == '\\'; }

/// The index just past the "]" that closes the class opening at `open`, or nothing.
std::optional<size_t> class_end(std::string_view text, size_t open) {
  size_t at = open + 1;
  if (at < text.size() && (text[at] == '!' || text[at] == '^')) ++at;
  // A "]" right after the opening (and its negation) belongs to the class.
  if (at < text.size() && text[at] == ']') ++at;
  while (at < text.size() && text[at] != ']') ++at;
  if (at >= text.size()) return std::nullopt;
  return at + 1;
}

/// Checks the stars of the run at `[start, end)`: one star anywhere, two only as a whole
/// path component.
bool valid_star_run(std::string_view text, size_t start, size_t end) {
  const size_t run = end - start;
  if (run == 1) return true;
  if (run > 2) return false;
  const bool starts_component = start == 0 || is_separator(text[start - 1]);
  const bool ends_component = end == text.size() || is_separator(text[end]);
  return starts_component && ends_component;
}

std::expected<Token, std::string> parse_class(std::string_view body) {
  Token token;
  token.kind = Token::Kind::Class;
  size_t at = 0;
  if (at < body.size() && (body[at] == '!' || body[at] == '^')) {
    token.negated = true;
    ++at;
  }
  while (at < body.size()) {
    const auto first = static_cast<unsigned char>(body[at]);
    if (at + 2 < body.size() && body[at + 1] == '-') {
      const auto last = static_cast<unsigned char>(body[at + 2]);
      if (last < first) return std::unexpected("invalid range in character class");
      token.ranges.emplace_back(first, last);
      at += 3;
    } else {
      token.ranges.emplace_back(first, first);
      ++at;
    }
  }
  if (token.ranges.empty()) return std::unexpected("empty character class");
  return token;
}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '[') {
      auto end = class_end(text, at);
      if (!end) return std::unexpected("unclosed character class");
      auto token = parse_class(text.substr(at + 1, *end - at - 2));
      if (!token) return std::unexpected(token.error());
      tokens.push_back(std::move(*token));
      at = *end;
    } else if (c == '*') {
      size_t end = at;
      while (end < text.size() && text[end] == '*') ++end;
      if (!valid_star_run(text, at, end)) return std::unexpected("invalid use of **");
      if (end - at == 2 && end < text.size()) {
        tokens.push_back({Token::Kind::AnyFolders});
        at = end + 1;  // the separator belongs to "**/"
      } else {
        tokens.push_back({Token::Kind::AnySequence});
        at = end;
      }
    } else if (c == '?') {
      tokens.push_back({Token::Kind::AnyChar});
      ++at;
    } else if (is_separator(c)) {
      tokens.push_back({Token::Kind::Separator});
      ++at;
    } else {
      tokens.push_back({Token::Kind::Literal, c});
      ++at;
    }
  }
  return tokens;
}

/// Every spelling of the text with its "{a,b}" groups chosen one way; groups do not nest.
std::expected<std::vector<std::string>, std::string> expand_braces(std::string_view text) {
  std::vector<std::string> spellings = {""};
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '[') {
      auto end = class_end(text, at);
      const size_t stop = end.value_or(text.size());
      for (auto& spelling : spellings) spelling.append(text.substr(at, stop - at));
      at = stop;
    } else if (c == '{') {
      std::vector<std::string> choices = {""};
      size_t close = at + 1;
      while (close < text.size() && text[close] != '}') {
        if (text[close] == '{') return std::unexpected("nested alternate groups are not allowed");
        if (text[close] == '[') {
          // A class may hold "}" and ",".
          const size_t stop = class_end(text, close).value_or(text.size());
          choices.back().append(text.substr(close, stop - close));
          close = stop;
          continue;
        }
        if (text[close] == ',') {
          choices.emplace_back();
        } else {
          choices.back().push_back(text[close]);
        }
        ++close;
      }
      if (close >= text.size()) return std::unexpected("unclosed alternate group");
      if (spellings.size() * choices.size() > kMaxSpellings) {
        return std::unexpected("too many alternatives");
      }
      std::vector<std::string> grown;
      for (const auto& spelling : spellings) {
        for (const auto& choice : choices) grown.push_back(spelling + choice);
      }
      spellings = std::move(grown);
      at = close + 1;
    } else if (c == '}') {
      return std::unexpected("unopened alternate group");
    } else {
      for (auto& spelling : spellings) spelling.push_back(c);
      ++at;
    }
  }
  return spellings;
}

bool class_matches(const Token& token, unsigned char c) {
  bool inside = false;
  for (const auto& [first, last] : token.ranges) {
    if (c >= first && c <= last) inside = true;
  }
  // "/" and "\" are one separator: a class naming either names both.
  if (!inside && is_separator(static_cast<char>(c))) {
    for (const auto& [first, last] : token.ranges) {
      if (first == last && is_separator(static_cast<char>(first))) inside = true;
    }
  }
  return inside != token.negated;
}

/// Whether tokens[t..] match text[s..]; `memo` holds 0 unknown, 1 no, 2 yes per (t, s).
bool match_from(const std::vector<Token>& tokens, std::string_view text, size_t t, size_t s,
                std::vector<uint8_t>& memo) {
  const size_t key = t * (text.size() + 1) + s;
  if (memo[key] != 0) return memo[key] == 2;
  bool result = false;
  if (t == tokens.size()) {
    result = s == text.size();
  } else {
    const Token& token = tokens[t];
    switch (token.kind) {
      case Token::Kind::AnySequence:
        for (size_t next = s; next <= text.size() && !result; ++next) {
          result = match_from(tokens, text, t + 1, next, memo);
        }
        break;
      case Token::Kind::AnyFolders:
        // Nothing, or anything that ends with a separator.
        result = match_from(tokens, text, t + 1, s, memo);
        for (size_t next = s; next < text.size() && !result; ++next) {
          if (is_separator(text[next])) result = match_from(tokens, text, t + 1, next + 1, memo);
        }
        break;
      case Token::Kind::Separator:
        result = s < text.size() && is_separator(text[s]) &&
                 match_from(tokens, text, t + 1, s + 1, memo);
        break;
      case Token::Kind::AnyChar:
        result = s < text.size() && match_from(tokens, text, t + 1, s + 1, memo);
        break;
      case Token::Kind::Class:
        result = s < text.size() && class_matches(token, static_cast<unsigned char>(text[s])) &&
                 match_from(tokens, text, t + 1, s + 1, memo);
        break;
      case Token::Kind::Literal:
        result = s < text.size() && text[s] == token.literal &&
                 match_from(tokens, text, t + 1, s + 1, memo);
        break;
    }
  }
  memo[key] = result ? 2 : 1;
  return result;
}

}  // namespace

bool is_valid_glob(std::string_view pattern) {
  for (size_t at = 0; at < pattern.size();) {
    if (pattern[at] == '[') {
      auto end = class_end(pattern, at);
      if (!end) return false;
      at = *end;
    } else if (pattern[at] == '*') {
      size_t end = at;
      while (end < pattern.size() && pattern[end] == '*') ++end;
      if (!valid_star_run(pattern, at, end)) return false;
      at = end;
    } else {
      ++at;
    }
  }
  return true;
}

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
  auto spellings = expand_braces(pattern);
  if (!spellings) return std::unexpected(spellings.error());
  GlobPattern compiled;
  for (const auto& spelling : *spellings) {
    auto tokens = tokenize(spelling);
    if (!tokens) return std::unexpected(tokens.error());
    compiled.spellings_.push_back(std::move(*tokens));
  }
  return compiled;
}

bool GlobPattern::matches(std::string_view path) const {
  for (const auto& tokens : spellings_) {
    std::vector<uint8_t> memo((tokens.size() + 1) * (path.size() + 1), 0);
    if (match_from(tokens, path, 0, 0, memo)) return true;
  }
  return false;
}

bool GlobSet::matches(std::string_view path) const {
  for (const auto& pattern : patterns_) {
    if (pattern.matches(path)) return true;
  }
  return false;
}

}  // namespace plax
