#include "todo_db/timer_metadata.hpp"

#include <expected>

#include "common/log.hpp"

namespace plax::agent_channels {

namespace {

using Json = nlohmann::ordered_json;

std::expected<int64_t, std::string> read_i64(const Json& value, std::string_view field) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  return std::unexpected(
      fmt::format("{}: expected a signed 64-bit integer, found {}", field, value.dump()));
}

std::expected<std::vector<int64_t>, std::string> read_ids(const Json& value,
                                                          std::string_view field) {
  if (!value.is_array()) return std::unexpected(fmt::format("{}: expected an array", field));
  std::vector<int64_t> ids;
  for (const Json& item : value) {
    auto id = read_i64(item, field);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

std::expected<std::vector<std::string>, std::string> read_names(const Json& value,
                                                                std::string_view field) {
  if (!value.is_array()) return std::unexpected(fmt::format("{}: expected an array", field));
  std::vector<std::string> names;
  for (const Json& item : value) {
    if (!item.is_string()) return std::unexpected(fmt::format("{}: expected strings", field));
    names.push_back(item.get<std::string>());
  }
  return names;
}

std::expected<IdleTriggerMetadata, std::string> read_idle_trigger(const Json& value) {
  static constexpr std::string_view kFields[] = {"mode",
                                                 "processIds",
                                                 "processNames",
                                                 "maxWaitMs",
                                                 "alreadyIdleProcessIds",
                                                 "alreadyIdleProcessNames"};
  std::vector<const Json*> fields(6, nullptr);
  if (value.is_object()) {
    for (size_t i = 0; i < 6; ++i) {
      auto found = value.find(std::string(kFields[i]));
      if (found != value.end()) fields[i] = &*found;
    }
  } else if (value.is_array()) {
    if (value.size() < 4 || value.size() > 6) {
      return std::unexpected(fmt::format("expected 4 to 6 values, found {}", value.size()));
    }
    for (size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return std::unexpected("expected an object or an array");
  }
  for (size_t i = 0; i < 4; ++i) {
    if (fields[i] == nullptr) return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
  }

  IdleTriggerMetadata record;
  const Json& mode = *fields[0];
  if (mode == "any") {
    record.mode = IdleTriggerMode::Any;
  } else if (mode == "all") {
    record.mode = IdleTriggerMode::All;
  } else {
    return std::unexpected(fmt::format("mode: unknown variant {}", mode.dump()));
  }
  auto ids = read_ids(*fields[1], kFields[1]);
  if (!ids) return std::unexpected(ids.error());
  record.process_ids = std::move(*ids);
  auto names = read_names(*fields[2], kFields[2]);
  if (!names) return std::unexpected(names.error());
  record.process_names = std::move(*names);
  if (!fields[3]->is_number_unsigned()) {
    return std::unexpected("maxWaitMs: expected an unsigned 64-bit integer");
  }
  record.max_wait_ms = fields[3]->get<uint64_t>();
  if (fields[4] != nullptr) {
    auto idle_ids = read_ids(*fields[4], kFields[4]);
    if (!idle_ids) return std::unexpected(idle_ids.error());
    record.already_idle_process_ids = std::move(*idle_ids);
  }
  if (fields[5] != nullptr) {
    auto idle_names = read_names(*fields[5], kFields[5]);
    if (!idle_names) return std::unexpected(idle_names.error());
    record.already_idle_process_names = std::move(*idle_names);
  }
  return record;
}

}  // namespace

std::optional<int64_t> delivery_target_process_id(int64_t timer_id, const Json& metadata) {
  auto value = metadata.find(std::string(kDeliveryTargetKey));
  if (value == metadata.end()) return std::nullopt;
  auto target = read_i64(*value, kDeliveryTargetKey);
  if (!target) {
    log_info("Agent Channels", "Ignoring invalid timer delivery target metadata for timer {}: {}",
             timer_id, target.error());
    return std::nullopt;
  }
  return *target;
}

std::optional<IdleTriggerMetadata> parse_idle_trigger_metadata(int64_t timer_id,
                                                               const Json& metadata) {
  auto value = metadata.find(std::string(kIdleTriggerKey));
  if (value == metadata.end()) return std::nullopt;
  auto record = read_idle_trigger(*value);
  if (!record) {
    log_info("Agent Channels", "Ignoring timer {} with invalid idle trigger metadata: {}", timer_id,
             record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

}  // namespace plax::agent_channels
