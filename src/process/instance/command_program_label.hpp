#pragma once

#include <string>
#include <string_view>

namespace plax {

/// The program of a command line as log lines show it: the file name of its first word
/// (split by POSIX shell rules, a word starting with "#" beginning a comment), or of its
/// first white-space separated token when the line does not split; "<unknown>" when
/// nothing remains. Arguments never appear.
std::string command_program_label(std::string_view command);

}  // namespace plax
