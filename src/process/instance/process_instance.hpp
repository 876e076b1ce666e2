#pragma once

// The runtime object of one managed process: its identity and launch configuration, the
// state of its current run, the bookkeeping of stopping and exiting, and the shared
// handles through which the threads of a run reach the terminal model and each other.
// It survives restarts: every start is a new run of the same instance.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/poison_mutex.hpp"
#include "db/spawned_processes.hpp"
#include "execution_profiles/env_pipeline_steps.hpp"
#include "process/instance/agent_link.hpp"
#include "process/instance/exit_transition.hpp"
#include "process/instance/instance_links.hpp"
#include "process/manager/process_kind.hpp"
#include "process/manager/process_snapshot.hpp"
#include "process/pty/launch_spec.hpp"
#include "process/pty/pty_session.hpp"
#include "process/pty/pty_writer/pty_reply_channel.hpp"
#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/publication/terminal_history.hpp"
#include "shell_env/process_environment.hpp"

namespace plax {

class StartupIdentityCapture;

/// Lines of scroll-back and history an instance keeps.
inline constexpr uint64_t kInstanceHistoryLines = 10000;
inline constexpr uint16_t kInstanceDefaultColumns = 80;
inline constexpr uint16_t kInstanceDefaultRows = 24;
/// How long a command may run on after its Ctrl+C before it is forced to stop.
inline constexpr std::chrono::milliseconds kCtrlCGrace{3000};

/// A process's row and launch configuration, as the process manager reads them.
struct ProcessLaunchConfig {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string name;
  std::string project_name;
  ProcessKind kind = ProcessKind::Command;
  std::string command;
  std::optional<StructuredLaunch> structured_launch;
  std::string working_dir;
  EnvironmentMap environment;
  std::vector<PipelineStep> pipeline_steps;
  std::vector<std::string> restart_when_changed;
  bool auto_restart = false;
};

/// The lifecycle-delivery hand-off the start path leaves in the instance.
struct LifecycleDeliveryReservation {
  std::optional<uint64_t> reservation_id;
  /// The reservation registry's handles; opaque here.
  std::shared_ptr<void> registry_token;
  std::shared_ptr<void> reservation_token;
};

/// A Ctrl+C handed to the writer whose outcome the stop still waits for.
struct PendingCtrlCDelivery {
  PtyReplyReceiver receipt;
  PtyInstant deadline;
  std::shared_ptr<PtyWriter> writer;
};

/// A text slot shared with the threads of a run.
using SharedTextSlot = PoisonMutex<std::optional<std::string>>;

/// A flag shared with the threads of a run, read without the instance lock.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

/// The output collection of a run, as the instance sees it: ended when the run's session
/// is dropped, joined when the last holder lets go.
class RunOutputCollection {
 public:
  virtual ~RunOutputCollection() = default;
  virtual void end_output() = 0;
};

struct ProcessInstance {
  // Identity and launch configuration.
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string name;
  std::string project_name;
  ProcessKind kind = ProcessKind::Command;
  /// Logs show only its program label.
  std::string command;
  std::optional<StructuredLaunch> structured_launch;
  /// Empty means none.
  std::string working_dir;
  EnvironmentMap environment;
  std::vector<PipelineStep> pipeline_steps;
  std::vector<std::string> restart_when_changed;
  std::optional<std::string> resume_session_id;
  std::optional<AgentToolType> agent_tool_type;
  uint8_t notification_level = 0;
  uint16_t cols = kInstanceDefaultColumns;
  uint16_t rows = kInstanceDefaultRows;

