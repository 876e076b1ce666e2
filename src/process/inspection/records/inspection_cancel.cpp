#include "process/inspection/records/inspection_cancel.hpp"

#include <utility>

namespace plax::inspection {
namespace {

InspectionCancelToken& thread_slot() {
  thread_local InspectionCancelToken token;
  return token;
}

}  // namespace

void publish_inspection_cancel_token(InspectionCancelToken token) {
  thread_slot() = std::move(token);
}

const InspectionCancelToken& current_inspection_cancel_token() { return thread_slot(); }

}  // namespace plax::inspection
