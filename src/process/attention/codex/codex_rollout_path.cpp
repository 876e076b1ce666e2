#include "process/attention/codex/codex_rollout_path.hpp"

#include <cstdlib>
#include <vector>

#include "common/uuid_text.hpp"

namespace plax::attention {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::filesystem::path> codex_home_dir() {
  if (const char* home = std::getenv("CODEX_HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".codex";
  }
  return std::nullopt;
}

bool is_rollout_timestamp(std::string_view text) {
  // YYYY-MM-DDTHH-MM-SS
  constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !is_digit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

bool is_lowercase_uuid(std::string_view text) {
  if (text.size() != 36 || !is_canonical_uuid(text)) return false;
  for (const char c : text) {
    if (c >= 'A' && c <= 'F') return false;
  }
  return true;
}

std::optional<RolloutPath> parse_rollout_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!path.is_absolute()) return std::nullopt;
  // Components as written: "." and ".." are refused rather than resolved, and empty pieces
  // from repeated separators are not components.
  std::vector<std::string_view> parts;
  for (std::size_t start = 1; start <= text.size();) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  if (parts.size() < 5 || text.back() == '/') return std::nullopt;
  const std::string_view name = parts[parts.size() - 1];
  if (name.size() != 70 || !name.starts_with("rollout-") || !name.ends_with(".jsonl") ||
      name[27] != '-' || !is_rollout_timestamp(name.substr(8, 19)) ||
      !is_lowercase_uuid(name.substr(28, 36))) {
    return std::nullopt;
  }
  if (parts[parts.size() - 2] != name.substr(16, 2) ||
      parts[parts.size() - 3] != name.substr(13, 2) ||
      parts[parts.size() - 4] != name.substr(8, 4) || parts[parts.size() - 5] != "sessions") {
    return std::nullopt;
  }
  std::filesystem::path home = "/";
  for (std::size_t i = 0; i + 5 < parts.size(); ++i) home /= std::string(parts[i]);
  return RolloutPath{home, std::string(name.substr(28, 36))};
}

}  // namespace plax::attention
