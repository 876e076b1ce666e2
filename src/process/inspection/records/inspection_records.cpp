#include "process/inspection/records/inspection_records.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace plax::inspection {

std::vector<InspectionTarget> build_inspection_targets(std::span<const ProcessSnapshot> snapshots) {
  std::vector<InspectionTarget> targets;
  targets.reserve(snapshots.size());
  for (const auto& snapshot : snapshots) {
    InspectionTarget target{.run_epoch = snapshot.run_epoch,
                            .pid = std::nullopt,
                            .pgid = std::nullopt,
                            .process_id = snapshot.id,
                            .status = snapshot.status};
    if (snapshot.pid.value_or(0) > 0) target.pid = snapshot.pid;
    if (snapshot.pgid.value_or(0) > 0) target.pgid = snapshot.pgid;
    if (!target.pid && !target.pgid) continue;
    targets.push_back(target);
  }
  std::ranges::stable_sort(targets, {}, &InspectionTarget::process_id);
  return targets;
}

bool port_inspection_metrics_switch(const char* value) {
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool port_inspection_metrics_enabled() {
  static const bool enabled =
      port_inspection_metrics_switch(std::getenv("PLAX_PORT_INSPECTION_METRICS"));
  return enabled;
}

}  // namespace plax::inspection
