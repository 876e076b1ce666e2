#include "process/attention/codex/user_message_digest.hpp"

#include "common/sha256.hpp"

#include <string>

#include "common/unicode_text.hpp"

namespace plax::attention {

UserMessageDigest user_message_digest(std::string_view text) {
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      normalised += text[i];
    } else {
      normalised += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  const std::string_view trimmed = text::trim_white_space(normalised);
  return sha256(trimmed);
}

}  // namespace plax::attention
