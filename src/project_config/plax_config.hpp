#pragma once

// The document of a project's `plax.yml`: display settings and the processes it
// declares, with the reader and writer of its YAML text.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plax {

/// One process entry of `plax.yml` (also built from a `processes` row).
struct ProcessConfig {
  std::string command;
  std::optional<std::string> working_dir;
  bool auto_start = true;
  bool auto_restart = false;
  /// Glob patterns, in the order written.
  std::vector<std::string> restart_when_changed;
  std::map<std::string, std::string> env;

  friend bool operator==(const ProcessConfig&, const ProcessConfig&) = default;
};

/// The whole `plax.yml` document.
struct PlaxConfig {
  std::optional<std::string> name;
  std::optional<std::string> icon;
  std::optional<std::string> icon_initials;
  std::map<std::string, ProcessConfig> processes;

  /// Stores `config` under `name`; an entry already stored under that name is replaced.
  void add_process(std::string process_name, ProcessConfig config) {
    processes.insert_or_assign(std::move(process_name), std::move(config));
  }

  friend bool operator==(const PlaxConfig&, const PlaxConfig&) = default;
};

/// The comment line put in front of a newly created `plax.yml` (ends with a line feed).
std::string_view project_yml_header_line();

/// Parses the bytes of `plax.yml`. The error is the YAML reader's message (shown by
/// callers behind "YAML parse error: ").
std::expected<PlaxConfig, std::string> parse_project_yml(std::string_view text);

/// Writes the document as the YAML text of `plax.yml` (no header line). The error is
/// the YAML writer's message.
std::expected<std::string, std::string> serialize_project_yml(const PlaxConfig& config);

}  // namespace plax
