#include "process/manager/timer_input_delivery.hpp"

#include <algorithm>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/unicode_text.hpp"
#include "process/manager/input_delivery_errors.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr auto kLineBreakPause = 200ms;
constexpr auto kPauseBeforeSubmit = 200ms;
constexpr auto kConfirmationWindow = 30s;
constexpr auto kRetrySubmitDeadline = 2s;
constexpr auto kFirstRetryPause = 100ms;
constexpr auto kLongestRetryPause = 2s;
constexpr auto kFirstBlockedPause = 10ms;
constexpr auto kLongestBlockedPause = 100ms;
constexpr auto kTranscriptWindow = 3s;
constexpr auto kFirstPollPause = 50ms;
constexpr auto kLongestPollPause = 200ms;
constexpr uint64_t kTranscriptChunk = 8 * 1024 * 1024;
constexpr uint64_t kComposingMillis = 2000;
constexpr uint64_t kMaxResubmits = 2;
/// The agent must have been silent this long before Enter is pressed again.
constexpr double kQuietSecondsBeforeResubmit = 1.5;

void sleep_until_or(PtyClock::duration pause, std::optional<PtyInstant> until) {
  if (until) {
    const auto now = PtyClock::now();
    if (now >= *until) return;
    pause = std::min<PtyClock::duration>(pause, *until - now);
  }
  std::this_thread::sleep_for(pause);
}

bool shutting_down(const TimerDeliveryContext& context) {
  return context.shutting_down && context.shutting_down->load();
}

