#include "process/instance/notification_run.hpp"

#include <utf8proc.h>

#include "common/unicode_text.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kActionRequired = "action required";

bool is_letter_or_digit(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

/// Drops a marker such as "[!] " in front of the title.
std::string_view skip_bracket_marker(std::string_view title) {
  if (!title.starts_with('[')) return title;
  const size_t close = title.find(']');
  if (close == std::string_view::npos) return title;
  const std::string_view inside = title.substr(1, close - 1);
  size_t count = 0;
  for (size_t pos = 0; pos < inside.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(inside, pos);
    pos += decoded.length;
    if (is_letter_or_digit(decoded.code_point)) return title;
    ++count;
  }
  if (count < 1 || count > 3 || close + 1 >= title.size()) return title;
  const text::DecodedChar after = text::decode_utf8_at(title, close + 1);
  if (!text::is_white_space(after.code_point)) return title;
  return text::trim_white_space_start(title.substr(close + 1));
}

}  // namespace

NotificationRun begin_notification_run(ProcessNotificationParser& parser,
                                       std::span<const uint8_t> bytes, bool measure) {
  // The batch counts towards the parser's next pruning of unfinished OSC 99 notifications.
  parser.parser.begin_chunk(bytes.size(), Clock::now());
  return NotificationRun{&parser, bytes, measure};
}

NotificationOutcome finish_notification_run(NotificationRun run) {
  NotificationOutcome outcome;
  const auto started = Clock::now();
  run.parser->parser.parse_raw(run.bytes);
  if (run.measure) outcome.parse_time = Clock::now() - started;
  outcome.results = run.parser->parser.take_results();
  return outcome;
}

bool NotificationRateLimiter::try_acquire(Clock::time_point now) {
  while (!passed_.empty() && now - passed_.front() > window_) passed_.pop_front();
  if (passed_.size() >= max_count_) return false;
  passed_.push_back(now);
  return true;
}

bool title_requests_action(std::string_view title) {
  std::string_view rest = skip_bracket_marker(text::trim_white_space_start(title));
  if (rest.size() < kActionRequired.size() ||
      !text::equals_ignore_ascii_case(rest.substr(0, kActionRequired.size()), kActionRequired)) {
    return false;
  }
  rest.remove_prefix(kActionRequired.size());
  if (rest.empty() || rest.front() == '|') return true;
  return text::is_white_space(text::decode_utf8_at(rest, 0).code_point);
}

}  // namespace plax
