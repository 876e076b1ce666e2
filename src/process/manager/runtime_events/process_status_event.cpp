#include "process/manager/runtime_events/process_status_event.hpp"

namespace plax {
namespace {

nlohmann::ordered_json session_change_json(const SessionIdChange& change) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  switch (change.kind) {
    case SessionIdChange::Kind::Preserve:
      out["kind"] = "preserve";
      break;
    case SessionIdChange::Kind::Clear:
      out["kind"] = "clear";
      break;
    case SessionIdChange::Kind::Set:
      out["kind"] = "set";
      out["sessionId"] = change.session_id;
      break;
  }
  return out;
}

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void write_plain_keys(nlohmann::ordered_json& out, const ProcessStatusChanged& event) {
  out["processId"] = event.process_id;
  out["projectId"] = event.project_id;
  out["status"] = process_status_wire_name(event.status);
  out["exitCode"] = optional_json(event.exit_code);
  out["crashed"] = event.crashed;
  out["sessionIdChange"] = session_change_json(event.session_id_change);
  out["attentionEntryRevision"] = optional_json(event.attention_entry_revision);
}

}  // namespace

void write_process_status_changed(nlohmann::ordered_json& out, const ProcessStatusChanged& event) {
  write_plain_keys(out, event);
  if (event.delivery) {
    out["deliveryId"] = event.delivery->delivery_id;
    out["deliveryRootId"] = event.delivery->delivery_root_id;
  }
}

std::expected<void, RuntimeEventError> emit_process_status_changed(
    RuntimeEventSink& sink, const ProcessStatusChanged& event) {
  auto payload = write_runtime_event_payload(
      kProcessStatusChangedEvent,
      [&](nlohmann::ordered_json& out) { write_plain_keys(out, event); });
  if (!payload) return std::unexpected(std::move(payload.error()));
  return emit_runtime_event(sink, kProcessStatusChangedEvent, *payload);
}

bool deliver_process_status_changed_once(RuntimeEventLedger& ledger,
                                         const RuntimeEventSinkBinding& binding,
                                         std::string_view delivery_id, std::string_view root_id,
                                         const ProcessStatusChanged& event) {
  return deliver_runtime_event_once(
      ledger, binding, kProcessStatusChangedEvent, delivery_id, root_id,
      [&](nlohmann::ordered_json& out) { write_process_status_changed(out, event); });
}

}  // namespace plax
