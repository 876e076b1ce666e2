#include "notification/chunked_notification.hpp"

#include <string>
#include <utility>

#include "notification/osc_text.hpp"
#include "vt/base64.hpp"

namespace plax::notification {

namespace {

enum class PieceTarget : std::uint8_t { title, body, other, query };

struct PieceMetadata {
  std::string_view id;
  bool done = true;
  bool base64 = false;
  PieceTarget target = PieceTarget::title;
};

// Ids the terminal model accepts in a query; anything else could not be answered either.
bool valid_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    if (c < 0x21 || c > 0x7E || c == ';' || c == '\\') return false;
  }
  return true;
}

std::optional<PieceMetadata> parse_metadata(std::string_view metadata) {
  PieceMetadata m;
  while (!metadata.empty()) {
    const std::size_t colon = metadata.find(':');
    const std::string_view item = metadata.substr(0, colon);
    metadata = colon == std::string_view::npos ? std::string_view{} : metadata.substr(colon + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    if (key == "i") {
      if (!valid_id(value)) return std::nullopt;
      m.id = value;
    } else if (key == "d") {
      m.done = value != "0";
    } else if (key == "e") {
      m.base64 = value == "1";
    } else if (key == "p") {
      m.target = value == "title"  ? PieceTarget::title
                 : value == "body" ? PieceTarget::body
                 : value == "?"    ? PieceTarget::query
                                   : PieceTarget::other;
    }
  }
  return m;
}

/// The piece's text, decoded and cleaned; none when base64 text does not decode.
std::optional<std::string> piece_text(std::string_view text, bool base64, bool truncated) {
  if (!base64) return clean_osc_text(text, truncated);
  // Cut base64 cannot be decoded faithfully.
  if (truncated) return std::nullopt;
  const vt::Base64Decoded decoded = vt::decode_base64(text, kMaxOscPayloadBytes);
  if (!decoded) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  return clean_osc_text(bytes);
}

bool worth_showing(const TerminalNotification& n) { return !n.title.empty() || !n.body.empty(); }

}  // namespace

std::vector<TerminalNotification> ChunkedNotificationAssembler::add(std::string_view payload,
                                                                    bool truncated) {
  std::vector<TerminalNotification> completed;
  const std::size_t semicolon = payload.find(';');
  if (semicolon == std::string_view::npos) return completed;
  const std::optional<PieceMetadata> meta = parse_metadata(payload.substr(0, semicolon));
  if (!meta || meta->target == PieceTarget::query) return completed;

  if (pending_ && pending_->id != meta->id) {
    if (worth_showing(*pending_)) completed.push_back(std::move(*pending_));
    pending_.reset();
  }
  if (!pending_) {
    pending_.emplace();
    pending_->selector = 99;
    pending_->id = std::string(meta->id);
  }

  TerminalNotification& n = *pending_;
  if (meta->target == PieceTarget::title || meta->target == PieceTarget::body) {
    const std::optional<std::string> text =
        piece_text(payload.substr(semicolon + 1), meta->base64, truncated);
    if (truncated) n.truncated = true;
    if (text) {
      std::string& field = meta->target == PieceTarget::title ? n.title : n.body;
      if (!append_bounded(field, *text, kMaxOscPayloadBytes)) n.truncated = true;
    }
  }
  if (meta->done) {
    if (worth_showing(n)) completed.push_back(std::move(n));
    pending_.reset();
  }
  return completed;
}

}  // namespace plax::notification
