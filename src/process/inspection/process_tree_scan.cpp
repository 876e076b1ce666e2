#include "process/inspection/process_tree_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "common/log.hpp"
#include "common/unicode_text.hpp"
#include "process/inspection/records/inspection_cancel.hpp"
#include "process/ports/os_listing_stats.hpp"

namespace plax::inspection {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kFreshWithPorts = 2000ms;
constexpr auto kFreshOtherwise = 250ms;

struct QueuedTarget {
  InspectionTarget target;
  PortScanItem item;
  TreeFingerprint fingerprint;
  std::optional<uint64_t> root_start_time;
};

ProcessInspection empty_answer(int64_t process_id, std::optional<uint64_t> run_epoch,
                               std::string source) {
  ProcessInspection answer;
  answer.process_id = process_id;
  answer.run_epoch = run_epoch;
  answer.metadata.source = std::move(source);
  return answer;
}

PortScanItem scan_item(const InspectionTarget& target, const TreeMap& trees) {
  PortScanItem item{.pids = {}, .pgid = std::nullopt, .process_id = target.process_id};
  if (target.pid) {
    const auto root = static_cast<int32_t>(*target.pid);
    auto tree = trees.find(root);
    item.pids = tree != trees.end() ? tree->second : std::vector<int32_t>{root};
  } else {
    item.pgid = target.pgid;
  }
  return item;
}

TreeFingerprint fingerprint_of(const PortScanItem& item, const StartTimeMap& start_times) {
  TreeFingerprint fingerprint;
  for (int32_t pid : item.pids) {
    if (auto found = start_times.find(pid); found != start_times.end()) {
      fingerprint.emplace_back(pid, found->second);
    }
  }
  return fingerprint;
}

/// Same managed process in the same run, as far as the cached entry recorded it.
bool same_process(const InspectionTarget& cached, const InspectionTarget& target) {
  return cached.pid == target.pid && cached.pgid == target.pgid && cached.status == target.status &&
         cached.run_epoch == target.run_epoch;
}

Clock::duration age_at(Clock::time_point now, Clock::time_point stored_at) {
  return now > stored_at ? now - stored_at : Clock::duration::zero();
}

uint64_t whole_ms(Clock::duration duration) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

bool is_fresh(const InspectionCacheEntry& entry, const InspectionTarget& target,
              const TreeFingerprint& fingerprint, std::span<const uint32_t> job_pids,
              Clock::duration age) {
  if (entry.stale || !same_process(entry.target, target)) return false;
  if (entry.fingerprint != fingerprint) return false;
  if (!std::ranges::equal(entry.job_pids, job_pids)) return false;
  const bool useful = !entry.result.ports.empty() && !entry.result.metadata.error;
  return age < (useful ? Clock::duration(kFreshWithPorts) : Clock::duration(kFreshOtherwise));
}

void store(InspectionCache& cache, InspectionCacheEntry entry) {
  const int64_t id = entry.target.process_id;
  if (cache.entries.size() >= kInspectionCacheCapacity && !cache.entries.contains(id)) {
    auto oldest = cache.entries.end();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (oldest == cache.entries.end() || it->second.stored_at < oldest->second.stored_at) {
        oldest = it;
      }
    }
    if (oldest != cache.entries.end()) cache.entries.erase(oldest);
  }
  cache.entries.insert_or_assign(id, std::move(entry));
}

void append_escaped(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
  } else {
    text::append_utf8(out, c);
  }
}

}  // namespace

std::string debug_optional_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (size_t pos = 0; pos < value->size();) {
    auto decoded = text::decode_utf8_at(*value, pos);
    append_escaped(out, decoded.code_point);
    pos += decoded.length;
  }
  out += "\")";
  return out;
}

