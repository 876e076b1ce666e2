#include "process/pty/pty_runtime.hpp"

#include "platform/pseudo_terminal.hpp"

namespace plax {

std::expected<std::shared_ptr<const PtyRuntime>, std::string> check_pty_runtime(
    std::string_view device) {
  if (auto usable = platform::check_pseudo_terminal_device(device); !usable) {
    return std::unexpected(usable.error());
  }
  return std::make_shared<const PtyRuntime>(PtyRuntime{std::string(device)});
}

std::expected<std::shared_ptr<const PtyRuntime>, std::string> load_pty_runtime() {
  // A function-local static: concurrent first callers wait for the one check.
  static const auto outcome = check_pty_runtime(platform::kPseudoTerminalMultiplexer);
  return outcome;
}

}  // namespace plax
