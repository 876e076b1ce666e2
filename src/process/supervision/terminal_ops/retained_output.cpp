#include "process/supervision/terminal_ops/retained_output.hpp"

#include <algorithm>
#include <string>

namespace plax {

std::expected<std::vector<uint8_t>, AppError> read_retained_output(ProcessRegistry& registry,
                                                                   int64_t process_id) {
  auto instance = registry.get_process(process_id);
  if (!instance) return std::unexpected(instance.error());
  std::shared_ptr<ProcessOutputLock> output;
  {
    auto locked = (*instance)->lock();
    if (!locked) return std::unexpected(AppError::Other{std::string(kProcessLockPoisoned)});
    output = (*locked)->output;
  }
  if (!output) return std::vector<uint8_t>{};
  auto state = output->lock();
  if (!state) return std::unexpected(AppError::Other{std::string(kOutputLockPoisoned)});
  const std::vector<uint8_t>& held = (*state)->retained_output;
  // Bytes before the retained window may still be held until they are moved away in bulk.
  const uint64_t physical_start =
      (*state)->total_output_bytes > held.size() ? (*state)->total_output_bytes - held.size() : 0;
  const uint64_t from = std::max(physical_start, (*state)->feed_bookkeeping.retained_from);
  const uint64_t skip = std::min<uint64_t>(from - physical_start, held.size());
  return std::vector<uint8_t>(held.begin() + static_cast<std::ptrdiff_t>(skip), held.end());
}

}  // namespace plax
