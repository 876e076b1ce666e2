#pragma once

// The binary message of the desktop's terminal input command: MessagePack, as a map or
// an array, optionally carrying one step of a chunked human input operation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "process/manager/process_input_source.hpp"

namespace plax::commands {

using plax::ProcessInputSource;

std::string_view process_input_source_name(ProcessInputSource source);

struct HumanInputBegin {
  uint64_t total_bytes = 0;
  uint32_t timeout_ms = 0;
  friend bool operator==(const HumanInputBegin&, const HumanInputBegin&) = default;
};
struct HumanInputChunk {
  std::string id;
  uint64_t offset = 0;
  friend bool operator==(const HumanInputChunk&, const HumanInputChunk&) = default;
};
struct HumanInputAbort {
  std::string id;
  friend bool operator==(const HumanInputAbort&, const HumanInputAbort&) = default;
};
using HumanInputOperation = std::variant<HumanInputBegin, HumanInputChunk, HumanInputAbort>;

struct TerminalInputWriteBinaryRequest {
  int64_t terminal_id = 0;
  uint64_t expected_run_epoch = 0;
  std::string data;
  std::optional<ProcessInputSource> input_source;
  bool semantic_submission = false;
  std::optional<HumanInputOperation> human_operation;
  friend bool operator==(const TerminalInputWriteBinaryRequest&,
                         const TerminalInputWriteBinaryRequest&) = default;
};

/// What the command answers when a message cannot be decoded, before the reason.
inline constexpr std::string_view kBinaryInputDecodeFailurePrefix =
    "Failed to decode terminal input binary payload: ";

/// Decodes one message; the error describes the first problem found. Messages nested
/// too deeply or announcing containers or strings beyond the limits are refused before
/// anything is allocated for them.
std::expected<TerminalInputWriteBinaryRequest, std::string> decode_terminal_input_binary_request(
    std::string_view message);

}  // namespace plax::commands
