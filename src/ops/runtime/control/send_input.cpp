#include "ops/runtime/control/send_input.hpp"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "ops/runtime/control/input_policy_check.hpp"
#include "ops/runtime/control/input_provenance.hpp"
#include "process/instance/output_events/recent_terminal_lines.hpp"
#include "process/pty/input_admission/terminal_control_strip.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using Kind = SendInputOutcome::Kind;

constexpr uint64_t kShortestWaitMs = 250;
constexpr uint64_t kLongestWaitMs = 10000;
constexpr auto kCompletionWait = 10s;
constexpr auto kTailReadLimit = 2s;
constexpr size_t kTailLines = 50;
constexpr size_t kMaxSubmitKeys = 8;
constexpr std::string_view kOnlyControlCodes =
    "Automated message refused before writing any bytes: it held only terminal control codes, "
    "so nothing was left after removing them. Send keys with bytes or intent=\"interaction\" "
    "instead.";
constexpr std::string_view kUncertainRun =
    "Automated input paused after an incomplete delivery; it resumes once someone presses "
    "Enter in that terminal or the process restarts";

/// What the delivery task hands back: a final outcome (a completed direct write is an
/// `Accepted` one), or a queued delivery still to be waited for.
struct TaskResult {
  SendInputOutcome outcome;
  std::optional<QueuedInputTicket> queued;
};

SendInputOutcome outcome_of(Kind kind) {
  SendInputOutcome outcome;
  outcome.kind = kind;
  return outcome;
}

SendInputOutcome message_outcome(Kind kind, std::string message,
                                 std::optional<nlohmann::ordered_json> details = std::nullopt) {
  SendInputOutcome outcome = outcome_of(kind);
  outcome.message = std::move(message);
  outcome.details = std::move(details);
  return outcome;
}

/// Refusals about the request, the target, the caller or its policy are `Refused`; those of
/// the system (capacity, registry, database, timing) are `Failed`.
SendInputOutcome refusal_outcome(InputRefusal refusal) {
  const bool refused = refusal.code == "mcp_input_policy" || refusal.code == "missing_target" ||
                       refusal.code == "message_only_control_codes";
  return message_outcome(refused ? Kind::Refused : Kind::Failed, std::move(refusal.message),
                         std::move(refusal.details));
}

SendInputOutcome process_error(AppError error) {
  SendInputOutcome outcome = outcome_of(Kind::ProcessError);
  outcome.error = std::move(error);
  return outcome;
}

bool is_agent(ProcessKind kind) {
  return kind == ProcessKind::Agent || kind == ProcessKind::UniversalAgent;
}

bool are_submit_keys(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxSubmitKeys) return false;
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
}

std::optional<std::string> read_terminal_tail(ProcessRegistry& registry, int64_t process_id) {
  auto handle = registry.get_process(process_id);
  if (!handle) return std::nullopt;
  std::shared_ptr<ProcessOutputLock> output;
  {
    auto instance = (*handle)->lock();
    if (!instance) return std::nullopt;
    output = (*instance)->output;
  }
  if (!output) return std::nullopt;
  auto state = output->lock();
  if (!state) return std::nullopt;
  std::string text;
  for (const std::string& line : recent_terminal_lines((*state)->grid, kTailLines)) {
    if (!text.empty()) text.push_back('\n');
    text += line;
  }
  return text;
}

/// The queued path's admission: the caller's own closing process starts no new work.
std::expected<QueuedInputTicket, SendInputOutcome> admit_input_delivery(
    const SendInputContext& context, const InputActor& actor, QueuedInputDelivery delivery) {
  std::optional<std::shared_ptr<void>> admission;
  if (actor.process_id && *actor.process_id > 0) {
    const int64_t own = *actor.process_id;
    const std::string closing =
        fmt::format("Process {} is closing; coordination work was not started", own);
    if (context.deletion_pending) {
      auto pending = context.deletion_pending(own);
      if (!pending) return std::unexpected(message_outcome(Kind::Failed, pending.error()));
      if (*pending) return std::unexpected(message_outcome(Kind::Refused, closing));
    }
    if (context.enter_process_admission) {
      admission = context.enter_process_admission(own);
      if (!admission) return std::unexpected(message_outcome(Kind::Refused, closing));
    }
  }
  auto ticket = context.workers->enqueue_input_delivery(std::move(delivery));
  if (ticket) return std::move(*ticket);
  const std::string& code = ticket.error();
  const std::string message = code == "uncertain_run"
                                  ? fmt::format("Input was not accepted: {}", kUncertainRun)
                                  : fmt::format("Input was not accepted: {}", code);
  return std::unexpected(message_outcome(
      Kind::Failed, message, nlohmann::ordered_json{{"accepted", false}, {"reason", code}}));
}

