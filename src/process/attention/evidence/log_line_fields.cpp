#include "process/attention/evidence/log_line_fields.hpp"

#include <nlohmann/json.hpp>

#include "common/unicode_text.hpp"
#include "process/attention/evidence/evidence_time.hpp"

namespace plax::attention {
namespace {

/// Where the value of the first counting `key=` begins, or npos.
std::size_t value_start(std::string_view line, std::string_view key) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = line.find(key, from);
    if (at == std::string_view::npos) return at;
    const std::size_t eq = at + key.size();
    if ((at == 0 || line[at - 1] == ' ') && eq < line.size() && line[eq] == '=') return eq + 1;
    from = at + 1;
  }
}

std::optional<std::string> quoted_value(std::string_view rest) {
  std::size_t pos = 1;
  while (pos < rest.size() && rest[pos] != '"') pos += rest[pos] == '\\' ? 2 : 1;
  if (pos >= rest.size()) return std::nullopt;
  const auto decoded = nlohmann::json::parse(rest.substr(0, pos + 1), nullptr, false);
  if (!decoded.is_string()) return std::nullopt;
  return decoded.get<std::string>();
}

std::optional<std::string> plain_value(std::string_view rest) {
  std::size_t pos = 0;
  auto white_at = [&](std::size_t at, std::size_t& length) {
    const text::DecodedChar c = text::decode_utf8_at(rest, at);
    length = c.length;
    return c.valid && text::is_white_space(c.code_point);
  };
  std::size_t length = 0;
  while (pos < rest.size() && white_at(pos, length)) pos += length;
  const std::size_t start = pos;
  while (pos < rest.size() && !white_at(pos, length)) pos += length;
  if (pos == start) return std::nullopt;
  return std::string(rest.substr(start, pos - start));
}

}  // namespace

std::optional<std::string> log_line_field(std::string_view line, std::string_view key) {
  const std::size_t start = value_start(line, key);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(start);
  if (!rest.empty() && rest.front() == '"') return quoted_value(rest);
  return plain_value(rest);
}

bool log_line_in_window(std::string_view line, std::int64_t launch_ms, std::int64_t now_ms) {
  const auto timestamp = log_line_field(line, "timestamp");
  if (!timestamp) return false;
  const auto ms = parse_rfc3339_ms(*timestamp);
  return ms && in_evidence_window(*ms, launch_ms, now_ms);
}

}  // namespace plax::attention
