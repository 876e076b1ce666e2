#include "ops/process_ops/rename_process_op.hpp"

#include <vector>

#include "common/unicode_text.hpp"
#include "db/process_creation.hpp"
#include "db/process_rows.hpp"
#include "db/process_updates.hpp"
#include "ops/mutation_effects/mutation_effect.hpp"

namespace plax {
namespace {

using RenameResult = std::expected<ProcessRenameResult, ProcessOperationError>;

/// Sends the queued effects however the rename ends.
class QueuedEffects {
 public:
  explicit QueuedEffects(EventEmitter* events) : events_(events) {}
  QueuedEffects(const QueuedEffects&) = delete;
  QueuedEffects& operator=(const QueuedEffects&) = delete;
  ~QueuedEffects() {
    for (const MutationEffect& effect : effects_) emit_mutation_effect(effect, events_);
  }

  void project_reloaded(int64_t project_id) {
    push_mutation_effect(effects_,
                         ProjectConfigChanged{project_id, ProjectConfigChangedReason::Reloaded});
  }

 private:
  EventEmitter* events_;
  std::vector<MutationEffect> effects_;
};

ProcessOperationError failed(const ProcessDatabaseError& error) {
  return ProcessOperationError::operation_failed(error.display());
}

}  // namespace

RenameResult rename_process_op(const ProcessOperationContext& context,
                               const ProcessRenameHosts& hosts,
                               const ProcessRenameRequest& request) {
  QueuedEffects effects(context.events);
  auto row = get_process_row(context.database, request.process_id);
  if (!row) return std::unexpected(failed(row.error()));
  if (!*row) return std::unexpected(ProcessOperationError::process_no_longer_exists());
  const ProcessRow& process = **row;
  if (process.project_id != request.project_id) {
    return std::unexpected(ProcessOperationError::process_out_of_scope(request.process_id));
  }
  const std::string name(text::trim_white_space(request.name));
  if (name.empty()) return std::unexpected(ProcessOperationError::empty_process_name());

  auto holder = find_process_by_name(context.database, process.project_id, name);
  if (!holder) return std::unexpected(failed(holder.error()));
  if (*holder && (*holder)->id != process.id) {
    return std::unexpected(ProcessOperationError::duplicate_process_name(name));
  }

  ProcessRenameResult result{process.id, process.project_id, process.name, name, false};
  if (name != process.name) {
    auto renamed = rename_process_row(context.database, process.id, name);
    if (!renamed) {
      if (cross_kind_collision_of(renamed.error())) {
        return std::unexpected(ProcessOperationError::duplicate_process_name(name));
      }
      return std::unexpected(failed(renamed.error()));
    }
    if (!*renamed) return std::unexpected(ProcessOperationError::process_no_longer_exists());
    effects.project_reloaded(process.project_id);
    if (hosts.rename_running_instance) hosts.rename_running_instance(process.id, name);
    if (process.in_yml) {
      auto rewritten = hosts.rename_in_project_yml
                           ? hosts.rename_in_project_yml(process.project_id, process.name, name)
                           : std::expected<void, std::string>(std::unexpected(std::string(
                                 "This host cannot rewrite plax.yml; rename the entry there")));
      if (!rewritten) {
        return std::unexpected(ProcessOperationError::operation_failed(rewritten.error()));
      }
    }
    result.changed = true;
    return result;
  }

  if (process.display_name != name) {
    auto updated = update_process_display_name(context.database, process.id, name);
    if (!updated) return std::unexpected(failed(updated.error()));
    if (!*updated) return std::unexpected(ProcessOperationError::process_no_longer_exists());
    effects.project_reloaded(process.project_id);
  }
  return result;
}

}  // namespace plax
