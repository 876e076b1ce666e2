#pragma once

// A runtime event sink that keeps what it was given and can be told to refuse events.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "process/manager/runtime_events/runtime_event_sink.hpp"

namespace plax::test {

class RecordingSink final : public RuntimeEventSink {
 public:
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    if (failures_left_ > 0) {
      --failures_left_;
      return std::unexpected("window closed");
    }
    events_.emplace_back(std::string(event), payload.dump());
    return {};
  }

  /// The next `count` emissions fail.
  void fail_next(int count) {
    std::lock_guard lock(mutex_);
    failures_left_ = count;
  }

  /// (event name, payload as compact JSON) in emission order.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  int failures_left_ = 0;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace plax::test
