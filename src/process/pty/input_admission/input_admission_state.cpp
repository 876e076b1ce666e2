#include "process/pty/input_admission/input_admission_state.hpp"

namespace plax {

void end_composition_locked(InputAdmissionFields& fields) {
  HumanComposition ended = std::move(*fields.composing);
  fields.composing.reset();
  if (ended.token) ended.token->cancel();
  if (ended.end_leaves_input_uncertain) fields.uncertain_input = true;
}

void end_human_composition(InputAdmissionState& state) {
  auto fields = state.lock();
  if (fields->composing) end_composition_locked(*fields);
}

}  // namespace plax
