#pragma once

// Telling running programs that the colour scheme switched between dark and light. Programs
// that enabled the colour-scheme update mode (DEC private mode 2031) get the report on their
// input; the manager's one dark flag, shared with every run, also gives new children their
// colour hint.

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "process/manager/process_registry.hpp"

namespace plax {

inline constexpr std::string_view kDarkSchemeReport = "\x1b[?997;1n";
inline constexpr std::string_view kLightSchemeReport = "\x1b[?997;2n";

class ColorSchemeReporter {
 public:
  /// Dark until told otherwise.
  ColorSchemeReporter();

  /// The flag every run shares (true: dark).
  const std::shared_ptr<std::atomic<bool>>& dark_flag() const { return dark_; }

  /// Sets the scheme; when it changed, queues the report to every live run whose program
  /// enabled the update mode, in registry order. A delivery overtaken by a later change
  /// sends nothing, so an outdated report never follows a newer one. Never fails: a run
  /// whose queue refuses the report gets a diagnostic line instead.
  void deliver(ProcessRegistry& registry, bool dark);

 private:
  std::shared_ptr<std::atomic<bool>> dark_;
  std::mutex delivery_;
};

}  // namespace plax