TaskResult final_result(SendInputOutcome outcome) { return TaskResult{std::move(outcome), {}}; }

TaskResult run_send_input_task(const SendInputContext& context, SendInputRequest& request,
                               const InputDecisionCellHandle& cell) {
  ProcessRegistry& registry = *context.delivery.registry;
  const int64_t target_id = request.target_process_id;
  auto handle = registry.get_process(target_id);
  ProcessKind kind = ProcessKind::Command;
  int64_t project_id = 0;
  bool readable = true;
  if (handle) {
    auto instance = (*handle)->lock();
    readable = instance.has_value();
    if (instance) {
      kind = (*instance)->kind;
      project_id = (*instance)->project_id;
    }
  }
  if (!handle ||
      (readable && request.scope_project_id && *request.scope_project_id != project_id)) {
    return final_result(
        message_outcome(Kind::TargetError, fmt::format("Process '{}' not found", target_id)));
  }
  if (request.text.has_value() == request.bytes.has_value()) {
    SendInputOutcome invalid = outcome_of(Kind::InvalidInput);
    invalid.both_given = request.text.has_value();
    return final_result(std::move(invalid));
  }
  SendInputReceipt receipt;
  receipt.requested_wait_ms = request.wait_ms;
  receipt.applied_wait_ms = applied_input_wait(request.wait_ms);
  if (!readable) {
    return final_result(message_outcome(Kind::Failed, std::string(kProcessLockPoisoned)));
  }
  auto actor = request.actor_source->resolve_input_actor();
  if (!actor) return final_result(std::move(actor.error()));

  InputRequestFacts facts;
  facts.target_process_id = target_id;
  facts.project_id = project_id;
  facts.actor_id = actor->id;
  facts.actor_process_id = actor->process_id;
  facts.session_lease = actor->session_lease;
  facts.admitted = actor->admitted;
  facts.surface = actor->surface;

  const bool agent = is_agent(kind);
  const bool interaction = request.intent == SendInputIntent::Interaction;
  const bool submit = request.text && request.submit.value_or(true);
  std::string payload = request.text ? *request.text : *request.bytes;
  InputWritePlan plan;
  plan.payload = payload;
  plan.submit = submit;
  plan.input_kind = request.bytes
                        ? McpInputKind::Raw
                        : (interaction ? McpInputKind::Interaction : McpInputKind::Message);
  plan.record_prefix = agent && plan.input_kind == McpInputKind::Message;

  const PolicyDecision decision =
      check_mcp_input_policy(*context.database, target_id, actor->process_id);
  if (auto refusal = build_policy_refusal(decision, target_id)) {
    if (decision.kind == PolicyDecision::Kind::Denied) {
      record_rejected_input_audit(*context.database, facts, plan);
    }
    return final_result(refusal_outcome(std::move(*refusal)));
  }

  // Choose the path and prepare the input.
  bool queued = false;
  bool key_delivery = false;
  bool append_enter = false;
  if (request.bytes) {
    if (agent && are_submit_keys(payload)) {
      const bool answers_prompt = interaction && probe_program_blocked(registry, target_id);
      queued = !answers_prompt;
      key_delivery = queued;
    }
  } else if (agent && !interaction) {
    StrippedText stripped = strip_terminal_control_codes(replace_invalid_utf8(payload).text);
    receipt.control_codes_removed = stripped.removed;
    if (stripped.removed > 0 && stripped.text.empty()) {
      return final_result(
          message_outcome(Kind::Refused, std::string(kOnlyControlCodes),
                          nlohmann::ordered_json{{"accepted", false},
                                                 {"reason", "message_only_control_codes"},
                                                 {"retry_safe", false}}));
    }
    payload = frame_agent_message(stripped.text, McpInputKind::Message, facts, target_id);
    if (submit) {
      queued = true;
      if (payload.empty()) {
        payload = "\r";
        key_delivery = true;
      } else {
        append_enter = true;
      }
    }
  } else if (agent) {
    payload = frame_agent_message(payload, McpInputKind::Interaction, facts, target_id);
  }
  plan.payload = payload;

  if (queued) {
    QueuedInputDelivery delivery;
    delivery.target_process_id = target_id;
    delivery.project_id = project_id;
    delivery.actor_id = actor->id;
    delivery.text = payload;
    delivery.append_enter = append_enter;
    delivery.key_delivery = key_delivery;
    delivery.cell = cell;
    auto ticket = admit_input_delivery(context, *actor, std::move(delivery));
    if (!ticket) return final_result(std::move(ticket.error()));
    SendInputOutcome accepted = outcome_of(Kind::Accepted);
    accepted.receipt = std::move(receipt);
    accepted.receipt.appended_enter = append_enter;
    return TaskResult{std::move(accepted), std::move(*ticket)};
  }

  // The direct path: registered and audited before its first byte.
  auto writer = get_process_pty_writer(registry, target_id);
  if (!writer) return final_result(process_error(std::move(writer.error())));
  plan.run_epoch = writer->run_epoch;
  auto registration =
      record_input_audit_before_write(*context.database, *context.deliveries, facts, plan);
  if (!registration) return final_result(refusal_outcome(std::move(registration.error())));
  if (auto committed = commit_input_write(*context.database, *cell, target_id, actor->process_id);
      !committed) {
    return final_result(refusal_outcome(
        settle_refused_write(*context.database, *registration, std::move(committed.error()))));
  }

  std::expected<uint64_t, AppError> written = 0u;
  if (request.bytes) {
    TerminalInputRequest raw;
    raw.process_id = target_id;
    raw.expected_run_epoch = writer->run_epoch;
    raw.data = payload;
    raw.source = ProcessInputSource::Mcp;
    raw.submits = payload.find('\r') != std::string::npos;
    auto delivered = deliver_terminal_input(registry, std::move(raw), context.delivery.links);
    written = delivered ? std::expected<uint64_t, AppError>(payload.size())
                        : std::unexpected(std::move(delivered.error()));
  } else if (!agent) {
    written = write_to_plain_terminal(context, target_id, writer->run_epoch, payload, submit);
  } else {
    written = wait_for_input_interaction_state(context.delivery, target_id, writer->run_epoch,
                                               payload, submit, interaction);
  }
  written = map_input_delivery_outcome(*context.database, *registration, std::move(written));
  if (!written) return final_result(process_error(std::move(written.error())));
  SendInputOutcome accepted = outcome_of(Kind::Accepted);
  accepted.receipt = std::move(receipt);
  accepted.receipt.bytes_sent = *written;
  accepted.receipt.appended_enter = submit;
  return final_result(std::move(accepted));
}

}  // namespace

