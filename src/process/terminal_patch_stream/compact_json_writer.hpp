#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The one compact JSON writer of terminal records: no whitespace between tokens, keys in
// the order they are written. Writing into a byte counter measures exactly what writing
// into a text produces, so delivery can measure a record without building it.

namespace plax::terminal {

/// Appends every token to a text.
struct JsonTextSink {
  std::string text;
  void put(char c) { text.push_back(c); }
  void put(std::string_view s) { text.append(s); }
};

/// Counts the bytes a text sink would receive.
struct JsonCountSink {
  std::size_t bytes = 0;
  void put(char) { ++bytes; }
  void put(std::string_view s) { bytes += s.size(); }
};

/// Counts bytes up to a limit; past it the measurement has failed and stops counting.
struct JsonLimitedCountSink {
  std::size_t bytes = 0;
  std::size_t limit = 0;
  bool exceeded = false;
  void put(char) { put(std::string_view(" ", 1)); }
  void put(std::string_view s) {
    if (exceeded || limit - bytes < s.size()) {
      exceeded = true;
      return;
    }
    bytes += s.size();
  }
};

/// Appends `s` as a JSON string: quote and backslash escaped, the five short control
/// escapes, every other control byte as \u00XX; everything else unchanged.
template <class Sink>
void put_json_string(Sink& sink, std::string_view s);

/// Compact JSON of maps, arrays and scalars. Entry counts are accepted for symmetry with
/// the keyed MessagePack writer; JSON needs only the nesting.
template <class Sink>
class CompactJsonWriter {
 public:
  explicit CompactJsonWriter(Sink& sink) : sink_(sink) {}

  void begin_map(std::size_t) { open('{'); }
  void end_map() { close('}'); }
  void begin_array(std::size_t) { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k) {
    separate();
    put_json_string(sink_, k);
    sink_.put(':');
    after_key_ = true;
  }
  void u64(std::uint64_t v) { scalar(std::to_string(v)); }
  void i64(std::int64_t v) { scalar(std::to_string(v)); }
  void boolean(bool v) { scalar(v ? "true" : "false"); }
  void null() { scalar("null"); }
  void string(std::string_view s) {
    begin_value();
    put_json_string(sink_, s);
  }

 private:
  void separate() {
    if (first_.empty()) return;
    if (!first_.back()) sink_.put(',');
    first_.back() = false;
  }
  void begin_value() {
    if (after_key_) {
      after_key_ = false;
    } else {
      separate();
    }
  }
  void scalar(std::string_view token) {
    begin_value();
    sink_.put(token);
  }
  void open(char c) {
    begin_value();
    sink_.put(c);
    first_.push_back(true);
  }
  void close(char c) {
    first_.pop_back();
    sink_.put(c);
  }

  Sink& sink_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

template <class Sink>
void put_json_string(Sink& sink, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  sink.put('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    sink.put(s.substr(plain, i - plain));
    plain = i + 1;
    switch (b) {
      case '"':
        sink.put("\\\"");
        break;
      case '\\':
        sink.put("\\\\");
        break;
      case '\b':
        sink.put("\\b");
        break;
      case '\t':
        sink.put("\\t");
        break;
      case '\n':
        sink.put("\\n");
        break;
      case '\f':
        sink.put("\\f");
        break;
      case '\r':
        sink.put("\\r");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xf]};
        sink.put(std::string_view(escape, sizeof escape));
      }
    }
  }
  sink.put(s.substr(plain));
  sink.put('"');
}

}  // namespace plax::terminal
