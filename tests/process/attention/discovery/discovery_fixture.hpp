#pragma once

// Shared pieces of the discovery tests: a diagnostics slot whose records can be read back,
// the test process itself as the agent process, and a way to let a worker finish.

#include <unistd.h>

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "process/attention/discovery/provider_session_worker.hpp"
#include "process/attention/identity/process_identity.hpp"

namespace plax::attention::test {

struct DiagnosticsProbe {
  DiagnosticsHandle handle = new_diagnostics_handle();
  std::shared_ptr<DiagnosticsSlot> slot = std::make_shared<DiagnosticsSlot>(handle);

  ObservationServices services() const {
    ObservationServices services;
    services.diagnostics = slot;
    return services;
  }

  /// Every record sent so far, oldest first.
  std::vector<nlohmann::json> drain() {
    std::vector<nlohmann::json> records;
    while (auto message = handle.channel->try_receive()) {
      if (auto* text = std::get_if<std::string>(&*message)) {
        records.push_back(nlohmann::json::parse(*text));
      }
    }
    return records;
  }

  /// The "message" of every record.
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const auto& record : drain()) names.push_back(record["message"].get<std::string>());
    return names;
  }
};

/// The test process, which runs for as long as any test looks at it.
inline ProcessStartIdentity this_process() {
  const auto pid = static_cast<int32_t>(::getpid());
  return {pid, query_process_identity(pid)->creation_time};
}

inline int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// An RFC 3339 UTC text of milliseconds since the Unix epoch.
inline std::string rfc3339(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     ms % 1000);
}

/// Waits until the process's worker has ended and removed its entry; false after a generous
/// bound (a hung worker).
inline bool worker_ended(ProviderSessionWorkerRegistry& registry, int64_t process_id) {
  for (int round = 0; round < 2000; ++round) {
    if (!registered_provider_worker(registry, process_id)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline ProviderDiscoveryPlan plan_for(int64_t process_id, ProviderDiscoveryVariant variant,
                                      ProcessStartIdentity process = this_process()) {
  ProviderDiscoveryPlan plan;
  plan.process_id = process_id;
  plan.process = process;
  plan.launch_ms = now_ms();
  plan.launch.process_id = process_id;
  plan.provider_value = discovery_provider(variant);
  plan.launch.provider = plan.provider_value;
  plan.variant = std::move(variant);
  return plan;
}

}  // namespace plax::attention::test
