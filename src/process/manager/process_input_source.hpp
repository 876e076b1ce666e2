#pragma once

// Who produced input written into a process's terminal; it decides the input turn and how
// a write stands to the submission of a line.

#include <cstdint>

namespace plax {

enum class ProcessInputSource : uint8_t { Human = 0, Mcp = 1, System = 2, Orchestration = 3 };

}  // namespace plax
