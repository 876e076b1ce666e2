#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal_patch_stream/keyed_msgpack_writer.hpp"
#include "process/terminal_patch_stream/wire_records.hpp"

// The two keyed forms of every terminal record: compact JSON and keyed MessagePack, with
// the same keys in the same order and the same omissions. Records: LineRun (a stream cell
// run), FrameOp, FramePatch, TerminalHistoryDelta, TerminalStatusChanged,
// TerminalFrameSnapshot, AttachTerminalResponse and TerminalHistoryChunk.

namespace plax::terminal {

/// Why a record could not be encoded (only when memory runs out).
struct RecordEncodingError {
  std::string message;
};

/// The record as compact JSON.
template <class Record>
std::string to_compact_json(const Record& record);

/// The byte length of to_compact_json(record), computed without building the text.
template <class Record>
std::size_t compact_json_size(const Record& record);

/// The record as keyed MessagePack; no partial bytes are handed out on failure.
template <class Record>
std::expected<MsgpackBytes, RecordEncodingError> encode_keyed_msgpack(const Record& record);

/// The receipt envelope of an event channel record: {"receipt":...,"payload":...}.
template <class Record>
std::string receipt_envelope_json(std::string_view receipt, const Record& payload);

/// The byte length of receipt_envelope_json(receipt, payload).
template <class Record>
std::size_t receipt_envelope_json_size(std::string_view receipt, const Record& payload);

/// The length of to_compact_json(record), or none once it would exceed `limit` bytes.
template <class Record>
std::optional<std::size_t> measure_compact_json(const Record& record, std::size_t limit);

/// The length of the receipt envelope of `payload` (a receipt is always 32 characters),
/// or none once it would exceed `limit` bytes.
template <class Record>
std::optional<std::size_t> measure_receipt_envelope(const Record& payload, std::size_t limit);

/// The length of `text` written as a JSON string, quotes included.
std::size_t json_string_size(std::string_view text);

}  // namespace plax::terminal
