#include "process/terminal_patch_stream/wire_records.hpp"

#include <cassert>

namespace plax::terminal {

std::vector<std::uint8_t> build_receipt_frame(std::string_view receipt,
                                              std::span<const std::uint8_t> batch) {
  assert(receipt.size() == kReceiptLength && "a receipt is 32 hexadecimal digits");
  std::vector<std::uint8_t> frame;
  frame.reserve(kReceiptFrameHeaderBytes + batch.size());
  frame.insert(frame.end(), kReceiptFrameMagic.begin(), kReceiptFrameMagic.end());
  frame.insert(frame.end(), receipt.begin(), receipt.end());
  frame.insert(frame.end(), batch.begin(), batch.end());
  return frame;
}

}  // namespace plax::terminal
