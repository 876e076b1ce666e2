#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plax {

/// Turns what a console program wrote into text: UTF-16LE when the bytes begin
/// with FF FE or hold a NUL byte (a trailing odd byte dropped), else UTF-8; invalid
/// sequences become U+FFFD either way. It never fails.
std::string decode_console_output(std::string_view bytes);

/// Reads the distribution names from the decoded output of a WSL listing: one per
/// line, without byte-order marks, NULs, blanks or the leading "*" of the default
/// one; repeats (ignoring ASCII case) and empty lines are skipped, order kept.
std::vector<std::string> parse_wsl_distribution_list(std::string_view text);

}  // namespace plax
