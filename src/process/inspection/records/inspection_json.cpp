#include "process/inspection/records/inspection_json.hpp"

#include <string>

namespace plax::inspection {
namespace {

nlohmann::ordered_json ports_to_json(const std::vector<ListeningPort>& ports) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& port : ports) list.push_back(listening_port_to_json(port));
  return list;
}

nlohmann::ordered_json metadata_to_json(const InspectionMetadata& metadata) {
  nlohmann::ordered_json json;
  json["ageMs"] = metadata.age_ms;
  json["source"] = metadata.source;
  json["generation"] = metadata.generation;
  json["error"] = metadata.error ? nlohmann::ordered_json(*metadata.error) : nullptr;
  json["subprocesses"] = metadata.subprocesses;
  json["osTimeMs"] = metadata.os_time_ms;
  json["inspectedPids"] = metadata.inspected_pids;
  json["queueWaitMs"] = metadata.queue_wait_ms;
  json["retainedBytesScanned"] = metadata.retained_bytes_scanned;
  return json;
}

}  // namespace

nlohmann::ordered_json listening_port_to_json(const ListeningPort& port) {
  nlohmann::ordered_json json;
  json["url"] = port.url;
  json["display"] = port.display;
  json["protocol"] = port.protocol;
  json["isPublic"] = port.is_public;
  return json;
}

nlohmann::ordered_json process_inspection_to_json(const ProcessInspection& inspection,
                                                  bool with_by_pid) {
  nlohmann::ordered_json json;
  json["processId"] = inspection.process_id;
  json["runEpoch"] = inspection.run_epoch ? nlohmann::ordered_json(*inspection.run_epoch) : nullptr;
  json["ports"] = ports_to_json(inspection.ports);
  json["metadata"] = metadata_to_json(inspection.metadata);
  if (with_by_pid) {
    auto by_pid = nlohmann::ordered_json::object();
    for (const auto& [pid, ports] : inspection.by_pid)
      by_pid[std::to_string(pid)] = ports_to_json(ports);
    json["byPid"] = std::move(by_pid);
  }
  return json;
}

}  // namespace plax::inspection
