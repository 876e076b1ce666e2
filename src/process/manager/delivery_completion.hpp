#pragma once

// The one-shot hand-over of a delivery's result to whoever waits for it. The sending side
// travels with the pending delivery; when it is dropped unsent (a force-close removed the
// delivery) the waiter sees the delivery end without a result.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace plax {

/// What a finished delivery reports: a code (0, 1, 2 or 4) and its payload text.
struct DeliveryResult {
  int code = 0;
  std::string payload;
  friend bool operator==(const DeliveryResult&, const DeliveryResult&) = default;
};

class DeliveryCompletion {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::optional<DeliveryResult> result;
  };

 public:
  /// The waiting side.
  class Waiter {
   public:
    /// Blocks until the delivery ended; nothing when it ended without a result.
    std::optional<DeliveryResult> wait() const {
      std::unique_lock lock(shared_->mutex);
      shared_->ended.wait(lock, [&] { return shared_->done; });
      return shared_->result;
    }
    bool ended() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->done;
    }

   private:
    friend class DeliveryCompletion;
    explicit Waiter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  DeliveryCompletion() : shared_(std::make_shared<Shared>()) {}
  DeliveryCompletion(DeliveryCompletion&&) noexcept = default;
  DeliveryCompletion& operator=(DeliveryCompletion&& other) noexcept {
    if (this != &other) {
      finish(std::nullopt);
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  DeliveryCompletion(const DeliveryCompletion&) = delete;
  DeliveryCompletion& operator=(const DeliveryCompletion&) = delete;
  ~DeliveryCompletion() { finish(std::nullopt); }

  Waiter waiter() const { return Waiter(shared_); }
  /// Hands the result over; only the first of these (or the drop) counts.
  void complete(DeliveryResult result) { finish(std::move(result)); }

 private:
  void finish(std::optional<DeliveryResult> result) {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->done) return;
      shared_->done = true;
      shared_->result = std::move(result);
    }
    shared_->ended.notify_all();
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace plax
