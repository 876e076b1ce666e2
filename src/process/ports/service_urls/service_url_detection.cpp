#include "process/ports/service_urls/service_url_detection.hpp"

#include <algorithm>
#include <vector>

#include "common/unicode_text.hpp"
#include "process/ports/service_urls/web_url.hpp"

namespace plax::ports {
namespace {

constexpr char kEscape = 0x1B;
constexpr std::string_view kAppUrlMarker = "APP_URL:";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// The byte offset of the first White_Space character at or after `from`, or the text's end.
size_t find_white_space(std::string_view text, size_t from) {
  while (from < text.size()) {
    const auto decoded = text::decode_utf8_at(text, from);
    if (text::is_white_space(decoded.code_point)) return from;
    from += decoded.length;
  }
  return text.size();
}

size_t skip_white_space(std::string_view text, size_t from) {
  while (from < text.size()) {
    const auto decoded = text::decode_utf8_at(text, from);
    if (!text::is_white_space(decoded.code_point)) return from;
    from += decoded.length;
  }
  return text.size();
}

bool parses(std::string_view text) { return parse_web_url(text).has_value(); }

/// Whether the closing bracket at the token's end has no opening partner inside it.
bool unbalanced(std::string_view token, char open, char close) {
  return std::ranges::count(token, close) > std::ranges::count(token, open);
}

std::string_view trim_token_end(std::string_view token) {
  while (!token.empty()) {
    const char last = token.back();
    bool remove = false;
    switch (last) {
      case '"':
      case '\'':
      case ',':
      case '.':
      case ';':
      case '>':
      case '`':
        remove = true;
        break;
      case ':':
        remove = !parses(token);
        break;
      case ')':
        remove = unbalanced(token, '(', ')');
        break;
      case ']':
        remove = unbalanced(token, '[', ']');
        break;
      case '}':
        remove = unbalanced(token, '{', '}');
        break;
      default:
        break;
    }
    if (!remove) break;
    token.remove_suffix(1);
  }
  return token;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t newline = text.find('\n', start);
    std::string_view line = text.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return lines;
}

void take_app_url(ServiceUrlState& state, const std::vector<std::string_view>& lines) {
  auto line = std::ranges::find_if(lines, [](std::string_view candidate) {
    return candidate.find(kAppUrlMarker) != std::string_view::npos;
  });
  if (line == lines.end()) return;
  const std::string_view after = line->substr(line->find(kAppUrlMarker) + kAppUrlMarker.size());
  const size_t start = skip_white_space(after, 0);
  const std::string_view run = after.substr(start, find_white_space(after, start) - start);
  if (run.empty()) return;
  std::string candidate(run);
  if (!run.starts_with("http://") && !run.starts_with("https://"))
    candidate = "http://" + candidate;
  if (is_local_http_url(candidate)) state.app_url = std::move(candidate);
}

void collect_tokens(std::string_view line, std::vector<std::string>& found) {
  size_t position = 0;
  while (position < line.size()) {
    const size_t plain = line.find("http://", position);
    const size_t secure = line.find("https://", position);
    const size_t start = std::min(plain, secure);
    if (start == std::string_view::npos) return;
    const size_t end = find_white_space(line, start);
    const std::string_view token = trim_token_end(line.substr(start, end - start));
    if (!token.empty() && parses(token) && std::ranges::find(found, token) == found.end()) {
      found.emplace_back(token);
    }
    position = end;
  }
}

void merge(ServiceUrlState& state, std::string url) {
  if (!is_local_http_url(url)) return;
  const auto key = service_url_port_key(url);
  std::erase_if(state.urls,
                [&](const std::string& known) { return service_url_port_key(known) == key; });
  state.urls.push_back(std::move(url));
  if (state.urls.size() > kMaxServiceUrls) state.urls.erase(state.urls.begin());
}

}  // namespace

std::string strip_ansi_csi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kEscape) {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && !is_ascii_letter(text[end])) ++end;
      i = end < text.size() ? end + 1 : text.size();
      continue;
    }
    // A lone ESC goes; what follows it is read again as ordinary text.
    ++i;
  }
  return out;
}

bool is_local_http_url(std::string_view text) {
  const auto url = parse_web_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return false;
  switch (url->host_kind) {
    case WebHostKind::Domain:
      return url->domain == "localhost" || url->domain.ends_with(".localhost") ||
             url->domain.ends_with(".test");
    case WebHostKind::Ipv4:
      return (url->ipv4 >> 24) == 127;
    case WebHostKind::Ipv6:
      return url->ipv6 == std::array<uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    case WebHostKind::Unread:
      return false;
  }
  return false;
}

std::optional<uint16_t> service_url_port_key(std::string_view text) {
  const auto url = parse_web_url(text);
  return url ? url->port : std::nullopt;
}

void detect_service_urls(ServiceUrlState& state, std::string_view line) {
  // Ordinary output costs two searches and nothing else.
  if (line.find("http") == std::string_view::npos && line.find("APP_") == std::string_view::npos) {
    return;
  }
  const std::string text = strip_ansi_csi(text::utf8_lossy(line));
  const auto lines = split_lines(text);
  take_app_url(state, lines);

  std::vector<std::string> found;
  for (auto each : lines) collect_tokens(each, found);
  for (auto& url : found) merge(state, std::move(url));
}

}  // namespace plax::ports
