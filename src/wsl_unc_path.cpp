#include "wsl_unc_path.hpp"

#include <vector>

#include "common/unicode_text.hpp"

namespace plax {
namespace {

/// Two backslashes or two forward slashes (not one of each).
bool starts_with_two_slashes(std::string_view path) {
  return path.starts_with("\\\\") || path.starts_with("//");
}

std::vector<std::string_view> non_empty_pieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

bool is_wsl_unc_host(std::string_view host) {
  return text::equals_ignore_ascii_case(host, "wsl$") ||
         text::equals_ignore_ascii_case(host, "wsl.localhost");
}

bool is_plain_name_component(std::string_view name) {
  if (name.empty() || text::trim_white_space(name) != name) return false;
  return name.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

std::optional<WslUncPath> parse_wsl_unc_path(std::string_view path) {
  if (!starts_with_two_slashes(path)) return std::nullopt;
  auto pieces = non_empty_pieces(path);
  if (pieces.size() < 2 || !is_wsl_unc_host(pieces[0]) || !is_plain_name_component(pieces[1])) {
    return std::nullopt;
  }
  WslUncPath result;
  result.distro = std::string(pieces[1]);
  result.env_key = "wsl:" + result.distro;
  for (size_t i = 2; i < pieces.size(); ++i) {
    result.linux_path += '/';
    result.linux_path += pieces[i];
  }
  if (result.linux_path.empty()) result.linux_path = "/";
  return result;
}

std::optional<std::string> wsl_distro_from_unc_path(std::string_view path) {
  std::string_view trimmed = text::trim_white_space(path);
  if (!starts_with_two_slashes(trimmed)) return std::nullopt;
  auto pieces = non_empty_pieces(trimmed);
  if (pieces.size() < 2 || !is_wsl_unc_host(pieces[0])) return std::nullopt;
  std::string_view name = text::trim_white_space(pieces[1]);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

bool is_wsl_profile_id(std::string_view id) {
  return id == "wsl" || (id.size() >= 4 && (id.starts_with("wsl-") || id.starts_with("wsl:")));
}

}  // namespace plax
