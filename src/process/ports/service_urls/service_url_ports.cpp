#include "process/ports/service_urls/service_url_ports.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <string>

#include "process/ports/service_urls/service_url_detection.hpp"

namespace plax::ports {
namespace {

/// The port number a port's `display` shows: a decimal 16-bit number, "+" allowed in front.
std::optional<uint16_t> display_port(std::string_view display) {
  if (display.starts_with('+')) display.remove_prefix(1);
  if (display.empty() || display.front() == '+' || display.front() == '-') return std::nullopt;
  uint16_t value = 0;
  const auto [end, error] = std::from_chars(display.data(), display.data() + display.size(), value);
  if (error != std::errc{} || end != display.data() + display.size()) return std::nullopt;
  return value;
}

void move_to_front(std::vector<inspection::ListeningPort>& ports, size_t index) {
  if (index == 0) return;
  std::rotate(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(index),
              ports.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

}  // namespace

std::optional<size_t> attach_url_to_port(std::vector<inspection::ListeningPort>& ports,
                                         std::string_view url) {
  const auto wanted = service_url_port_key(url);
  if (!wanted) return std::nullopt;
  for (size_t i = 0; i < ports.size(); ++i) {
    auto number = display_port(ports[i].display);
    if (!number) number = service_url_port_key(ports[i].url);
    if (number != wanted) continue;
    ports[i].url = std::string(url);
    return i;
  }
  return std::nullopt;
}

void apply_service_urls(const ServiceUrlState& state,
                        std::vector<inspection::ListeningPort>& ports) {
  if (ports.empty()) return;
  if (!state.pending_line.empty()) {
    ServiceUrlState completed = clone_service_url_state(state);
    detect_service_urls(completed, completed.pending_line);
    completed.pending_line.clear();
    apply_service_urls(completed, ports);
    return;
  }

  if (state.app_url && is_local_http_url(*state.app_url)) {
    const auto index = attach_url_to_port(ports, *state.app_url);
    if (index) {
      move_to_front(ports, *index);
    } else {
      ports.front().url = *state.app_url;
    }
    return;
  }

  std::set<uint16_t> used;
  bool matched = false;
  std::optional<std::string> without_port;
  for (const auto& url : state.urls) {
    if (!is_local_http_url(url)) continue;
    const auto port = service_url_port_key(url);
    if (!port) {
      if (!without_port) without_port = url;
      continue;
    }
    if (used.contains(*port)) continue;
    if (const auto index = attach_url_to_port(ports, url)) {
      if (!matched) move_to_front(ports, *index);
      matched = true;
      used.insert(*port);
    }
  }
  if (!matched && ports.size() == 1 && without_port) ports.front().url = *without_port;
}

}  // namespace plax::ports
