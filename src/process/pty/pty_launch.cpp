#include "process/pty/pty_launch.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

#include "common/log.hpp"
#include "execution_profiles/shell_command.hpp"
#include "platform/child_process.hpp"
#include "process/pty/child_environment.hpp"
#include "process/pty/launch_command.hpp"
#include "process/pty/launch_pipeline.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

bool is_folder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

/// The folder the child starts in; absent keeps this program's own.
std::optional<std::string> child_working_dir(const PtyLaunchRequest& request,
                                             const EnvironmentMap& child_env) {
  if (const auto* plan = std::get_if<StructuredLaunch>(&request.spec)) {
    if (plan->working_dir) return strip_verbatim_prefix(*plan->working_dir);
    auto home = child_env.find("HOME");
    if (home != child_env.end() && is_folder(home->second)) return home->second;
    return std::nullopt;
  }
  return strip_verbatim_prefix(request.working_dir);
}

std::string search_path_of(const std::vector<std::string>& envp) {
  for (const auto& entry : envp) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return platform::default_search_path();
}

void start_writer_owner(const PtyLaunchRequest& request, PtyWriterHandle& handle, int master_fd) {
  const auto process_id = static_cast<uint64_t>(request.process_id);
  if (!may_start_pty_writer_owner(process_id)) {
    handle.writer->mark_unhealthy(false);
    return;
  }
  std::string failure;
  if (auto input = platform::duplicate_fd(master_fd); !input) {
    failure = input.error().message;
  } else if (auto owner = PtyWriterOwnerThread::start(handle.writer, std::move(*input)); !owner) {
    failure = owner.error();
  } else {
    handle.owner = std::move(*owner);
    return;
  }
  log_line(
      fmt::format("Process {}", request.process_id),
      fmt::format("Failed to start PTY writer owner for run {}: {}", request.run_epoch, failure));
  handle.writer->mark_unhealthy(false);
}

}  // namespace

std::expected<PtySession, std::string> spawn_pty_child(const PtyLaunchRequest& request) {
  auto runtime = load_pty_runtime();
  if (!runtime) return std::unexpected(runtime.error());

  auto pair = platform::open_pseudo_terminal({request.columns, request.rows});
  if (!pair) return std::unexpected(pair.error().message);

  const EnvironmentMap own = own_environment();
  const EnvironmentMap child_env =
      assemble_child_environment({request.env, request.working_dir, request.columns, request.rows,
                                  request.dark_background, request.pipeline, request.spec, own});

  PipelineWrappers wrappers = pipeline_wrappers(request.pipeline, child_env);
  const bool terminal_shell = std::holds_alternative<TerminalShellLaunch>(request.spec);
  for (const auto& warning : wrappers.warnings) {
    log_line("PTY", fmt::format("Warning: {}", warning));
    if (terminal_shell) {
      log_line("PTY", fmt::format("Pipeline warning before terminal shell launch: {}", warning));
    }
  }

  auto command = build_launch_command(request.spec, execution_shell(request.env), wrappers.prefix);
  if (!command) return std::unexpected(command.error());

  platform::PtyChildSpec spec;
  spec.envp = child_environment_block(own, child_env);
  spec.working_dir = child_working_dir(request, child_env);
  spec.working_dir_fd = request.working_dir_fd;
  spec.argv.push_back(command->program);
  spec.argv.insert(spec.argv.end(), command->args.begin(), command->args.end());
  const std::string command_line = join_posix_words(command->program, command->args);
  auto launch_error = [&](const IoError& error) {
    return std::unexpected(fmt::format("failed to spawn {} in {}: {}", command_line,
                                       spec.working_dir.value_or("the current folder"),
                                       error.message));
  };
  // A bare name is looked up on the child's PATH, never in the current folder.
  if (command->program.find('/') == std::string::npos) {
    auto found = platform::search_path_for_program(command->program, search_path_of(spec.envp));
    if (!found) return launch_error(IoError::from_errno(ENOENT, command->program));
    spec.program_path = *found;
  } else {
    spec.program_path = command->program;
  }

  auto writer = PtyWriter::create(static_cast<uint64_t>(request.process_id), request.run_epoch);
  if (!writer) return std::unexpected(writer.error().message);

  auto child = platform::launch_pty_child(pair->slave.get(), spec);
  pair->slave.reset();
  if (!child) return launch_error(child.error().error);

  // From here on the child runs: a failure below drops it, which kills and reaps it.
  auto reader = platform::duplicate_fd(pair->master.get());
  if (!reader) return std::unexpected(reader.error().message);
  auto handle = std::make_shared<PtyWriterHandle>();
  handle->writer = std::move(*writer);
  start_writer_owner(request, *handle, pair->master.get());

  return PtySession{std::move(*child),
                    std::make_shared<PtyMaster>(std::move(pair->master), std::move(*runtime)),
                    std::move(handle), std::move(*reader)};
}

}  // namespace plax
