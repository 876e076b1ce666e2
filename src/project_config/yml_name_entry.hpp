#pragma once

// Changing only the top-level `name` entry of a `plax.yml` text: every other line, comment
// and blank stays byte for byte as it was.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace plax {

/// The text with its top-level `name` entry set to `display_name` (added after the leading
/// comments when there is none) or, for no display name, with that entry removed. The new
/// text is parsed again and must carry the same document apart from the name. Failures:
/// "plax.yml is not UTF-8: {}", "plax.yml has multiple top-level name entries", the quoted-key
/// and multi-line-name refusals, "Cannot preserve plax.yml's name entry while renaming",
/// "Cannot preserve plax.yml while renaming: {}".
std::expected<std::string, std::string> rewrite_yml_name_entry(
    std::string_view text, const std::optional<std::string>& display_name);

}  // namespace plax
