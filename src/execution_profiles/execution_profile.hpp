#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace plax {

/// Where a profile's shell runs.
enum class ExecutionEnvironmentKind { Local, Windows, Wsl };

/// The shell family of a profile.
enum class ExecutionShellKind {
  PowerShell,
  WindowsPowerShell,
  Cmd,
  GitBash,
  Bash,
  Zsh,
  Fish,
  Sh,
  Custom,
};

/// Where a profile comes from.
enum class ExecutionProfileSource { System, Detected, Custom, Legacy };

std::string_view to_text(ExecutionEnvironmentKind kind);
std::string_view to_text(ExecutionShellKind kind);
std::string_view to_text(ExecutionProfileSource source);

/// A way to start a shell on this machine.
struct ExecutionProfile {
  std::string id;
  std::string name;
  std::string envKey;
  ExecutionEnvironmentKind environmentKind = ExecutionEnvironmentKind::Windows;
  ExecutionShellKind shellKind = ExecutionShellKind::Custom;
  std::string command;
  std::vector<std::string> args;
  ExecutionProfileSource source = ExecutionProfileSource::System;
  bool available = false;
  bool visible = true;
  bool isDefault = false;
  std::optional<std::string> wslDistro;

  friend bool operator==(const ExecutionProfile&, const ExecutionProfile&) = default;
};

/// The compact terminal-shell form of a catalogue entry.
struct TerminalShellProfile {
  std::string id;
  std::string name;
  std::string command;
  std::string source;
  bool available = false;
  bool isDefault = false;
  bool visible = true;
  bool isCustom = false;

  friend bool operator==(const TerminalShellProfile&, const TerminalShellProfile&) = default;
};

/// Wire forms, fields in their fixed order.
nlohmann::ordered_json to_json(const ExecutionProfile& profile);
nlohmann::ordered_json to_json(const TerminalShellProfile& profile);

}  // namespace plax
