#pragma once

// The owner thread of a run's input writer, with the object that joins it.

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "platform/unique_fd.hpp"
#include "process/pty/pty_writer/pty_writer.hpp"

namespace plax {

/// Runs `writer`'s owner loop on its own thread, which alone writes into `input` and
/// closes it when the loop ends. Destroying the object retires the writer and joins.
class PtyWriterOwnerThread {
 public:
  /// Fails with the system's text when no thread can be started.
  static std::expected<std::unique_ptr<PtyWriterOwnerThread>, std::string> start(
      std::shared_ptr<PtyWriter> writer, platform::UniqueFd input);

  PtyWriterOwnerThread(const PtyWriterOwnerThread&) = delete;
  PtyWriterOwnerThread& operator=(const PtyWriterOwnerThread&) = delete;
  ~PtyWriterOwnerThread();

 private:
  explicit PtyWriterOwnerThread(std::shared_ptr<PtyWriter> writer) : writer_(std::move(writer)) {}

  std::shared_ptr<PtyWriter> writer_;
  std::thread thread_;
};

/// The owner thread's name: "ptyw-{process id}-{run epoch}" cut to Linux's 15 bytes.
std::string pty_writer_thread_name(uint64_t process_id, uint64_t run_epoch);

}  // namespace plax
