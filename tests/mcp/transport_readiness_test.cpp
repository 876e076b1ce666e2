#include "mcp/transport_readiness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace plax::mcp {
namespace {

class SocketListener : public TransportListener {
 public:
  std::string_view endpoint() const override { return "/run/plax-mcp-test.sock"; }
};

class FlagTask : public TransportListenerTask {
 public:
  explicit FlagTask(std::shared_ptr<std::atomic<bool>> finished) : finished_(std::move(finished)) {}
  bool is_finished() const override { return finished_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> finished_;
};

class TransportReadiness : public ::testing::Test {
 protected:
  TransportReadiness() : transport_(shutdown_) {
    transport_.with_state([this](McpTransportState& state) {
      state.generation = 3;
      state.ready = true;
      state.listener = std::make_unique<SocketListener>();
      state.listener_task = std::make_unique<FlagTask>(task_finished_);
      state.app_data_dir = "/srv/plax";
    });
  }

  bool shutdown_observed() {
    return transport_.with_state([](McpTransportState& state) { return state.shutdown_observed; });
  }

  std::shared_ptr<std::atomic<bool>> shutdown_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> task_finished_ = std::make_shared<std::atomic<bool>>(false);
  McpTransportShared transport_;
};

TEST_F(TransportReadiness, OnlyTheCurrentServingGenerationIsReady) {
  EXPECT_TRUE(mcp_transport_ready(transport_, 3));
  EXPECT_FALSE(mcp_transport_ready(transport_, 2));
  EXPECT_FALSE(mcp_transport_ready(transport_, 4));
  EXPECT_FALSE(shutdown_observed());
}

TEST_F(TransportReadiness, EachMissingConditionAnswersNo) {
  const std::vector<std::function<void(McpTransportState&)>> breakers = {
      [](McpTransportState& s) { s.ready = false; },
      [](McpTransportState& s) { s.failed = true; },
      [](McpTransportState& s) { s.listener.reset(); },
      [](McpTransportState& s) { s.listener_task.reset(); },
      [](McpTransportState& s) { s.app_data_dir.reset(); },
  };
  for (size_t i = 0; i < breakers.size(); ++i) {
    McpTransportShared transport(shutdown_);
    transport.with_state([&](McpTransportState& state) {
      state.generation = 1;
      state.ready = true;
      state.listener = std::make_unique<SocketListener>();
      state.listener_task = std::make_unique<FlagTask>(task_finished_);
      state.app_data_dir = "/srv/plax";
    });
    ASSERT_TRUE(mcp_transport_ready(transport, 1));
    transport.with_state(breakers[i]);
    EXPECT_FALSE(mcp_transport_ready(transport, 1)) << "condition " << i;
  }
}

TEST_F(TransportReadiness, FinishedListenerTaskIsNotReady) {
  *task_finished_ = true;
  EXPECT_FALSE(mcp_transport_ready(transport_, 3));
  EXPECT_TRUE(transport_.with_state([](McpTransportState& state) { return state.ready; }));
}

TEST_F(TransportReadiness, ShutdownIsObservedAndAnswersNo) {
  *shutdown_ = true;
  EXPECT_FALSE(mcp_transport_ready(transport_, 3));
  EXPECT_TRUE(shutdown_observed());
}

}  // namespace
}  // namespace plax::mcp
