#pragma once

// Glob patterns of restart_when_changed, compiled once and matched against
// project-relative paths: case-sensitive, "*" and "?" also match separators, a leading
// dot is an ordinary character, "/" and "\" match each other, "**/" matches any number of
// folders (none included), "[...]" and "[!...]" are character classes and "{a,b}"
// alternatives. There is no escape character: "\" is a separator.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace plax {

/// True when the text is valid glob syntax ("*", "**" as a whole path component, "?",
/// closed "[...]" classes); braces are not looked at here.
bool is_valid_glob(std::string_view pattern);

class GlobPattern {
 public:
  /// Fails with the reason when the pattern (braces included) is malformed.
  static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

  bool matches(std::string_view path) const;

  struct Token;

 private:
  /// One brace-free spelling of the pattern per alternative.
  std::vector<std::vector<Token>> spellings_;
};

struct GlobPattern::Token {
  enum class Kind { Literal, Separator, AnyChar, AnySequence, AnyFolders, Class };
  Kind kind = Kind::Literal;
  char literal = 0;
  bool negated = false;
  /// Inclusive byte ranges of a class.
  std::vector<std::pair<unsigned char, unsigned char>> ranges;
};

/// Patterns compiled together; a path matches when any of them matches.
class GlobSet {
 public:
  void add(GlobPattern pattern) { patterns_.push_back(std::move(pattern)); }
  bool empty() const { return patterns_.empty(); }
  bool matches(std::string_view path) const;

 private:
  std::vector<GlobPattern> patterns_;
};

}  // namespace plax
