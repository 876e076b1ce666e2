#pragma once

// What decides, per run, whether input may be written now: human composition,
// human activity and the one automated input admitted at a time. The admission rules
// fill it in; a run's writer handle holds it beside the writer.

namespace plax {

class InputAdmissionState {};

}  // namespace plax
