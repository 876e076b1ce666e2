#include "process/instance/run/run_output.hpp"

#include "process/instance/run/output_events_listener.hpp"

namespace plax {

std::expected<std::shared_ptr<OutputCollection>, std::string> start_run_output(
    ProcessInstance& instance, RunOutputLinks links) {
  OutputCollectionLinks collection;
  collection.emitter = links.events.emitter;
  collection.patch_stream = std::move(links.patch_stream);
  collection.delivery = std::move(links.delivery);
  collection.listener =
      make_output_events_listener(instance, std::move(links.events), std::move(links.next));
  return start_output_collection(instance, std::move(collection));
}

}  // namespace plax
