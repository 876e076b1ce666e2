#include "process/pty/launch_command.hpp"

#include "common/unicode_text.hpp"

namespace plax {
namespace {

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

std::expected<ShellCommandWords, std::string> unwrapped(const LaunchSpec& spec,
                                                        const std::string& shell) {
  if (const auto* command = std::get_if<ShellCommandLaunch>(&spec)) {
    auto words = tokenize_terminal_shell_command(shell);
    if (!words) return words;
    ShellProgramKind kind = classify_shell_program(words->program);
    if (kind == ShellProgramKind::Cmd) {
      auto [args, tail] = cmd_quoted_arguments({}, "/C", command->command_line);
      append(words->args, args);
      words->args.push_back(std::move(tail));
    } else {
      append(words->args, shell_arguments(kind, command->command_line));
    }
    return words;
  }
  if (const auto* terminal = std::get_if<TerminalShellLaunch>(&spec)) {
    return tokenize_terminal_shell_command(terminal->command_line);
  }
  const auto& plan = std::get<StructuredLaunch>(spec);
  ShellCommandWords words{plan.program, plan.args};
  const size_t n = plan.args.size();
  if (classify_shell_program(plan.program) == ShellProgramKind::Cmd && n >= 2 &&
      (text::equals_ignore_ascii_case(plan.args[n - 2], "/c") ||
       text::equals_ignore_ascii_case(plan.args[n - 2], "/k"))) {
    auto [args, tail] = cmd_quoted_arguments({plan.args.begin(), plan.args.end() - 2},
                                             plan.args[n - 2], plan.args[n - 1]);
    words.args = std::move(args);
    words.args.push_back(std::move(tail));
  }
  return words;
}

}  // namespace

std::string execution_shell(const EnvironmentMap& request_env) {
  if (auto it = request_env.find("TARNWICK_AGENT_EXECUTION_SHELL"); it != request_env.end()) {
    auto value = text::trim_white_space(it->second);
    if (!value.empty()) return std::string(value);
  }
  return std::string(kDefaultExecutionShell);
}

std::expected<ShellCommandWords, std::string> build_launch_command(
    const LaunchSpec& spec, const std::string& shell, const std::vector<std::string>& prefix) {
  if (prefix.empty()) return unwrapped(spec, shell);
  ShellCommandWords words{prefix.front(), {prefix.begin() + 1, prefix.end()}};
  if (const auto* command = std::get_if<ShellCommandLaunch>(&spec)) {
    auto shell_words = tokenize_terminal_shell_command(shell);
    if (!shell_words) return shell_words;
    words.args.push_back(shell_words->program);
    append(words.args, shell_words->args);
    append(words.args,
           shell_arguments(classify_shell_program(shell_words->program), command->command_line));
  } else if (const auto* terminal = std::get_if<TerminalShellLaunch>(&spec)) {
    auto tokens = tokenize_terminal_shell_command(terminal->command_line);
    if (!tokens) return tokens;
    words.args.push_back(tokens->program);
    append(words.args, tokens->args);
  } else {
    const auto& plan = std::get<StructuredLaunch>(spec);
    words.args.push_back(plan.program);
    append(words.args, plan.args);
  }
  return words;
}

}  // namespace plax
