#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>

#include "process/terminal_patch_stream/viewer_registry.hpp"

namespace plax::terminal {

/// What a deferred flush remembers of the decision that scheduled it.
struct DeferredFlush {
  ViewerRegistryOwner registry;
  ViewerKey key;
  std::uint64_t generation = 0;
  std::uint64_t token = 0;
};

/// Arms a steady timer on the host's asynchronous runtime that runs the flush after
/// `delay`. Callable from any thread; nobody joins the task.
void schedule_deferred_flush(boost::asio::io_context& io, DeferredFlush flush,
                             std::chrono::nanoseconds delay);

/// The flush itself, at instant `now`: sends the registration's pending patch when its
/// window is open, re-arms with the time left when a patch left in between, and does
/// nothing when the registration, the generation or the token has moved on.
void run_deferred_flush(boost::asio::io_context& io, const DeferredFlush& flush,
                        std::chrono::steady_clock::time_point now);

}  // namespace plax::terminal
