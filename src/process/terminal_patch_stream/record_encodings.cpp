#include "process/terminal_patch_stream/record_encodings.hpp"

#include <new>

#include "process/terminal_patch_stream/compact_json_writer.hpp"
#include "process/terminal_patch_stream/record_writer.hpp"

namespace plax::terminal {

namespace {

template <class W, class Record>
void write_envelope(W& w, std::string_view receipt, const Record& payload) {
  w.begin_map(2);
  w.key("receipt");
  w.string(receipt);
  w.key("payload");
  wire::write(w, payload);
  w.end_map();
}

}  // namespace

template <class Record>
std::string to_compact_json(const Record& record) {
  JsonTextSink sink;
  CompactJsonWriter writer(sink);
  wire::write(writer, record);
  return std::move(sink.text);
}

template <class Record>
std::size_t compact_json_size(const Record& record) {
  JsonCountSink sink;
  CompactJsonWriter writer(sink);
  wire::write(writer, record);
  return sink.bytes;
}

template <class Record>
std::expected<MsgpackBytes, RecordEncodingError> encode_keyed_msgpack(const Record& record) {
  try {
    KeyedMsgpackWriter writer;
    wire::write(writer, record);
    return writer.take();
  } catch (const std::bad_alloc&) {
    return std::unexpected(RecordEncodingError{"out of memory"});
  }
}

template <class Record>
std::string receipt_envelope_json(std::string_view receipt, const Record& payload) {
  JsonTextSink sink;
  CompactJsonWriter writer(sink);
  write_envelope(writer, receipt, payload);
  return std::move(sink.text);
}

template <class Record>
std::size_t receipt_envelope_json_size(std::string_view receipt, const Record& payload) {
  JsonCountSink sink;
  CompactJsonWriter writer(sink);
  write_envelope(writer, receipt, payload);
  return sink.bytes;
}

template <class Record>
std::optional<std::size_t> measure_compact_json(const Record& record, std::size_t limit) {
  JsonLimitedCountSink sink{0, limit, false};
  CompactJsonWriter writer(sink);
  wire::write(writer, record);
  if (sink.exceeded) return std::nullopt;
  return sink.bytes;
}

template <class Record>
std::optional<std::size_t> measure_receipt_envelope(const Record& payload, std::size_t limit) {
  static const std::string kReceiptShape(kReceiptLength, '0');
  JsonLimitedCountSink sink{0, limit, false};
  CompactJsonWriter writer(sink);
  write_envelope(writer, kReceiptShape, payload);
  if (sink.exceeded) return std::nullopt;
  return sink.bytes;
}

std::size_t json_string_size(std::string_view text) {
  JsonCountSink sink;
  put_json_string(sink, text);
  return sink.bytes;
}

#define PLAX_TERMINAL_RECORD(Record)                                                        \
  template std::string to_compact_json<Record>(const Record&);                              \
  template std::size_t compact_json_size<Record>(const Record&);                            \
  template std::expected<MsgpackBytes, RecordEncodingError> encode_keyed_msgpack<Record>(   \
      const Record&);                                                                       \
  template std::string receipt_envelope_json<Record>(std::string_view, const Record&);      \
  template std::size_t receipt_envelope_json_size<Record>(std::string_view, const Record&); \
  template std::optional<std::size_t> measure_receipt_envelope<Record>(const Record&,       \
                                                                       std::size_t);        \
  template std::optional<std::size_t> measure_compact_json<Record>(const Record&, std::size_t);

PLAX_TERMINAL_RECORD(LineRun)
PLAX_TERMINAL_RECORD(TerminalColor)
PLAX_TERMINAL_RECORD(FrameOp)
PLAX_TERMINAL_RECORD(FramePatch)
PLAX_TERMINAL_RECORD(TerminalHistoryDelta)
PLAX_TERMINAL_RECORD(TerminalStatusChanged)
PLAX_TERMINAL_RECORD(TerminalFrameSnapshot)
PLAX_TERMINAL_RECORD(AttachTerminalResponse)
PLAX_TERMINAL_RECORD(TerminalHistoryChunk)

#undef PLAX_TERMINAL_RECORD

}  // namespace plax::terminal
