#pragma once

// What a launch hands back: the child, the shared master, the input writer and the
// output reader.

#include <memory>
#include <mutex>

#include "common/poison_mutex.hpp"
#include "platform/pseudo_terminal.hpp"
#include "platform/pty_child.hpp"
#include "platform/unique_fd.hpp"
#include "process/pty/input_admission/pty_writer_handle.hpp"
#include "process/pty/pty_runtime.hpp"

namespace plax {

/// The controlling side of a run's pseudo terminal, shared between holders; resizes
/// and size reads are serialised. The terminal closes when the last holder lets go.
class PtyMaster {
 public:
  PtyMaster(platform::UniqueFd fd, std::shared_ptr<const PtyRuntime> runtime)
      : fd_(std::move(fd)), runtime_(std::move(runtime)) {}

  std::expected<void, IoError> resize(platform::WindowSize size) {
    std::lock_guard lock(mutex_);
    return platform::set_window_size(fd_.get(), size);
  }
  /// The resize when no other holder is resizing or reading at this moment; Busy otherwise.
  std::expected<std::expected<void, IoError>, TryLockFailure> try_resize(
      platform::WindowSize size) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(TryLockFailure::Busy);
    return platform::set_window_size(fd_.get(), size);
  }
  std::expected<platform::WindowSize, IoError> size() {
    std::lock_guard lock(mutex_);
    return platform::window_size(fd_.get());
  }
  std::expected<platform::TerminalInputMode, IoError> input_mode() {
    std::lock_guard lock(mutex_);
    return platform::terminal_input_mode(fd_.get());
  }

 private:
  std::mutex mutex_;
  platform::UniqueFd fd_;
  std::shared_ptr<const PtyRuntime> runtime_;
};

struct PtySession {
  platform::PtyChild child;
  std::shared_ptr<PtyMaster> master;
  std::shared_ptr<PtyWriterHandle> writer;
  /// A duplicate of the master for reading output (non-blocking: read it with
  /// `platform::read_terminal_output`); output collection takes it once.
  platform::UniqueFd reader;
};

}  // namespace plax
