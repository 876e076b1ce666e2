#include "ops/disposal/dispose_or_delete.hpp"

#include <string>
#include <vector>

#include "ops/deletion/ordinary_deletion_intent.hpp"
#include "ops/deletion/ordinary_deletion_op.hpp"
#include "ops/disposal/process_disposal.hpp"

namespace plax {
namespace {

std::expected<void, ProcessOperationError> dispose_only(ProcessRemovalRuntime& runtime,
                                                        int64_t process_id, bool standalone) {
  auto admission = runtime.admit_process_close(process_id);
  if (!admission) {
    return std::unexpected(ProcessOperationError::operation_message(admission.error()));
  }
  return dispose_process_coordination(runtime, process_id, standalone, **admission);
}

}  // namespace

std::expected<void, ProcessOperationError> dispose_or_delete_process(ProcessRemovalRuntime& runtime,
                                                                     int64_t process_id,
                                                                     bool allow_deletion) {
  if (!allow_deletion) return dispose_only(runtime, process_id, false);

  auto kind = with_process_database(
      runtime.process_database(),
      [&](sqlite::Connection& connection) -> DbResult<std::optional<std::string>> {
        auto read = connection.query_optional<std::string>(
            "SELECT kind FROM processes WHERE id = ?1", process_id);
        if (!read) return std::unexpected(read.error());
        return *read;
      });
  if (!kind)
    return std::unexpected(ProcessOperationError::operation_failed(kind.error().display()));
  auto intent = fetch_ordinary_deletion_intent(runtime.process_database(), process_id);
  if (!intent) {
    return std::unexpected(ProcessOperationError::operation_failed(intent.error().display()));
  }
  const bool agent = *kind && (**kind == "agent" || **kind == "universal_agent");
  if (!*intent && (!*kind || agent)) return dispose_only(runtime, process_id, true);

  auto admitted = delete_process_op(runtime, process_id, false);
  if (!admitted) return std::unexpected(admitted.error());
  std::vector<MutationEffect> effects;
  auto done = run_ordinary_deletion_steps(runtime, std::move(*admitted), effects);
  if (!done) return std::unexpected(done.error());
  for (const MutationEffect& effect : effects) runtime.emit_mutation_effect(effect);
  return {};
}

std::expected<void, ProcessOperationError> dispose_closed_process(ProcessRemovalRuntime& runtime,
                                                                  int64_t process_id) {
  auto disposed = dispose_or_delete_process(runtime, process_id, false);
  if (disposed) runtime.clear_process_attention(process_id);
  return disposed;
}

}  // namespace plax
