#pragma once

// The shape each agent tool gives its session ids; an observed id in another shape is
// never stored.

#include <string_view>

#include "process/manager/process_kind.hpp"

namespace plax {

/// Whether `session_id` is a session id `provider` could have issued: non-empty, without
/// surrounding white space, in the provider's own form. Never for "generic".
bool is_valid_provider_session_id(AgentToolType provider, std::string_view session_id);

}  // namespace plax
