#pragma once

// The operations a run's input writer carries out, one at a time, on its owner thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "process/pty/pty_writer/pty_cancellation_token.hpp"
#include "process/pty/pty_writer/pty_reply_channel.hpp"
#include "process/pty/pty_writer/pty_write_outcome.hpp"

namespace plax {

/// The terminal input as the owner hands it to the operation it runs: every write
/// checks the token, the writer's state and the deadline before each system call.
class PtyInputStream {
 public:
  virtual ~PtyInputStream() = default;
  virtual PtyWriteOutcome write_all_and_flush(std::string_view bytes, PtyInstant deadline,
                                              const PtyCancellationToken* token) = 0;
};

/// One queued operation. Exactly one of `run` and `reject` is called.
class PtyWriteOperation {
 public:
  virtual ~PtyWriteOperation() = default;
  virtual uint64_t payload_len() const = 0;
  virtual PtyInstant deadline() const = 0;
  /// Called on the owner thread just before `run`.
  virtual void mark_started() {}
  virtual std::shared_ptr<PtyCancellationToken> cancellation_token() const { return nullptr; }
  /// The flag `mark_started` sets, which also names the operation to its submitter.
  virtual const std::atomic<bool>* started_marker() const { return nullptr; }
  /// Whether missing the deadline while queued makes the writer unhealthy.
  virtual bool deadline_miss_is_fatal() const = 0;
  /// Writes into `input` and reports its own outcome; true asks the owner to mark the
  /// writer unhealthy.
  virtual bool run(PtyInputStream& input) = 0;
  /// Reports a refusal without writing.
  virtual void reject(PtyRejectReason reason) = 0;
};

/// How an input write stands to the interrupted-message interlock.
enum class PtyInterlockMode : uint8_t { Subject = 0, Exempt = 1, ExemptAndClears = 2 };

class PtyInputWrite;

/// The admission rules a run applies around each input write (the interlock of an
/// interrupted message, the repair of a cut-off paste); the input admission layer
/// provides them.
class PtyInputWriteRules {
 public:
  virtual ~PtyInputWriteRules() = default;
  /// Writes `write` into `input`; the outcome, and whether the writer must turn unhealthy.
  virtual std::pair<PtyWriteOutcome, bool> run(const PtyInputWrite& write,
                                               PtyInputStream& input) = 0;
};

/// Human or automated input.
class PtyInputWrite final : public PtyWriteOperation {
 public:
  PtyInputWrite(PtyReplySender reply, std::string payload, PtyInstant deadline,
                std::shared_ptr<PtyCancellationToken> token = nullptr,
                bool completes_message = false,
                PtyInterlockMode interlock_mode = PtyInterlockMode::Subject);

  uint64_t payload_len() const override { return payload_.size(); }
  PtyInstant deadline() const override { return deadline_; }
  void mark_started() override { started_->store(true); }
  std::shared_ptr<PtyCancellationToken> cancellation_token() const override { return token_; }
  const std::atomic<bool>* started_marker() const override { return started_.get(); }
  bool deadline_miss_is_fatal() const override;
  bool run(PtyInputStream& input) override;
  void reject(PtyRejectReason reason) override {
    reply_.send(std::unexpected(pty_reject_failure(reason)));
  }

  /// Set once the owner starts writing; the submitter may read it at any time.
  std::shared_ptr<const std::atomic<bool>> started_flag() const { return started_; }
  bool completes_message() const { return completes_message_; }
  PtyInterlockMode interlock_mode() const { return interlock_mode_; }
  const std::string& payload() const { return payload_; }
  /// Without rules the payload is written as it is.
  void set_rules(std::shared_ptr<PtyInputWriteRules> rules) { rules_ = std::move(rules); }

 private:
  PtyReplySender reply_;
  std::string payload_;
  PtyInstant deadline_;
  std::shared_ptr<std::atomic<bool>> started_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PtyCancellationToken> token_;
  bool completes_message_;
  PtyInterlockMode interlock_mode_;
  std::shared_ptr<PtyInputWriteRules> rules_;
};

/// The Ctrl+C (0x03) that ends a stop.
class PtyInterruptWrite final : public PtyWriteOperation {
 public:
  PtyInterruptWrite(PtyReplySender reply, PtyInstant deadline)
      : reply_(std::move(reply)), deadline_(deadline) {}

  uint64_t payload_len() const override { return 1; }
  PtyInstant deadline() const override { return deadline_; }
  bool deadline_miss_is_fatal() const override { return true; }
  bool run(PtyInputStream& input) override;
  void reject(PtyRejectReason reason) override {
    reply_.send(std::unexpected(pty_reject_failure(reason)));
  }

 private:
  PtyReplySender reply_;
  PtyInstant deadline_;
};

/// A reply the terminal owes the program (an answer to one of its queries).
class PtyProtocolMessage final : public PtyWriteOperation {
 public:
  PtyProtocolMessage(std::string payload, PtyInstant deadline, uint64_t process_id,
                     uint64_t run_epoch)
      : payload_(std::move(payload)),
        deadline_(deadline),
        process_id_(process_id),
        run_epoch_(run_epoch) {}

  uint64_t payload_len() const override { return payload_.size(); }
  PtyInstant deadline() const override { return deadline_; }
  bool deadline_miss_is_fatal() const override { return true; }
  /// A failure prints one "terminal_protocol.delivery_failed" line and asks for unhealthy.
  bool run(PtyInputStream& input) override;
  void reject(PtyRejectReason) override {}

 private:
  std::string payload_;
  PtyInstant deadline_;
  uint64_t process_id_;
  uint64_t run_epoch_;
};

}  // namespace plax
