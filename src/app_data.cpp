#include "app_data.hpp"

#include <cstdlib>

namespace plax {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A text that names a Windows folder: a drive letter with its colon, or a
// leading backslash (UNC shares and backslash spellings of drive forms).
bool is_windows_form(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '\\') return true;
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

std::string replace_all(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// Where a drive spelling's letter begins ("/mnt/", "/cygdrive/", or the MSYS
// "/c/" form), or nothing when the working copy has no drive marker.
std::optional<std::string_view> drive_marker_rest(std::string_view working) {
  if (working.starts_with("/mnt/")) return working.substr(5);
  if (working.starts_with("/cygdrive/")) return working.substr(10);
  if (working.size() >= 2 && working[0] == '/' && is_ascii_letter(working[1]) &&
      (working.size() == 2 || working[2] == '/')) {
    return working.substr(1);
  }
  return std::nullopt;
}

std::filesystem::path normalize_windows_form(const std::string& text) {
  const std::string working = replace_all(text, '\\', '/');
  if (auto rest = drive_marker_rest(working)) {
    if (auto drive = drive_path_from_posix(*rest)) return *drive;
  }
  std::string plain = replace_all(text, '/', '\\');
  if (plain.size() >= 2 && is_ascii_letter(plain[0]) && plain[1] == ':') {
    plain[0] = ascii_upper(plain[0]);
  }
  return plain;
}

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::optional<std::filesystem::path> drive_path_from_posix(std::string_view rest) {
  if (rest.empty() || !is_ascii_letter(rest[0])) return std::nullopt;
  if (rest.size() > 1 && rest[1] != '/') return std::nullopt;
  std::string path{ascii_upper(rest[0]), ':', '\\'};
  std::string_view remainder = rest.substr(1);
  bool first = true;
  while (!remainder.empty()) {
    const size_t slash = remainder.find('/');
    const std::string_view segment = remainder.substr(0, slash);
    if (!segment.empty()) {
      if (!first) path += '\\';
      path.append(segment);
      first = false;
    }
    if (slash == std::string_view::npos) break;
    remainder.remove_prefix(slash + 1);
  }
  return std::filesystem::path(path);
}

std::filesystem::path normalize_windows_path(std::string_view text) {
  std::string converted = utf8_lossy(text);
  if (!is_windows_form(converted)) return std::filesystem::path(std::move(converted));
  return normalize_windows_form(converted);
}

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return normalize_windows_path(value);
}

std::expected<std::filesystem::path, std::string> resolve_home_dir() {
  if (auto profile = env_path("USERPROFILE")) return *profile;
  const std::string drive = env_value("HOMEDRIVE");
  const std::string home_path = env_value("HOMEPATH");
  if (!drive.empty() && !home_path.empty()) return normalize_windows_path(drive + home_path);
  if (auto home = env_path("HOME")) return *home;
  return std::unexpected(std::string("Failed to resolve home directory for Plax"));
}

std::filesystem::path app_data_dir_under_home(const std::filesystem::path& home) {
  std::string joined = normalize_windows_path(home.native()).native();
  const char separator = is_windows_form(joined) ? '\\' : '/';
  for (std::string_view component : {".config", "tarnwick"}) {
    if (!joined.empty() && joined.back() != separator) joined += separator;
    joined.append(component);
  }
  return std::filesystem::path(std::move(joined));
}

std::expected<std::filesystem::path, std::string> default_app_data_dir() {
  auto home = resolve_home_dir();
  if (!home) return std::unexpected(std::string("Failed to resolve home directory for Plax MCP"));
  return app_data_dir_under_home(*home);
}

}  // namespace plax
