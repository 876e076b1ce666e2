#include "process/manager/automated_message_delivery.hpp"

#include <chrono>

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "process/pty/input_admission/terminal_control_strip.hpp"

namespace plax {
namespace {

constexpr std::string_view kOnlyControlCodes =
    "Automated message refused before writing any bytes: it held only terminal control codes, "
    "so nothing was left after removing them. Send keys with bytes or intent=\"interaction\" "
    "instead.";
constexpr std::string_view kMultilinePasteUnavailable =
    "Automated multiline input refused before writing any bytes: safe bracketed paste is "
    "unavailable. Retry explicitly after the target enables bracketed paste, or send a "
    "single-line message.";

std::optional<uint64_t> wall_clock_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

bool has_paste_hostile_control(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(text, pos);
    pos += decoded.length;
    const char32_t c = decoded.code_point;
    if (c == U'\t' || c == U'\n' || c == U'\r') continue;
    if (c < 32 || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

bool input_ready(uint8_t interaction_state) {
  return interaction_state == 2 || interaction_state == 3;
}

/// The bracketed-paste mode of the terminal's active screen, for a program that reads input.
bool bracketed_paste_enabled(const ProcessInputEndpoint& target) {
  if (!input_ready(target.interaction_state) || !target.output) return false;
  auto state = target.output->lock_ignoring_poison();
  return state->grid.active().bracketed_paste;
}

AppError epoch_mismatch(int64_t process_id, uint64_t expected, uint64_t actual) {
  return AppError::TerminalRunEpochMismatch{fmt::format("{}", process_id), expected, actual};
}

AppError refusal(std::string_view code, std::string_view message) {
  return AppError::AgentInputUnsupported{std::string(code), std::string(message)};
}

}  // namespace

bool user_is_composing(uint64_t last_human_input_millis, std::optional<uint64_t> now_millis) {
  if (last_human_input_millis == 0) return false;
  if (!now_millis) return true;
  return *now_millis < last_human_input_millis ||
         *now_millis - last_human_input_millis < kUserComposingWindowMillis;
}

std::expected<AutomatedDelivery, AppError> deliver_automated_message(
    ProcessRegistry& registry, AutomatedMessageRequest request) {
  const AutomatedMessageOptions& options = request.options;
  std::string text = std::move(request.message);
  if (!options.interaction) {
    StrippedText valid = replace_invalid_utf8(text);
    StrippedText stripped = strip_terminal_control_codes(valid.text);
    if (valid.removed + stripped.removed > 0 && stripped.text.empty()) {
      return std::unexpected(refusal("message_only_control_codes", kOnlyControlCodes));
    }
    text = std::move(stripped.text);
  }
  const bool multi_line = text.find_first_of("\r\n") != std::string::npos;

  std::string payload = text;
  bool pasted = false;
  std::optional<ProcessInputEndpoint> probed;
  if (options.paste_policy == 1 && (text.size() > options.paste_threshold_bytes || multi_line) &&
      !(text::is_valid_utf8(text) && has_paste_hostile_control(text))) {
    auto target = get_process_input_endpoint(registry, request.process_id);
    if (!target) return std::unexpected(target.error());
    probed = *target;
    if (bracketed_paste_enabled(*probed)) {
      payload = "\x1b[200~" + text + "\x1b[201~";
      pasted = true;
    }
  }
  if (!pasted) {
    if (auto writer = get_process_pty_writer(registry, request.process_id); !writer) {
      return std::unexpected(writer.error());
    }
    if (request.submit) {
      auto target = get_process_input_endpoint(registry, request.process_id);
      if (!target) return std::unexpected(target.error());
      probed = *target;
    }
  }
  const bool submit_ready = request.submit && probed && probed->interaction_state > 1;

  if (request.deadline) {
    auto target = probed ? std::expected<ProcessInputEndpoint, AppError>(*probed)
                         : get_process_input_endpoint(registry, request.process_id);
    if (!target) return std::unexpected(target.error());
    if (target->run_epoch != request.expected_run_epoch) {
      return std::unexpected(
          epoch_mismatch(request.process_id, request.expected_run_epoch, target->run_epoch));
    }
    if (PtyClock::now() >= *request.deadline) {
      return std::unexpected(AppError::Other{"Timer delivery deadline expired"});
    }
  }
  if (multi_line && !pasted) {
    return std::unexpected(refusal("multiline_paste_unavailable", kMultilinePasteUnavailable));
  }

  auto handle = registry.get_process(request.process_id);
  if (!handle) return std::unexpected(handle.error());
  std::shared_ptr<PtyWriterHandle> writer;
  uint64_t last_human_input = 0;
  uint64_t writer_epoch = 0;
  {
    auto instance = (*handle)->lock();
    if (!instance) return std::unexpected(AppError::Other{std::string(kProcessLockPoisoned)});
    writer = (*instance)->current_writer();
    last_human_input = (*instance)->last_human_input_millis;
    if (!writer || !writer->writer) return std::unexpected(AppError::Other{"No PTY available"});
    writer_epoch = writer->writer->run_epoch();
    if (probed && probed->run_epoch != writer_epoch) {
      return std::unexpected(epoch_mismatch(request.process_id, probed->run_epoch, writer_epoch));
    }
  }
  if (!options.interaction && user_is_composing(last_human_input, wall_clock_millis())) {
    return std::unexpected(AppError::AgentInputDeferred{"user_composing"});
  }

  InputOperationGuard guard;
  if (request.guard) {
    guard = std::move(*request.guard);
  } else {
    auto begun =
        begin_input_operation(*writer, options.interaction, request.parent, PtyClock::now());
    if (!begun) {
      if (begun.error() == InputOperationRefusal::Uncertain) {
        return std::unexpected(AppError::AgentInputUncertain{});
      }
      return std::unexpected(AppError::AgentInputDeferred{"input_in_flight"});
    }
    guard = std::move(*begun);
  }
  auto refuse = [&](AppError error) -> std::expected<AutomatedDelivery, AppError> {
    end_input_operation(guard);
    return std::unexpected(std::move(error));
  };
  if (request.submit) guard.token->mark_automated_message();

  if (multi_line) {
    auto again = get_process_input_endpoint(registry, request.process_id);
    if (!again) return refuse(again.error());
    if (again->run_epoch != request.expected_run_epoch && request.deadline) {
      return refuse(
          epoch_mismatch(request.process_id, request.expected_run_epoch, again->run_epoch));
    }
    if (probed && again->run_epoch != probed->run_epoch) {
      return refuse(epoch_mismatch(request.process_id, probed->run_epoch, again->run_epoch));
    }
    if (!bracketed_paste_enabled(*again)) {
      return refuse(refusal("multiline_paste_unavailable", kMultilinePasteUnavailable));
    }
  }

  const PtyInstant deadline = request.deadline.value_or(PtyClock::now() + kDefaultInputDeadline);
  const uint64_t run_epoch = request.deadline ? request.expected_run_epoch : writer_epoch;
  const uint64_t payload_length = payload.size();
  TerminalInputRequest write;
  write.process_id = request.process_id;
  write.expected_run_epoch = run_epoch;
  write.data = std::move(payload);
  write.source = request.source;
  write.deadline = deadline;
  write.guard = &guard;
  if (auto written = deliver_terminal_input(registry, std::move(write)); !written) {
    return refuse(written.error());
  }
  if (request.submit) {
    guard.token->detach();
    PendingSubmit pending;
    pending.submit_deadline = deadline;
    pending.guard = std::move(guard);
    pending.process_id = request.process_id;
    pending.run_epoch = run_epoch;
    pending.delivered_bytes = payload_length;
    pending.pause_before_submit = !submit_ready;
    pending.skip_blocked_wait = options.interaction;
    pending.source = request.source;
    return pending;
  }
  // The whole message was written and needs no Enter: nothing is left unsubmitted by it.
  guard.delivered = false;
  end_input_operation(guard);
  return payload_length;
}

std::expected<uint64_t, AppError> submit_pending_enter(ProcessRegistry& registry,
                                                       PendingSubmit pending) {
  TerminalInputRequest enter;
  enter.process_id = pending.process_id;
  enter.expected_run_epoch = pending.run_epoch;
  enter.data = "\r";
  enter.source = pending.source;
  enter.submits = true;
  enter.deadline = pending.submit_deadline;
  enter.guard = &pending.guard;
  auto written = deliver_terminal_input(registry, std::move(enter));
  if (!written) {
    AppError folded = fold_later_segment_failure(written.error(), pending.delivered_bytes);
    end_input_operation(pending.guard);
    return std::unexpected(std::move(folded));
  }
  pending.guard.delivered = false;
  end_input_operation(pending.guard);
  return pending.delivered_bytes + 1;
}

}  // namespace plax
