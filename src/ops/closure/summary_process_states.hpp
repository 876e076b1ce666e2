#pragma once

// The summary scheduler's per-process table as the closing of a process sees it: a
// closed process is marked so that no further summary of it is scheduled, and the
// sweeper is woken to notice.

#include <cstdint>
#include <map>

#include "common/change_counter.hpp"
#include "common/poison_mutex.hpp"

namespace plax {

enum class SummaryProcessState : uint8_t { Idle, Scheduled, Running, Closed };

struct SummaryScheduler {
  PoisonMutex<std::map<int64_t, SummaryProcessState>> processes;
  /// Wakes the summary sweeper.
  ChangeCounter sweeper_wake;
};

}  // namespace plax
