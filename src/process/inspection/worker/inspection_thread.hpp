#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace plax::inspection {

/// The worker thread's name; Linux keeps at most 15 bytes of a thread name.
inline constexpr std::string_view kInspectionThreadName = "plax-inspection";
static_assert(kInspectionThreadName.size() <= 15);

/// Starts a thread for the worker routine and hands it to the caller, who joins it.
using InspectionThreadSpawner =
    std::function<std::expected<std::thread, std::string>(std::function<void()> routine)>;

/// Starts a thread named `kInspectionThreadName`; a failed start gives the system's text.
std::expected<std::thread, std::string> spawn_inspection_worker_thread(
    std::function<void()> routine);

}  // namespace plax::inspection