  // The current run.
  ProcessStatus status = ProcessStatus::Stopped;
  uint64_t run_epoch = 1;
  uint64_t output_run_epoch = 1;
  std::shared_ptr<std::atomic<uint64_t>> output_generation;
  std::optional<PtySession> pty_session;
  std::shared_ptr<RunOutputCollection> output_collection;
  std::optional<uint32_t> pid;
  /// The child's identity captured at launch (pid and creation time), for exact stop and kill.
  std::optional<LaunchIdentity> launch_identity;
  std::optional<std::chrono::steady_clock::time_point> started_at;
  std::optional<int32_t> exit_code;
  bool is_adopted = false;
  /// The writer of the last ended run.
  std::shared_ptr<PtyWriterHandle> retained_writer;
  /// Wall-clock milliseconds of the last human input in this run; 0 = none.
  uint64_t last_human_input_millis = 0;
  /// Human inputs recorded over the instance's life; never reset.
  uint64_t human_input_count = 0;
  std::optional<float> cpu_percent;
  std::optional<uint64_t> memory_bytes;
  std::optional<uint32_t> active_subprocess_count;
  /// Saturating; 0 = no statistics sample in this run.
  uint64_t stats_revision = 0;
  std::optional<LifecycleDeliveryReservation> lifecycle_delivery_reservation;
  /// The key the run registered with the process activity registry; the touches of its
  /// output carry it. Absent: output touches nothing.
  std::optional<uint64_t> activity_generation;
  /// Looks for the session id in the run's first output; set by the start path for runs
  /// that need it, taken by the run's output collection.
  std::shared_ptr<StartupIdentityCapture> startup_identity_capture;

  // Stopping and exiting.
  std::optional<std::chrono::steady_clock::time_point> ctrl_c_grace_started_at;
  std::optional<PendingCtrlCDelivery> pending_ctrl_c_delivery;
  std::chrono::milliseconds ctrl_c_grace = kCtrlCGrace;
  uint64_t next_exit_transition_id = 1;
  std::optional<PendingExitTransition> pending_exit_transition;

  // Shared handles, cloned into the threads of a run.
  std::shared_ptr<ProcessOutputLock> output;
  std::shared_ptr<PoisonMutex<terminal::TerminalHistory>> history;
  /// Finalises the terminal's patch stream when a run ends; set by the run's output
  /// collection.
  std::shared_ptr<TerminalExitFinalizer> patch_stream;
  /// Kinds terminal and agent only: the agent state and session identity of the process.
  std::shared_ptr<AgentLink> agent;
  /// The agent tool type as a byte, 255 = unset; read by the output pump.
  std::shared_ptr<std::atomic<uint8_t>> agent_tool_type_cell;
  std::shared_ptr<SharedTextSlot> last_title;
  std::shared_ptr<SharedTextSlot> last_working_directory;
  SharedFlag auto_restart;
  SharedFlag terminal_notifications_enabled;
  SharedFlag osc_title_updates_enabled;
  SharedFlag dark_background;
  SharedFlag compatibility_wrappers_enabled;

  /// The writer input goes to now: the session's, else the one kept from the last run.
  std::shared_ptr<PtyWriterHandle> current_writer() const;
};

/// The instance lock; the process manager shares one per registered process.
using ProcessInstanceLock = PoisonMutex<ProcessInstance>;
using ProcessInstanceHandle = std::shared_ptr<ProcessInstanceLock>;

/// Display text of a poisoned instance lock.
inline constexpr std::string_view kProcessLockPoisoned = "Process lock poisoned";

/// The child environment of every run: the configured one without any spelling of the
/// three process variables, then those set for this process.
EnvironmentMap instance_environment(const EnvironmentMap& configured, int64_t process_id,
                                    int64_t project_id, ProcessKind kind);

/// A new instance: stopped, 80 x 24, run epoch 1, its output state and history created.
/// Spawns nothing.
ProcessInstance new_process_instance(ProcessLaunchConfig config);
ProcessInstanceHandle new_process_instance_handle(ProcessLaunchConfig config);

/// The start of a new run, with the instance lock held: retires the writer kept from the
/// last run, sets starting, clears the exit code, the last human input and a pending
/// Ctrl+C, empties the title and working-directory slots, starts the output of the new
/// run (the first run keeps output run epoch 1, each later one the next) and takes the
/// output counters again from the output state. An instance with an agent state starts
/// its analyzer and dispatcher afresh for the new output run.
void begin_instance_run(ProcessInstance& instance);

/// A spawn that succeeded: keeps the session and its pid, drops an unconsumed exit
/// transition and sets running.
void record_run_spawned(ProcessInstance& instance, PtySession session,
                        std::optional<LaunchIdentity> identity);

/// A spawn that failed: status failed, no session, pid, identity or start time.
void record_run_failed(ProcessInstance& instance);

/// Clears what belongs only to a run that has a child: session, pid, identity, start time.
void clear_run_child(ProcessInstance& instance);

}  // namespace plax
