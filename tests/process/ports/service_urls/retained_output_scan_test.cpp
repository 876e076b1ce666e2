#include "process/ports/service_urls/retained_output_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plax::ports {
namespace {

/// Output kept the way a process instance keeps it: the newest `capacity` bytes and the count
/// of every byte ever produced.
struct Output {
  size_t capacity = 1 << 20;
  std::string retained;
  uint64_t total = 0;

  void write(std::string_view bytes) {
    retained.append(bytes);
    total += bytes.size();
    if (retained.size() > capacity) retained.erase(0, retained.size() - capacity);
  }
  uint64_t scan(ServiceUrlState& state) const {
    return scan_retained_output(state, retained, total);
  }
};

const std::string kBanner =
    "\x1b[32m  VITE ready\x1b[0m\r\n  \xe2\x9e\x9c  Local:   http://localhost:5173/\r\n"
    "  Network: http://192.168.1.4:5173/\r\nAPP_URL: 127.0.0.1:3000\n";

TEST(RetainedOutputScan, SameUrlsHoweverTheOutputIsSplitAcrossPasses) {
  for (size_t split = 0; split <= kBanner.size(); ++split) {
    Output output;
    ServiceUrlState state;
    output.write(kBanner.substr(0, split));
    output.scan(state);
    output.write(kBanner.substr(split));
    output.scan(state);
    EXPECT_EQ(state.urls, std::vector<std::string>{"http://localhost:5173/"}) << split;
    EXPECT_EQ(state.app_url, "http://127.0.0.1:3000") << split;
    EXPECT_EQ(state.bytes_scanned_total, kBanner.size());
    EXPECT_TRUE(state.pending_line.empty());
  }
}

TEST(RetainedOutputScan, EachPassReadsOnlyNewOutputAndKeepsAnUnendedLinePending) {
  Output output;
  ServiceUrlState state;
  output.write("starting\nlistening on http://localhost:8080");
  EXPECT_EQ(output.scan(state), output.total);
  EXPECT_TRUE(state.urls.empty());
  EXPECT_EQ(state.pending_line, "listening on http://localhost:8080");

  EXPECT_EQ(output.scan(state), 0u);
  EXPECT_EQ(state.bytes_scanned_last_pass, 0u);

  output.write("/\n");
  EXPECT_EQ(output.scan(state), 2u);
  EXPECT_EQ(state.urls, std::vector<std::string>{"http://localhost:8080/"});
  EXPECT_EQ(state.scanned_to, output.total);
  EXPECT_EQ(state.bytes_scanned_total, output.total);
}

TEST(RetainedOutputScan, OverlongLinesAreSkippedUpToTheirNewline) {
  Output output;
  ServiceUrlState state;
  // Exactly at the limit, newline included: still read.
  std::string fits = "http://localhost:3000 ";
  fits += std::string(kMaxServiceUrlLine - fits.size() - 1, 'x') + "\n";
  output.write(fits);
  output.scan(state);
  EXPECT_EQ(state.urls, std::vector<std::string>{"http://localhost:3000"});

  // One byte more, split over two passes: skipped as a whole, and the next line is read.
  std::string too_long = "http://localhost:4000 ";
  too_long += std::string(kMaxServiceUrlLine - too_long.size(), 'y') + "\n";
  output.write(too_long.substr(0, 9000));
  output.scan(state);
  output.write(too_long.substr(9000) + "then http://localhost:5000\n");
  output.scan(state);
  EXPECT_EQ(state.urls,
            (std::vector<std::string>{"http://localhost:3000", "http://localhost:5000"}));
  EXPECT_FALSE(state.discarding);
}

TEST(RetainedOutputScan, OutputDroppedBeforeItWasReadSkipsTheBrokenLine) {
  Output output{.capacity = 64, .retained = {}, .total = 0};
  ServiceUrlState state;
  output.write("first http://localhost:1111");
  output.scan(state);
  // The end of that line and the next one fall out of the buffer before the next pass.
  output.write(std::string(40, 'z') + " http://localhost:2222\n" + std::string(30, 'w') +
               "\nat http://[::1]:3333\n");
  output.scan(state);
  EXPECT_EQ(state.urls, std::vector<std::string>{"http://[::1]:3333"});
  EXPECT_EQ(state.bytes_scanned_last_pass, output.retained.size());
}

}  // namespace
}  // namespace plax::ports
