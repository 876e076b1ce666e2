#pragma once

// What the shared process operations work on: the main database handle and the outlet of
// their change events. The hosts fill it from their runtime.

#include "db/process_database.hpp"
#include "process/instance/terminal_attention_links.hpp"

namespace plax {

struct ProcessOperationContext {
  ProcessDatabase& database;
  /// Where committed changes are announced; none in a host without a front end.
  EventEmitter* events = nullptr;
};

}  // namespace plax