void log_stage(const nlohmann::ordered_json& object) {
  log_raw_line(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void log_confirmation(const PendingSubmit& pending, std::string_view outcome, uint64_t resubmits) {
  log_stage({{"stage", "agent_submit.confirmation"},
             {"processId", pending.process_id},
             {"runEpoch", pending.run_epoch},
             {"outcome", outcome},
             {"resubmits", resubmits}});
}

void log_retry(const PendingSubmit& pending, uint64_t backoff_ms, const AppError& error) {
  log_stage({{"stage", "agent_submit.retry"},
             {"processId", pending.process_id},
             {"runEpoch", pending.run_epoch},
             {"backoffMs", backoff_ms},
             {"error", error.display()}});
}

bool writer_runs(const TimerDeliveryContext& context, const PendingSubmit& pending) {
  auto writer = get_process_pty_writer(*context.registry, pending.process_id);
  return writer && writer->run_epoch == pending.run_epoch;
}

std::expected<ProcessInputVisibility, AppError> press_enter(const TimerDeliveryContext& context,
                                                            PendingSubmit& pending,
                                                            PtyInstant deadline) {
  TerminalInputRequest enter;
  enter.process_id = pending.process_id;
  enter.expected_run_epoch = pending.run_epoch;
  enter.data = "\r";
  enter.source = pending.source;
  enter.submits = true;
  enter.deadline = deadline;
  enter.guard = &pending.guard;
  return deliver_terminal_input(*context.registry, std::move(enter), context.links);
}

std::expected<uint64_t, AppError> fail_folded(PendingSubmit& pending, AppError error) {
  AppError folded = fold_later_segment_failure(std::move(error), pending.delivered_bytes);
  end_input_operation(pending.guard);
  return std::unexpected(std::move(folded));
}

uint64_t now_unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

std::expected<uint64_t, AppError> submit_pending_with_window(const TimerDeliveryContext& context,
                                                             PendingSubmit& pending) {
  const PtyInstant window = *pending.confirmation_window;
  bool paused_once = false;
  bool first_attempt = true;
  PtyClock::duration retry_pause = kFirstRetryPause;
  auto shutdown_error = [] { return AppError(AppError::AgentInputDeferred{"shutdown"}); };
  while (true) {
    if (shutting_down(context)) return fail_folded(pending, shutdown_error());
    const bool watch_blocked = !pending.guard.token->is_cancelled() && !pending.skip_blocked_wait &&
                               writer_runs(context, pending);
    if (watch_blocked) {
      PtyClock::duration pause = kFirstBlockedPause;
      while (probe_program_blocked(*context.registry, pending.process_id)) {
        if (PtyClock::now() >= window) {
          return fail_folded(pending, AppError::AgentInputDeferred{"program_blocked"});
        }
        sleep_until_or(pause, window);
        pause = std::min<PtyClock::duration>(pause * 2, kLongestBlockedPause);
        if (shutting_down(context)) return fail_folded(pending, shutdown_error());
      }
    }
    if (pending.pause_before_submit && !paused_once) {
      paused_once = true;
      std::this_thread::sleep_for(kPauseBeforeSubmit);
      continue;
    }
    const PtyInstant now = PtyClock::now();
    PtyInstant deadline = now + kRetrySubmitDeadline;
    if (first_attempt && pending.submit_deadline && *pending.submit_deadline > now) {
      deadline = *pending.submit_deadline;
    }
    first_attempt = false;
    auto pressed = press_enter(context, pending, deadline);
    if (pressed) {
      confirm_submit_by_transcript(context, pending);
      pending.guard.delivered = false;
      end_input_operation(pending.guard);
      return pending.delivered_bytes + 1;
    }
    if (!check_timer_delivery_deadline(context, pending, pressed.error(), window)) {
      return fail_folded(pending, std::move(pressed.error()));
    }
    const auto left = window - PtyClock::now();
    const auto pause = std::max<PtyClock::duration>(std::min(retry_pause, left), 0ns);
    log_retry(pending,
              static_cast<uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(pause).count()),
              pressed.error());
    std::this_thread::sleep_for(pause);
    retry_pause = std::min<PtyClock::duration>(retry_pause * 2, kLongestRetryPause);
  }
}

namespace {

/// The user texts of a first-format line.
std::vector<std::string> first_format_texts(std::string_view line) {
  std::vector<std::string> texts;
  auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return texts;
  auto text_of = [](const nlohmann::json& object, const char* key) -> const std::string* {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
  };
  const std::string* type = text_of(json, "type");
  if (type == nullptr) return texts;
  if (*type == "attachment") {
    auto attachment = json.find("attachment");
    if (attachment != json.end() && attachment->is_object()) {
      const std::string* kind = text_of(*attachment, "type");
      const std::string* prompt = text_of(*attachment, "prompt");
      if (kind != nullptr && *kind == "queued_command" && prompt != nullptr) {
        texts.push_back(*prompt);
      }
    }
  } else if (*type == "user") {
    auto message = json.find("message");
    if (message == json.end() || !message->is_object()) return texts;
    const std::string* role = text_of(*message, "role");
    if (role == nullptr || *role != "user") return texts;
    auto content = message->find("content");
    if (content == message->end()) return texts;
    if (content->is_string()) {
      texts.push_back(content->get<std::string>());
    } else if (content->is_array()) {
      for (const auto& element : *content) {
        if (!element.is_object()) continue;
        const std::string* kind = text_of(element, "type");
        const std::string* text = text_of(element, "text");
        if (kind != nullptr && *kind == "text" && text != nullptr) texts.push_back(*text);
      }
    }
  } else if (*type == "queue-operation") {
    const std::string* operation = text_of(json, "operation");
    const std::string* content = text_of(json, "content");
    if (operation != nullptr && *operation == "enqueue" && content != nullptr) {
      texts.push_back(*content);
    }
  }
  return texts;
}

enum class PollResult { Confirmed, Waiting, GiveUp };

/// Reads the whole lines the transcript gained since the read offset.
PollResult poll_transcript(const TimerDeliveryContext& context, TranscriptWatch& watch) {
  std::ifstream file(watch.path, std::ios::binary);
  if (!file) return PollResult::GiveUp;
  file.seekg(0, std::ios::end);
  const auto end = file.tellg();
  if (end < 0 || static_cast<uint64_t>(end) < watch.read_offset) return PollResult::GiveUp;
  const uint64_t length = static_cast<uint64_t>(end);
  if (length == watch.read_offset) return PollResult::Waiting;
  file.seekg(static_cast<std::streamoff>(watch.read_offset));
  if (!file) return PollResult::Waiting;
  std::string chunk(std::min(length - watch.read_offset, kTranscriptChunk), '\0');
  file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  const size_t last_line_end = chunk.rfind('\n');
  if (last_line_end == std::string::npos) {
    return chunk.size() == kTranscriptChunk ? PollResult::GiveUp : PollResult::Waiting;
  }
  chunk.resize(last_line_end + 1);
  watch.read_offset += chunk.size();
  const TranscriptLineParser* parser =
      watch.second_format && context.second_format_parser ? &context.second_format_parser : nullptr;
  std::string_view rest = chunk;
  while (!rest.empty()) {
    const size_t cut = rest.find('\n');
    const std::string_view line = rest.substr(0, cut);
    rest.remove_prefix(cut + 1);
    if (line.empty()) continue;
    for (const std::string& text : transcript_user_texts(line, parser)) {
      if (normalize_white_space(text).find(watch.expected_text) != std::string::npos) {
        return PollResult::Confirmed;
      }
    }
  }
  return PollResult::Waiting;
}

}  // namespace

std::string normalize_white_space(std::string_view text) {
  std::string out;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += piece;
    piece.clear();
  };
  for (size_t pos = 0; pos < text.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(text, pos);
    if (decoded.valid && text::is_white_space(decoded.code_point)) {
      flush();
    } else {
      piece.append(text.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  flush();
  return out;
}

std::vector<std::string> transcript_user_texts(std::string_view line,
                                               const TranscriptLineParser* parser) {
  if (parser != nullptr) return (*parser)(line);
  return first_format_texts(line);
}

bool check_timer_delivery_deadline(const TimerDeliveryContext& context,
                                   const PendingSubmit& pending, const AppError& failure,
                                   PtyInstant window_end) {
  const auto* other = failure.get_if<AppError::Other>();
  const auto* deferred = failure.get_if<AppError::AgentInputDeferred>();
  const bool passing = failure.is<AppError::TerminalInputQueueFull>() ||
                       (other != nullptr && other->message == "Timer delivery deadline expired") ||
                       (deferred != nullptr && deferred->reason == "program_blocked");
  if (!passing || PtyClock::now() >= window_end) return false;
  if (pending.guard.token && pending.guard.token->is_cancelled()) return false;
  if (shutting_down(context)) return false;
  return writer_runs(context, pending);
}

void confirm_submit_by_transcript(const TimerDeliveryContext& context, PendingSubmit& pending) {
  if (!pending.transcript) return;
  TranscriptWatch& watch = *pending.transcript;
  watch.expected_text = normalize_white_space(watch.expected_text);
  uint64_t resubmits = 0;
  PtyInstant window = PtyClock::now() + kTranscriptWindow;
  PtyClock::duration pause = kFirstPollPause;
  while (true) {
    switch (poll_transcript(context, watch)) {
      case PollResult::Confirmed:
        log_confirmation(pending, "confirmed", resubmits);
        return;
      case PollResult::GiveUp:
        return;
      case PollResult::Waiting:
        break;
    }
    if (PtyClock::now() < window) {
      std::this_thread::sleep_for(pause);
      pause = std::min<PtyClock::duration>(pause * 2, kLongestPollPause);
      continue;
    }
    bool stop = resubmits >= kMaxResubmits || pending.guard.token->is_cancelled() ||
                shutting_down(context) || !writer_runs(context, pending) ||
                probe_program_blocked(*context.registry, pending.process_id);
    if (!stop) {
      auto activity = get_process_activity(*context.registry, pending.process_id);
      stop = !activity || !activity->has_value() || !(*activity)->last_output_seconds ||
             *(*activity)->last_output_seconds < kQuietSecondsBeforeResubmit;
    }
    if (stop) {
      log_confirmation(pending, "unconfirmed", resubmits);
      return;
    }
    ++resubmits;
    log_confirmation(pending, "resubmit", resubmits);
    auto pressed = press_enter(context, pending, PtyClock::now() + kRetrySubmitDeadline);
    if (!pressed) {
      log_retry(pending, 0, pressed.error());
      return;
    }
    window = PtyClock::now() + kTranscriptWindow;
  }
}

std::expected<uint64_t, AppError> deliver_timer_input(const TimerDeliveryContext& context,
                                                      int64_t process_id, uint64_t run_epoch,
                                                      std::string text,
                                                      uint64_t expected_human_input_count,
                                                      PtyInstant deadline) {
  if (text.find_first_of("\r\n") != std::string::npos) {
    sleep_until_or(kLineBreakPause, deadline);
  }
  auto handle = context.registry->get_process(process_id);
  if (!handle) return std::unexpected(handle.error());
  InputOperationGuard guard;
  {
    auto instance = (*handle)->lock();
    if (!instance) return std::unexpected(AppError::Other{std::string(kProcessLockPoisoned)});
    auto writer = (*instance)->current_writer();
    if (!writer || !writer->writer) return std::unexpected(AppError::Other{"No PTY available"});
    if (writer->writer->run_epoch() != run_epoch) {
      return std::unexpected(AppError::TerminalRunEpochMismatch{
          std::to_string(process_id), run_epoch, writer->writer->run_epoch()});
    }
    if ((*instance)->human_input_count != expected_human_input_count) {
      return std::unexpected(AppError::AgentInputDeferred{"human_input_intervened"});
    }
    const uint64_t last = (*instance)->last_human_input_millis;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (last != 0 && (since_epoch.count() < 0 || now_unix_millis() < last + kComposingMillis)) {
      return std::unexpected(AppError::AgentInputDeferred{"user_composing"});
    }
    auto begun = begin_input_operation(*writer, false, nullptr, PtyClock::now());
    if (!begun) {
      if (begun.error() == InputOperationRefusal::Uncertain) {
        return std::unexpected(AppError::AgentInputUncertain{});
      }
      return std::unexpected(AppError::AgentInputDeferred{"input_in_flight"});
    }
    guard = std::move(*begun);
  }
  const uint64_t length = text.size();
  TerminalInputRequest write;
  write.process_id = process_id;
  write.expected_run_epoch = run_epoch;
  write.submits = text.find('\r') != std::string::npos;
  write.data = std::move(text);
  write.source = ProcessInputSource::Mcp;
  write.deadline = deadline;
  write.guard = &guard;
  auto written = deliver_terminal_input(*context.registry, std::move(write), context.links);
  if (!written) {
    end_input_operation(guard);
    return std::unexpected(std::move(written.error()));
  }
  guard.delivered = false;
  end_input_operation(guard);
  return length;
}

std::expected<uint64_t, AppError> deliver_timer_message(const TimerDeliveryContext& context,
                                                        TimerMessage message) {
  AutomatedMessageRequest request;
  request.process_id = message.process_id;
  request.message = std::move(message.text);
  request.submit = true;
  request.options.paste_policy = message.paste_policy;
  request.source = message.source;
  request.expected_run_epoch = message.run_epoch;
  request.deadline = message.deadline;
  auto delivered = deliver_automated_message(*context.registry, std::move(request));
  if (!delivered) return std::unexpected(std::move(delivered.error()));
  if (auto* bytes = std::get_if<uint64_t>(&*delivered)) return *bytes;
  PendingSubmit pending = std::get<PendingSubmit>(std::move(*delivered));
  pending.transcript = std::move(message.transcript);
  if (!message.confirm) {
    if (pending.pause_before_submit) sleep_until_or(kPauseBeforeSubmit, pending.submit_deadline);
    return submit_pending_enter(*context.registry, std::move(pending));
  }
  pending.confirmation_window = PtyClock::now() + kConfirmationWindow;
  return submit_pending_with_window(context, pending);
}

}  // namespace plax
