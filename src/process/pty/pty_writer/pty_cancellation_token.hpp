#pragma once

// A cancellation flag shared by the submitter of an automated write and the writer.

#include <atomic>
#include <memory>

namespace plax {

class PtyCancellationToken {
 public:
  /// `deadline_miss_is_fatal`: whether a missed deadline in the queue makes the writer
  /// unhealthy. A token with a parent is also cancelled through it until detached.
  static std::shared_ptr<PtyCancellationToken> make(
      bool deadline_miss_is_fatal, std::shared_ptr<const PtyCancellationToken> parent = nullptr) {
    return std::shared_ptr<PtyCancellationToken>(
        new PtyCancellationToken(deadline_miss_is_fatal, std::move(parent)));
  }

  void cancel() { cancelled_.store(true); }
  void detach() { detached_.store(true); }
  bool is_cancelled() const {
    return cancelled_.load() || (parent_ && !detached_.load() && parent_->is_cancelled());
  }
  bool deadline_miss_is_fatal() const { return deadline_miss_is_fatal_; }
  /// Set when the token carries an automated message that a later write completes.
  void mark_automated_message() { automated_message_.store(true); }
  bool is_automated_message() const { return automated_message_.load(); }

 private:
  PtyCancellationToken(bool fatal, std::shared_ptr<const PtyCancellationToken> parent)
      : deadline_miss_is_fatal_(fatal), parent_(std::move(parent)) {}

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> detached_{false};
  std::atomic<bool> automated_message_{false};
  const bool deadline_miss_is_fatal_;
  const std::shared_ptr<const PtyCancellationToken> parent_;
};

}  // namespace plax
