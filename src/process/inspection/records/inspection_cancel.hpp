#pragma once

// The cancel flag of one inspection job, and the slot through which the worker thread hands the
// current job's flag to the listing it runs.

#include <atomic>
#include <memory>

namespace plax::inspection {

/// Shared between a requester and the worker; the requester raises it when it stops waiting.
class InspectionCancelToken {
 public:
  InspectionCancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

/// Makes `token` the current job's token on this thread (replacing the previous job's).
void publish_inspection_cancel_token(InspectionCancelToken token);

/// The token of the job running on this thread; a token that is never raised when no job
/// published one.
const InspectionCancelToken& current_inspection_cancel_token();

}  // namespace plax::inspection
