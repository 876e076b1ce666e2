#include "process/supervision/stats/process_stats_change.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace plax {
namespace {

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// A float written as the shortest decimal that reads back as the same float, so 10.4 goes
// out as 10.4 and not as the nearest double of the float's binary value.
nlohmann::ordered_json float_number(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  const auto written = std::to_chars(std::begin(text), std::end(text), value);
  return std::stod(std::string(text, written.ptr));
}

}  // namespace

bool process_stats_changed(const LastProcessStats& last, const ProcessTreeStats& fresh) {
  const bool cpu_changed = !last.cpu_percent || std::fabs(static_cast<double>(fresh.cpu_percent) -
                                                          static_cast<double>(*last.cpu_percent)) >=
                                                    static_cast<double>(kCpuChangeThreshold);
  const bool memory_changed =
      !last.memory_bytes ||
      distance(fresh.memory_bytes, *last.memory_bytes) >= kMemoryChangeThreshold;
  const bool count_changed = !last.active_subprocess_count ||
                             *last.active_subprocess_count != fresh.active_subprocess_count;
  return cpu_changed || memory_changed || count_changed;
}

uint64_t next_stats_revision(uint64_t revision) {
  return revision == std::numeric_limits<uint64_t>::max() ? revision : revision + 1;
}

std::optional<uint64_t> run_uptime_seconds(
    std::optional<std::chrono::steady_clock::time_point> started_at,
    std::chrono::steady_clock::time_point now) {
  if (!started_at) return std::nullopt;
  if (now <= *started_at) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - *started_at).count());
}

void write_process_stats_updated(nlohmann::ordered_json& payload,
                                 std::span<const ProcessStatsDelta> updates) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ProcessStatsDelta& delta : updates) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["processId"] = delta.process_id;
    item["projectId"] = delta.project_id;
    item["runEpoch"] = delta.run_epoch;
    item["pid"] = static_cast<int32_t>(delta.pid);
    item["statsRevision"] = delta.stats_revision;
    item["cpuPercent"] = float_number(delta.cpu_percent);
    item["memoryBytes"] = delta.memory_bytes;
    item["activeSubprocessCount"] = delta.active_subprocess_count;
    item["uptimeSeconds"] =
        delta.uptime_seconds ? nlohmann::ordered_json(*delta.uptime_seconds) : nullptr;
    list.push_back(std::move(item));
  }
  payload = nlohmann::ordered_json::object();
  payload["updates"] = std::move(list);
}

}  // namespace plax
