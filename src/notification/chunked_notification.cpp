#include "notification/chunked_notification.hpp"

#include <algorithm>
#include <utility>

#include "common/unicode_text.hpp"
#include "notification/notification_handlers.hpp"
#include "vt/base64.hpp"

namespace plax::notification {

namespace {

/// The value of the payload part: its text, or its base64 decoding when that is UTF-8.
std::optional<std::string> part_value(std::optional<std::string_view> part, bool base64) {
  if (!part) return std::nullopt;
  if (!base64) return std::string(*part);
  const vt::Base64Decoded decoded = vt::decode_base64(*part, kMaxOscPayloadBytes);
  if (!decoded) return std::nullopt;
  std::string bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::optional<TerminalNotification> emit(std::optional<std::string> id,
                                         std::optional<std::string> title,
                                         std::optional<std::string> body) {
  const bool meaningful =
      (title && has_alphabetic_text(*title)) || (body && has_alphabetic_text(*body));
  if (!meaningful) return std::nullopt;
  TerminalNotification n;
  n.selector = 99;
  n.id = id.value_or(std::string());
  n.title = title.value_or(std::string());
  n.body = body.value_or(std::string());
  return n;
}

}  // namespace

Osc99Metadata parse_osc99_metadata(std::string_view metadata) {
  Osc99Metadata m;
  std::size_t start = 0;
  while (start <= metadata.size()) {
    const std::size_t colon = metadata.find(':', start);
    const std::size_t end = colon == std::string_view::npos ? metadata.size() : colon;
    const std::string_view item = metadata.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq != 1) continue;
    const std::string_view value = item.substr(2);
    switch (item[0]) {
      case 'd':
        m.done = value == "1";
        break;
      case 'e':
        m.base64 = value == "1";
        break;
      case 'i':
        m.id = std::string(value);
        break;
      case 'p':
        m.payload_type = std::string(value);
        break;
      default:
        break;
    }
  }
  return m;
}

std::optional<TerminalNotification> Osc99Assembler::add(std::string_view payload,
                                                        Clock::time_point now) {
  const std::size_t semicolon = payload.find(';');
  const Osc99Metadata meta = parse_osc99_metadata(payload.substr(0, semicolon));
  if (meta.payload_type == "?") return std::nullopt;
  const std::optional<std::string_view> part = semicolon == std::string_view::npos
                                                   ? std::nullopt
                                                   : std::optional(payload.substr(semicolon + 1));
  std::optional<std::string> value = part_value(part, meta.base64);
  const bool is_body = meta.payload_type == "body";

  if (!meta.id) {
    if (!meta.done) return std::nullopt;
    if (is_body) return emit(std::nullopt, std::nullopt, std::move(value));
    return emit(std::nullopt, std::move(value), std::nullopt);
  }
  auto [entry, created] = pending_.try_emplace(*meta.id, Pending{{}, {}, now});
  if (is_body) {
    entry->second.body = std::move(value);
  } else if (value) {
    entry->second.title = std::move(value);
  }
  if (!meta.done) return std::nullopt;
  Pending done = std::move(entry->second);
  pending_.erase(entry);
  return emit(meta.id, std::move(done.title), std::move(done.body));
}

void Osc99Assembler::drop_overflowed(std::string_view payload) {
  const Osc99Metadata meta = parse_osc99_metadata(payload.substr(0, payload.find(';')));
  if (meta.id) pending_.erase(*meta.id);
}

void Osc99Assembler::prune(Clock::time_point now) {
  std::erase_if(pending_, [&](const auto& entry) {
    return entry.second.created <= now && now - entry.second.created >= kMaxPendingAge;
  });
  while (pending_.size() > kMaxPending) {
    auto oldest = std::min_element(
        pending_.begin(), pending_.end(),
        [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
    pending_.erase(oldest);
  }
}

}  // namespace plax::notification