void InputTaskOwner::spawn(std::function<void()> task) {
  std::vector<Task> finished;
  std::lock_guard lock(mutex_);
  // Tasks that ended are joined here, so the list holds only the running ones.
  auto ended = std::partition(threads_.begin(), threads_.end(),
                              [](const Task& t) { return !t.done->load(); });
  std::move(ended, threads_.end(), std::back_inserter(finished));
  threads_.erase(ended, threads_.end());
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Task{std::jthread([task = std::move(task), done] {
                            task();
                            done->store(true);
                          }),
                          done});
}

InputTaskOwner::~InputTaskOwner() {
  std::vector<Task> threads;
  {
    std::lock_guard lock(mutex_);
    threads = std::move(threads_);
  }
  // Each thread joins as it is destroyed here, outside the lock.
}

std::optional<uint64_t> applied_input_wait(std::optional<uint64_t> wait_ms) {
  if (!wait_ms) return std::nullopt;
  return std::clamp(*wait_ms, kShortestWaitMs, kLongestWaitMs);
}

std::expected<uint64_t, AppError> write_to_plain_terminal(const SendInputContext& context,
                                                          int64_t process_id, uint64_t run_epoch,
                                                          const std::string& text, bool submit) {
  ProcessRegistry& registry = *context.delivery.registry;
  bool paste = false;
  if (auto handle = registry.get_process_instance(process_id)) {
    std::shared_ptr<ProcessOutputLock> output;
    if (auto instance = (*handle)->lock()) output = (*instance)->output;
    if (output) {
      if (auto state = output->lock()) paste = (*state)->grid.active().bracketed_paste;
    }
  }
  auto write = [&](std::string data, bool submits) -> std::expected<uint64_t, AppError> {
    TerminalInputRequest request;
    request.process_id = process_id;
    request.expected_run_epoch = run_epoch;
    const uint64_t length = data.size();
    request.data = std::move(data);
    request.source = ProcessInputSource::Mcp;
    request.submits = submits;
    auto delivered = deliver_terminal_input(registry, std::move(request), context.delivery.links);
    if (!delivered) return std::unexpected(std::move(delivered.error()));
    return length;
  };
  if (!paste) return write(submit ? text + "\r" : text, submit);
  auto pasted = write("\x1b[200~" + text + "\x1b[201~", false);
  if (!pasted || !submit) return pasted;
  auto enter = write("\r", true);
  if (!enter) return std::unexpected(fold_later_segment_failure(std::move(enter.error()), *pasted));
  return *pasted + *enter;
}

