// Feeds arbitrary bytes to the escape-sequence parser, whole and split at a point chosen by the
// input, and checks that every callback stays inside the parser's caps and that both feeds give
// the same callbacks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "vt/escape_parser.hpp"

namespace {

using namespace plax::vt;

void check(bool condition) {
  if (!condition) std::abort();
}

// Reduces the callbacks to a digest so the two feeds can be compared cheaply. Printed
// characters are hashed one by one so that the split of ASCII runs does not matter.
class CheckingPerformer final : public EscapePerformer {
 public:
  void print(char32_t cp) override {
    check(cp >= 0x20 && !(cp >= 0x80 && cp <= 0x9F) && cp <= 0x10FFFF);
    mix(1, cp);
  }
  void print_ascii(std::string_view run) override {
    check(!run.empty());
    for (char c : run) {
      check(c >= 0x20 && c <= 0x7E);
      mix(1, static_cast<unsigned char>(c));
    }
  }
  void execute(std::uint8_t byte) override {
    check(byte < 0x20 || (byte >= 0x80 && byte <= 0x9F));
    mix(2, byte);
  }
  void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> inter, bool overflow,
                    std::uint8_t final_byte) override {
    check_params(params, inter);
    check(final_byte >= 0x40 && final_byte <= 0x7E);
    mix(3, final_byte);
    mix(4, overflow);
    for (std::size_t i = 0; i < params.size(); ++i) {
      for (std::uint16_t v : params[i]) mix(5, v);
    }
    for (std::uint8_t b : inter) mix(6, b);
  }
  void esc_dispatch(std::span<const std::uint8_t> inter, bool overflow,
                    std::uint8_t final_byte) override {
    check(inter.size() <= kMaxIntermediates);
    mix(7, final_byte);
    mix(8, overflow);
  }
  void osc_dispatch(const OscParams& params, bool bell) override {
    check(params.size() >= 1 && params.size() <= kMaxOscParams);
    std::size_t total = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
      total += params[i].size();
      for (char c : params[i]) mix(9, static_cast<unsigned char>(c));
      mix(10, i);
    }
    check(total <= kMaxOscBytes);
    mix(11, bell);
  }
  void osc_discarded(std::size_t stored, bool bell) override {
    check(stored == kMaxOscBytes);
    mix(12, bell);
  }
  void hook(const CsiParams& params, std::span<const std::uint8_t> inter, bool,
            std::uint8_t final_byte) override {
    check_params(params, inter);
    mix(13, final_byte);
  }
  void put(std::uint8_t byte) override { mix(14, byte); }
  void unhook() override { mix(15, 0); }

  std::uint64_t digest() const { return digest_; }

 private:
  static void check_params(const CsiParams& params, std::span<const std::uint8_t> inter) {
    check(params.values().size() <= kMaxCsiValues);
    check(params.size() <= params.values().size());
    check(inter.size() <= kMaxIntermediates);
    std::size_t grouped = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
      check(!params[i].empty());
      grouped += params[i].size();
    }
    check(grouped == params.values().size());
  }
  void mix(std::uint64_t tag, std::uint64_t value) {
    digest_ = (digest_ ^ (tag * 0x9E3779B97F4A7C15ULL + value)) * 0x100000001B3ULL;
  }

  std::uint64_t digest_ = 0xcbf29ce484222325ULL;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  EscapeParser whole_parser;
  CheckingPerformer whole;
  whole_parser.advance(whole, input);
  check(whole_parser.osc_capacity() <= kMaxOscBytes);
  check(whole_parser.pending_utf8_bytes() <= 3);

  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  EscapeParser split_parser;
  CheckingPerformer split;
  split_parser.advance(split, input.subspan(0, cut));
  split_parser.advance(split, input.subspan(cut));
  check(split.digest() == whole.digest());
  check(split_parser.state() == whole_parser.state());
  check(split_parser.in_ground() == whole_parser.in_ground());

  return 0;
}
