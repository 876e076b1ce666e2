#include "process/pty/pty_writer/pty_write_operation.hpp"

#include <nlohmann/json.hpp>

#include "common/control_bytes.hpp"
#include "common/log.hpp"

namespace plax {

PtyInputWrite::PtyInputWrite(PtyReplySender reply, std::string payload, PtyInstant deadline,
                             std::shared_ptr<PtyCancellationToken> token, bool completes_message,
                             PtyInterlockMode interlock_mode)
    : reply_(std::move(reply)),
      payload_(std::move(payload)),
      deadline_(deadline),
      token_(std::move(token)),
      completes_message_(completes_message),
      interlock_mode_(interlock_mode) {}

bool PtyInputWrite::deadline_miss_is_fatal() const {
  if (!token_ || completes_message_ || interlock_mode_ != PtyInterlockMode::Subject) return true;
  return token_->deadline_miss_is_fatal();
}

bool PtyInputWrite::run(PtyInputStream& input) {
  if (rules_) {
    auto [outcome, wants_unhealthy] = rules_->run(*this, input);
    reply_.send(std::move(outcome));
    return wants_unhealthy;
  }
  reply_.send(input.write_all_and_flush(payload_, deadline_, token_.get()));
  return false;
}

bool PtyInterruptWrite::run(PtyInputStream& input) {
  constexpr char kInterrupt = static_cast<char>(kEtx);
  reply_.send(input.write_all_and_flush(std::string_view(&kInterrupt, 1), deadline_, nullptr));
  return false;
}

bool PtyProtocolMessage::run(PtyInputStream& input) {
  auto outcome = input.write_all_and_flush(payload_, deadline_, nullptr);
  if (outcome) return false;
  nlohmann::ordered_json line = {
      {"stage", "terminal_protocol.delivery_failed"},
      {"processId", process_id_},
      {"runEpoch", run_epoch_},
      {"kind", to_text(outcome.error().kind)},
      {"phase", to_text(outcome.error().phase)},
      {"acceptedBytes", outcome.error().accepted_bytes},
      {"deliveryIndeterminate", outcome.error().delivery_indeterminate},
      {"error", outcome.error().error.message},
  };
  log_raw_line(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return true;
}

}  // namespace plax
