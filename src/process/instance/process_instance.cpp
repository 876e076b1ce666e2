#include "process/instance/process_instance.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/unicode_text.hpp"
#include "process/instance/process_output_feed.hpp"
#include "process/terminal/grid_rebuild.hpp"

namespace plax {
namespace {

constexpr std::string_view kProcessVariables[] = {"PLAX_PROCESS_ID", "PLAX_PROJECT_ID",
                                                  "PLAX_PROCESS_KIND"};

bool is_process_variable(std::string_view name) {
  for (std::string_view variable : kProcessVariables) {
    if (text::equals_ignore_ascii_case(name, variable)) return true;
  }
  return false;
}

SharedFlag make_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

void empty_slot(SharedTextSlot& slot) { slot.lock_ignoring_poison()->reset(); }

}  // namespace

std::shared_ptr<PtyWriterHandle> ProcessInstance::current_writer() const {
  if (pty_session && pty_session->writer) return pty_session->writer;
  return retained_writer;
}

EnvironmentMap instance_environment(const EnvironmentMap& configured, int64_t process_id,
                                    int64_t project_id, ProcessKind kind) {
  EnvironmentMap env;
  for (const auto& [name, value] : configured) {
    if (!is_process_variable(name)) env.emplace(name, value);
  }
  env["PLAX_PROCESS_ID"] = fmt::format("{}", process_id);
  env["PLAX_PROJECT_ID"] = fmt::format("{}", project_id);
  env["PLAX_PROCESS_KIND"] = std::string(process_kind_text(kind));
  return env;
}

ProcessInstance new_process_instance(ProcessLaunchConfig config) {
  ProcessInstance instance;
  instance.process_id = config.process_id;
  instance.project_id = config.project_id;
  instance.name = std::move(config.name);
  instance.project_name = std::move(config.project_name);
  instance.kind = config.kind;
  instance.command = std::move(config.command);
  instance.structured_launch = std::move(config.structured_launch);
  instance.working_dir = std::move(config.working_dir);
  instance.environment =
      instance_environment(config.environment, config.process_id, config.project_id, config.kind);
  instance.pipeline_steps = std::move(config.pipeline_steps);
  instance.restart_when_changed = std::move(config.restart_when_changed);

  instance.output = std::make_shared<ProcessOutputLock>(terminal::new_process_output_state(
      kInstanceDefaultColumns, kInstanceDefaultRows, kInstanceHistoryLines));
  {
    auto output = instance.output->lock_ignoring_poison();
    output->feed_bookkeeping.retained_line_limit = kInstanceHistoryLines;
    instance.output_run_epoch = output->run_epoch;
    instance.output_generation = output->feed_bookkeeping.output_generation;
  }
  instance.history = std::make_shared<PoisonMutex<terminal::TerminalHistory>>(
      terminal::TerminalHistory(fmt::format("{}", config.process_id), kInstanceHistoryLines));
  instance.agent_tool_type_cell = std::make_shared<std::atomic<uint8_t>>(kNoAgentToolType);
  instance.last_title = std::make_shared<SharedTextSlot>();
  instance.last_working_directory = std::make_shared<SharedTextSlot>();
  instance.auto_restart = make_flag(config.auto_restart);
  instance.terminal_notifications_enabled = make_flag(true);
  instance.osc_title_updates_enabled = make_flag(true);
  instance.dark_background = make_flag(true);
  instance.compatibility_wrappers_enabled = make_flag(false);
  if (keeps_agent_state(instance.kind)) {
    instance.agent = std::make_shared<AgentLink>(instance.process_id);
  }
  return instance;
}

ProcessInstanceHandle new_process_instance_handle(ProcessLaunchConfig config) {
  return std::make_shared<ProcessInstanceLock>(new_process_instance(std::move(config)));
}

void begin_instance_run(ProcessInstance& instance) {
  if (auto retained = std::exchange(instance.retained_writer, nullptr)) {
    if (retained->writer) retained->writer->retire_after_exit();
  }
  instance.status = ProcessStatus::Starting;
  instance.exit_code.reset();
  instance.last_human_input_millis = 0;
  // Dropping the receipt discards the writer's later answer.
  instance.pending_ctrl_c_delivery.reset();
  instance.ctrl_c_grace_started_at.reset();
  empty_slot(*instance.last_title);
  empty_slot(*instance.last_working_directory);
  {
    auto output = instance.output->lock_ignoring_poison();
    // The first run keeps the epoch the state was made with; each later one gets the next.
    if (output->feed_bookkeeping.output_run) output->run_epoch = output->run_epoch + 1;
    set_output_run(*output, output->run_epoch);
    instance.output_run_epoch = output->run_epoch;
    instance.output_generation = output->feed_bookkeeping.output_generation;
  }
  if (instance.agent) {
    const auto accepted = start_agent_run(*instance.agent->runtime(), *instance.agent->dispatcher(),
                                          instance.output_run_epoch, AgentClock::now());
    if (accepted == RunEpochAcceptance::Refused) {
      log_info(fmt::format("Process {}", instance.process_id),
               "Rejecting stale agent runtime reset for run epoch {}", instance.output_run_epoch);
    }
  }
}

void record_run_spawned(ProcessInstance& instance, PtySession session,
                        std::optional<LaunchIdentity> identity) {
  const auto pid = static_cast<uint32_t>(session.child.pid());
  instance.launch_identity = identity;
  instance.pid = pid;
  instance.pty_session.reset();
  instance.pty_session.emplace(std::move(session));
  instance.pending_exit_transition.reset();
  instance.status = ProcessStatus::Running;
  instance.started_at = std::chrono::steady_clock::now();
}

void clear_run_child(ProcessInstance& instance) {
  instance.pty_session.reset();
  // A process that still holds the terminal open must not keep the output going.
  if (instance.output_collection) instance.output_collection->end_output();
  instance.pid.reset();
  instance.launch_identity.reset();
  instance.started_at.reset();
}

void record_run_failed(ProcessInstance& instance) {
  instance.status = ProcessStatus::Failed;
  clear_run_child(instance);
}

}  // namespace plax
