#include "process/pty/launch_pipeline.hpp"

#include <fmt/format.h>

#include <system_error>

#include "common/unicode_text.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

/// The non-empty components of a path and whether it is absolute, so that a trailing
/// or doubled separator does not make two paths differ.
std::pair<bool, std::vector<std::string_view>> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return {path.starts_with('/'), parts};
}

bool same_path(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> entries;
  size_t pos = 0;
  while (true) {
    size_t end = value.find(':', pos);
    entries.emplace_back(value.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return entries;
}

void apply_virtual_environment(const fs::path& working_dir, EnvironmentMap& child) {
  for (const char* name : {".venv", "venv", "env"}) {
    fs::path candidate = working_dir / name;
    if (!entry_exists(candidate / "bin" / "activate") &&
        !entry_exists(candidate / "bin" / "Activate.ps1")) {
      continue;
    }
    const std::string bin = (candidate / "bin").string();
    child["VIRTUAL_ENV"] = candidate.string();
    auto old = child.find("PATH");
    if (bin.find(':') != std::string::npos) {
      // A folder with ':' in its name cannot be one entry of a search path; it is put
      // in front of the old text as it stands.
      child["PATH"] = old == child.end() || old->second.empty() ? bin : bin + ":" + old->second;
      return;
    }
    std::string joined = bin;
    if (old != child.end()) {
      for (const auto& entry : split_search_path(old->second)) {
        if (same_path(entry, bin)) continue;
        joined += ':';
        joined += entry;
      }
    }
    child["PATH"] = std::move(joined);
    return;
  }
}

std::optional<std::string> node_version_manager_dir(const std::optional<std::string>& config,
                                                    const EnvironmentMap& own,
                                                    const EnvironmentMap& child) {
  if (config && !config->empty()) return *config;
  if (auto it = child.find("NVM_DIR"); it != child.end()) return it->second;
  if (auto it = own.find("NVM_DIR");
      it != own.end() && !it->second.empty() && text::is_valid_utf8(it->second)) {
    return it->second;
  }
  if (auto it = child.find("HOME"); it != child.end()) return it->second + "/.nvm";
  if (auto it = own.find("HOME"); it != own.end()) return it->second + "/.nvm";
  return std::nullopt;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  text = text::trim_white_space_start(text);
  while (!text.empty()) {
    size_t pos = 0;
    while (pos < text.size()) {
      auto decoded = text::decode_utf8_at(text, pos);
      if (decoded.valid && text::is_white_space(decoded.code_point)) break;
      pos += decoded.length;
    }
    words.emplace_back(text.substr(0, pos));
    text = text::trim_white_space_start(text.substr(pos));
  }
  return words;
}

}  // namespace

std::string_view pipeline_step_display_name(PipelineStepType type) {
  switch (type) {
    case PipelineStepType::Direnv:
      return "Direnv";
    case PipelineStepType::Mise:
      return "Mise";
    case PipelineStepType::Nix:
      return "Nix";
    case PipelineStepType::Devbox:
      return "Devbox";
    case PipelineStepType::Nvm:
      return "Nvm";
    case PipelineStepType::Venv:
      return "Venv";
    case PipelineStepType::Onepassword:
      return "Onepassword";
    case PipelineStepType::Custom:
      break;
  }
  return "Custom";
}

void apply_pipeline_environment(const std::vector<PipelineStep>& steps,
                                const std::filesystem::path& working_dir, const EnvironmentMap& own,
                                EnvironmentMap& child) {
  for (const auto& step : steps) {
    if (step.stepType == PipelineStepType::Venv) {
      apply_virtual_environment(working_dir, child);
    } else if (step.stepType == PipelineStepType::Nvm) {
      if (auto dir = node_version_manager_dir(step.config, own, child)) child["NVM_DIR"] = *dir;
    }
  }
}

std::expected<std::vector<std::string>, std::string> pipeline_step_prefix(
    PipelineStepType type, const std::optional<std::string>& config, const EnvironmentMap& child) {
  switch (type) {
    case PipelineStepType::Direnv:
      return std::vector<std::string>{"direnv", "exec", "."};
    case PipelineStepType::Mise:
      return std::vector<std::string>{"mise", "exec", "--"};
    case PipelineStepType::Nix:
      return std::vector<std::string>{"nix", "develop", "--command"};
    case PipelineStepType::Devbox:
      return std::vector<std::string>{"devbox", "run", "--"};
    case PipelineStepType::Nvm: {
      auto dir = child.find("NVM_DIR");
      if (dir == child.end()) {
        return std::unexpected(
            std::string("NVM_DIR is unavailable in the final process environment"));
      }
      if (dir->second.empty()) {
        return std::unexpected(std::string("NVM_DIR is empty in the final process environment"));
      }
      std::string exec_path = (std::filesystem::path(dir->second) / "nvm-exec").string();
      if (!entry_exists(exec_path)) {
        return std::unexpected(
            fmt::format("nvm-exec not found at {}. Is NVM installed?", exec_path));
      }
      return std::vector<std::string>{exec_path};
    }
    case PipelineStepType::Venv:
      return std::vector<std::string>{};
    case PipelineStepType::Onepassword:
      return std::vector<std::string>{"op", "run", "--env-file", config.value_or(".env"), "--"};
    case PipelineStepType::Custom:
      break;
  }
  return config ? split_words(*config) : std::vector<std::string>{};
}

PipelineWrappers pipeline_wrappers(const std::vector<PipelineStep>& steps,
                                   const EnvironmentMap& child) {
  PipelineWrappers wrappers;
  for (const auto& step : steps) {
    auto words = pipeline_step_prefix(step.stepType, step.config, child);
    if (!words) {
      wrappers.warnings.push_back(fmt::format(
          "{} step skipped: {}", pipeline_step_display_name(step.stepType), words.error()));
      continue;
    }
    wrappers.prefix.insert(wrappers.prefix.end(), words->begin(), words->end());
  }
  return wrappers;
}

std::string pipeline_warning_banner(const std::vector<std::string>& warnings) {
  std::string banner;
  for (const auto& warning : warnings) {
    std::string escaped;
    for (char c : warning) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
    if (!banner.empty()) banner += "; ";
    banner += fmt::format("printf '\\033[33m\\xe2\\x9a\\xa0 Pipeline: {}\\033[0m\\n' >&2", escaped);
  }
  return banner;
}

}  // namespace plax
