#include "process/instance/run/synchronized_output_split.hpp"

namespace plax {

std::optional<DeferredOutput> split_synchronized_output(
    terminal::SynchronizedOutputScanner& scanner, std::vector<std::uint8_t>& batch, bool& stop,
    terminal::TerminalPatchStreamLock& stream) {
  if (batch.empty()) return std::nullopt;
  const std::optional<std::size_t> cut = scanner.scan(batch);
  if (!cut || !scanner.update_open() || *cut >= batch.size()) return std::nullopt;
  std::size_t viewers = 0;
  {
    auto guard = stream.lock();
    if (!guard) return std::nullopt;
    viewers = (*guard)->viewers.size();
  }
  if (!terminal::should_split_synchronized_output(cut, scanner.update_open(), batch.size(),
                                                  viewers)) {
    return std::nullopt;
  }
  DeferredOutput rest;
  rest.bytes.assign(batch.begin() + static_cast<std::ptrdiff_t>(*cut), batch.end());
  rest.stop = stop;
  batch.resize(*cut);
  stop = false;
  return rest;
}

}  // namespace plax
