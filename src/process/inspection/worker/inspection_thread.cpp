#include "process/inspection/worker/inspection_thread.hpp"

#include <pthread.h>

#include <string>
#include <system_error>

namespace plax::inspection {

std::expected<std::thread, std::string> spawn_inspection_worker_thread(
    std::function<void()> routine) {
  try {
    return std::thread([routine = std::move(routine)] {
      pthread_setname_np(pthread_self(), std::string(kInspectionThreadName).c_str());
      routine();
    });
  } catch (const std::system_error& error) {
    // The thread library reports a refused thread this way; it goes no further than here.
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace plax::inspection
