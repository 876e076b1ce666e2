#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "process/inspection/records/inspection_cancel.hpp"
#include "process/inspection/worker/inspection_reply.hpp"
#include "process/manager/process_snapshot.hpp"

namespace plax::inspection {

/// At most this many processes in one request.
inline constexpr size_t kMaxProcessesPerInspection = 512;

/// One request to the worker, owned by the worker once queued.
struct InspectionJob {
  InspectionReplySender reply;
  std::vector<ProcessSnapshot> processes;
  /// The caller's extra pids and the snapshots' pids: at least 1, ascending, no duplicates.
  std::vector<uint32_t> pids;
  std::chrono::steady_clock::time_point enqueued_at;
  /// A static label naming the requester, such as "ports/mcp".
  std::string_view caller;
  InspectionCancelToken cancel;
};

}  // namespace plax::inspection