std::vector<ProcessInspection> scan_process_tree(InspectionCache& cache,
                                                 std::span<const ProcessSnapshot> snapshots,
                                                 std::span<const uint32_t> job_pids,
                                                 const TreeMap& trees,
                                                 const StartTimeMap& start_times,
                                                 const ScanEnvironment& environment) {
  const auto targets = build_inspection_targets(snapshots);
  const auto scan_start = environment.now();
  std::vector<ProcessInspection> answers;
  std::vector<QueuedTarget> queued;

  for (const auto& target : targets) {
    std::optional<uint64_t> root_start_time;
    if (target.pid) {
      auto found = start_times.find(static_cast<int32_t>(*target.pid));
      if (found == start_times.end()) {
        answers.push_back(empty_answer(target.process_id, target.run_epoch, "process-unavailable"));
        continue;
      }
      root_start_time = found->second;
    }
    auto item = scan_item(target, trees);
    auto fingerprint = fingerprint_of(item, start_times);

    auto cached = cache.entries.find(target.process_id);
    if (target.pid && cached != cache.entries.end()) {
      const auto& entry = cached->second;
      // The pid this run was seen with now belongs to a process started at another time.
      if (entry.target.pid == target.pid && entry.target.run_epoch == target.run_epoch &&
          entry.root_start_time && entry.root_start_time != root_start_time) {
        answers.push_back(
            empty_answer(target.process_id, target.run_epoch, "pid-reused-or-exited"));
        continue;
      }
    }
    if (cached != cache.entries.end()) {
      const auto age = age_at(scan_start, cached->second.stored_at);
      if (is_fresh(cached->second, target, fingerprint, job_pids, age)) {
        ProcessInspection answer = cached->second.result;
        answer.metadata.source = "cache";
        answer.metadata.age_ms = whole_ms(age);
        answer.metadata.subprocesses = 0;
        answer.metadata.os_time_ms = 0;
        answer.metadata.inspected_pids = 0;
        answer.metadata.queue_wait_ms = 0;
        answer.metadata.retained_bytes_scanned = 0;
        answers.push_back(std::move(answer));
        continue;
      }
    }
    queued.push_back({target, std::move(item), std::move(fingerprint), root_start_time});
  }

  if (!queued.empty()) {
    std::vector<PortScanItem> listed;
    uint64_t inspected_pids = 0;
    for (const auto& entry : queued) {
      if (!process_status_is_live(entry.target.status)) continue;
      listed.push_back(entry.item);
      inspected_pids += entry.item.pids.size();
    }
    ports::PortsByPid by_pid;
    auto by_item = environment.list_ports(listed, by_pid);
    const auto stats = ports::take_os_listing_stats();
    if (current_inspection_cancel_token().cancelled()) return {};
    const auto stored_at = environment.now();

    for (auto& entry : queued) {
      ProcessInspection answer =
          empty_answer(entry.target.process_id, entry.target.run_epoch, "os");
      if (auto found = by_item.find(entry.target.process_id); found != by_item.end()) {
        answer.ports = std::move(found->second);
        by_item.erase(found);
      }
      for (int32_t pid : entry.item.pids) {
        if (auto found = by_pid.find(pid); found != by_pid.end()) {
          answer.by_pid[pid] = found->second;
        }
      }
      auto cached = cache.entries.find(entry.target.process_id);
      // Unchanged ports keep their generation, so views can tell that nothing moved.
      if (cached != cache.entries.end() && same_process(cached->second.target, entry.target) &&
          cached->second.fingerprint == entry.fingerprint &&
          cached->second.result.ports == answer.ports) {
        answer.metadata.generation = cached->second.result.metadata.generation;
      } else {
        answer.metadata.generation = ++cache.generation_counter;
      }
      answer.metadata.error = stats.last_error;
      answer.metadata.subprocesses = stats.subprocesses;
      answer.metadata.os_time_ms = stats.os_time_ms;
      answer.metadata.inspected_pids = inspected_pids;

      store(cache, InspectionCacheEntry{.target = entry.target,
                                        .root_start_time = entry.root_start_time,
                                        .result = answer,
                                        .fingerprint = std::move(entry.fingerprint),
                                        .job_pids = {job_pids.begin(), job_pids.end()},
                                        .stored_at = stored_at,
                                        .stale = false});
      answers.push_back(std::move(answer));
    }
    if (port_inspection_metrics_enabled()) {
      log_raw_line(
          fmt::format("process_inspection scan subprocesses={} os_ms={} inspected_pids={} error={}",
                      stats.subprocesses, stats.os_time_ms, inspected_pids,
                      debug_optional_text(stats.last_error)));
    }
  }

  std::unordered_set<int64_t> answered;
  for (const auto& answer : answers) answered.insert(answer.process_id);
  for (const auto& snapshot : snapshots) {
    if (!answered.insert(snapshot.id).second) continue;
    answers.push_back(empty_answer(snapshot.id, snapshot.run_epoch, "inactive"));
    cache.entries.erase(snapshot.id);
  }
  return answers;
}

}  // namespace plax::inspection
