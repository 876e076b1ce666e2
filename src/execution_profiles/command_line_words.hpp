#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plax {

/// A command line taken apart: the first word and the words after it.
struct CommandLineWords {
  std::string program;
  std::vector<std::string> args;

  friend bool operator==(const CommandLineWords&, const CommandLineWords&) = default;
};

/// Splits a command line into words without running any shell.
///
/// With `windows_rules`, words are separated by white space outside double
/// quotes; double quotes group characters; after the first word, "" inside a
/// quoted part is one literal quote and a run of backslashes before a quote
/// stands for half as many (the quote literal when the run is odd); every other
/// backslash, and each one in the first word, is literal.
///
/// Otherwise the POSIX shell word rules apply: blanks and newlines separate
/// words, single quotes keep everything literal, double quotes keep everything
/// but \$, \`, \", \\ and backslash-newline, and a backslash outside quotes takes
/// the next character literally. Nothing is expanded and operators such as
/// `|`, `&` and `;` are plain characters.
///
/// Nothing comes back when the text holds no word, when its first word is blank
/// after trimming white space, or when a quote (or a final backslash) is left open.
std::optional<CommandLineWords> split_command_line(std::string_view line, bool windows_rules);

}  // namespace plax
