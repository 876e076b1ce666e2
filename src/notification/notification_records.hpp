#pragma once

// What the terminal notification parser found in a process's output: plain records that the
// attention model and the process title take from there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plax::notification {

/// Bytes of one OSC payload the parser holds; a longer payload drops its sequence.
inline constexpr std::size_t kMaxOscPayloadBytes = 8192;

/// Which names an OSC 0, 1 or 2 sets.
enum class TitleTarget : std::uint8_t {
  icon_and_window = 0,
  icon = 1,
  window = 2,
};

/// A title set by the program (OSC 0, 1 or 2), cleaned of controls, leading decoration and
/// invalid UTF-8; empty when the program reset it.
struct TitleChange {
  TitleTarget target = TitleTarget::icon_and_window;
  std::string title;
  /// The payload was longer than kMaxOscPayloadBytes and was cut.
  bool truncated = false;

  friend bool operator==(const TitleChange&, const TitleChange&) = default;
};

/// A working directory reported by the program (OSC 7).
struct WorkingDirectoryChange {
  /// The reported text as it came (cleaned of controls).
  std::string uri;
  /// Host part of a file URI; empty for a local path.
  std::string host;
  /// The decoded absolute path, when the report is a well-formed file URI or an absolute path
  /// and was not cut.
  std::optional<std::string> path;
  bool truncated = false;

  friend bool operator==(const WorkingDirectoryChange&, const WorkingDirectoryChange&) = default;
};

/// A desktop notification the program asked for (OSC 9, 99 or 777).
struct TerminalNotification {
  /// The OSC selector that carried it: 9, 99 or 777.
  std::uint16_t selector = 0;
  /// The program's own identifier (OSC 99 only), empty otherwise.
  std::string id;
  /// Empty when the sequence carries only a body (OSC 9).
  std::string title;
  std::string body;
  /// Some of its text was cut to the payload bound.
  bool truncated = false;

  friend bool operator==(const TerminalNotification&, const TerminalNotification&) = default;
};

/// What the parser gathered since the results were last taken.
struct NotificationResults {
  /// Most notifications kept between two takes; later ones are counted as dropped.
  static constexpr std::size_t kMaxNotifications = 32;

  std::uint64_t bells = 0;
  /// The last title change, and how many there were.
  std::optional<TitleChange> title;
  std::uint64_t title_changes = 0;
  /// The last working-directory report, and how many there were.
  std::optional<WorkingDirectoryChange> working_directory;
  std::uint64_t working_directory_changes = 0;
  /// Notifications in arrival order, at most kMaxNotifications.
  std::vector<TerminalNotification> notifications;
  std::uint64_t dropped_notifications = 0;
  /// Visible bytes of output (text, not controls or sequences), and whether any of them was
  /// not a space.
  std::uint64_t visible_bytes = 0;
  bool saw_non_whitespace = false;

  bool empty() const noexcept {
    return bells == 0 && title_changes == 0 && working_directory_changes == 0 &&
           notifications.empty() && dropped_notifications == 0;
  }

  friend bool operator==(const NotificationResults&, const NotificationResults&) = default;
};

}  // namespace plax::notification
