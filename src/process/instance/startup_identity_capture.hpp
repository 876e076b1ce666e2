#pragma once

// Some agent tools print their session id only in the welcome box they draw at start-up.
// For a run that asks for it, the collector shows the capture the first output of the run;
// once the box yields a session id the capture hands it on, on a short thread of its own.
// It gives up after a few seconds or 32 KiB of output, or when the run is no longer the
// instance's current one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "process/instance/process_instance.hpp"

namespace plax {

inline constexpr std::size_t kStartupCaptureBytes = 32 * 1024;
inline constexpr auto kStartupCaptureTime = std::chrono::seconds(5);
/// Scans made before the buffer is full, and the output between two of them.
inline constexpr uint64_t kStartupCaptureMaxScans = 128;
inline constexpr std::size_t kStartupCaptureScanSpacing = 256;
/// Lines of scroll-back of the capture's own terminal model.
inline constexpr uint64_t kStartupCaptureHistoryLines = 512;

enum class StartupCaptureState : uint8_t {
  Capturing = 0,
  Found = 1,
  /// The welcome text was malformed or named two sessions.
  Invalid = 2,
  NothingFound = 3,
  RunReplaced = 4,
};

/// Whether the process manager still holds `instance` as the live instance of its process;
/// nothing when that cannot be told without waiting.
class LiveInstanceRegistry {
 public:
  virtual ~LiveInstanceRegistry() = default;
  virtual std::optional<bool> try_holds(int64_t process_id,
                                        const ProcessInstanceLock* instance) = 0;
};

/// Receives the captured session id, on the capture's own thread.
using StartupSessionHandOff = std::function<void(const std::string& session_id)>;

/// The run a capture belongs to.
struct StartupCaptureRun {
  int64_t process_id = 0;
  uint64_t output_run_epoch = 0;
  AgentToolType tool = AgentToolType::Kimi;
};

class StartupIdentityCapture {
 public:
  using Clock = std::chrono::steady_clock;

  StartupIdentityCapture(std::weak_ptr<ProcessInstanceLock> instance,
                         std::shared_ptr<LiveInstanceRegistry> registry, StartupCaptureRun run,
                         StartupSessionHandOff hand_off, uint16_t cols, uint16_t rows,
                         Clock::time_point started);
  StartupIdentityCapture(const StartupIdentityCapture&) = delete;
  StartupIdentityCapture& operator=(const StartupIdentityCapture&) = delete;
  /// Waits for the hand-off thread.
  ~StartupIdentityCapture();

  /// Takes one batch of the run's output; does nothing once the capture has ended.
  void capture(std::span<const uint8_t> batch, Clock::time_point now);

  StartupCaptureState state() const { return state_; }
  uint64_t scans() const { return scans_; }

 private:
  /// Whether the capture may go on with this batch.
  bool run_is_current();
  void scan();

  std::weak_ptr<ProcessInstanceLock> instance_;
  std::shared_ptr<LiveInstanceRegistry> registry_;
  StartupCaptureRun run_;
  StartupSessionHandOff hand_off_;
  ProcessOutputState model_;
  std::vector<uint8_t> buffer_;
  std::size_t next_scan_at_ = 0;
  uint64_t scans_ = 0;
  StartupCaptureState state_ = StartupCaptureState::Capturing;
  Clock::time_point started_;
  std::thread hand_off_thread_;
};

/// The text lines of a terminal model: the scroll-back and the screen while the primary
/// screen is shown, the screen alone otherwise; trailing empty lines dropped.
std::vector<std::string> screen_text_lines(ProcessOutputState& state);

/// The output as text lines: escape sequences removed, a cursor placement starting a new
/// line, lines split at line feeds and carriage returns, invalid UTF-8 replaced.
std::vector<std::string> captured_text_lines(std::span<const uint8_t> output);

}  // namespace plax
