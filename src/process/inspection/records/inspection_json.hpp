#pragma once

#include <nlohmann/json.hpp>

#include "process/inspection/records/inspection_records.hpp"

namespace plax::inspection {

/// A listening port as the front end reads it: url, display, protocol, isPublic.
nlohmann::ordered_json listening_port_to_json(const ListeningPort& port);

/// An inspection answer in the front end's field order: processId, runEpoch, ports, metadata
/// and, unless `with_by_pid` is false, byPid (keyed by the pid in decimal).
nlohmann::ordered_json process_inspection_to_json(const ProcessInspection& inspection,
                                                  bool with_by_pid = true);

}  // namespace plax::inspection