SendInputOutcome send_input_op(const SendInputContext& context, SendInputRequest request) {
  auto cell = std::make_shared<InputDecisionCell>();
  auto promise = std::make_shared<std::promise<TaskResult>>();
  std::future<TaskResult> task_result = promise->get_future();
  const PtyInstant deadline = request.deadline;
  const int64_t target_id = request.target_process_id;
  context.tasks->spawn([&context, request = std::move(request), cell, promise]() mutable {
    promise->set_value(run_send_input_task(context, request, cell));
  });

  if (task_result.wait_until(deadline) != std::future_status::ready) {
    const InputDecisionCell::Decision decision = cell->abandon_if_undecided();
    switch (decision.state) {
      case InputDecisionCell::State::Queued: {
        SendInputOutcome pending = outcome_of(Kind::Accepted);
        pending.receipt.pending = true;
        pending.receipt.delivery_id = decision.delivery_id;
        return pending;
      }
      case InputDecisionCell::State::HandedToTerminal:
        return outcome_of(Kind::TimedOutAfterHandoff);
      case InputDecisionCell::State::Undecided:
      case InputDecisionCell::State::Abandoned:
        break;
    }
    return outcome_of(Kind::TimedOutBeforeAcceptance);
  }
  TaskResult result = task_result.get();
  SendInputOutcome outcome = std::move(result.outcome);
  if (outcome.kind != Kind::Accepted) return outcome;

  if (result.queued) {
    const uint64_t delivery_id = result.queued->delivery_id;
    const PtyInstant until = std::min(PtyClock::now() + kCompletionWait, deadline);
    std::future<QueuedInputResult>& completion = result.queued->completion;
    if (completion.wait_until(until) != std::future_status::ready) {
      outcome.receipt.pending = true;
      outcome.receipt.delivery_id = delivery_id;
      for (const auto& entry : context.deliveries->snapshot_process_input_deliveries(target_id)) {
        if (entry.delivery_id == delivery_id) {
          outcome.receipt.delivery = input_delivery_record_json(entry);
        }
      }
      return outcome;
    }
    std::optional<QueuedInputResult> delivered;
    try {
      delivered = completion.get();
    } catch (const std::future_error&) {
      // The worker dropped the delivery without settling it.
    }
    if (!delivered) {
      SendInputOutcome ended = outcome_of(Kind::WorkerEndedWithoutOutcome);
      ended.delivery_id = delivery_id;
      return ended;
    }
    if (!*delivered) {
      SendInputOutcome failed = outcome_of(Kind::QueuedNotDelivered);
      failed.delivery_id = delivery_id;
      failed.error = std::move(delivered->error());
      return failed;
    }
    outcome.receipt.bytes_sent = **delivered;
  }

  if (context.arm_input_ready_tracker) context.arm_input_ready_tracker(target_id);
  if (outcome.receipt.applied_wait_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*outcome.receipt.applied_wait_ms));
    auto tail = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> read = tail->get_future();
    ProcessRegistry* registry = context.delivery.registry;
    context.tasks->spawn(
        [registry, target_id, tail] { tail->set_value(read_terminal_tail(*registry, target_id)); });
    if (read.wait_for(kTailReadLimit) == std::future_status::ready) {
      if (auto text = read.get()) {
        outcome.receipt.tail_lines = kTailLines;
        outcome.receipt.tail_text = std::move(*text);
      }
    }
  }
  return outcome;
}

}  // namespace plax
