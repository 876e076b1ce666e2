#include "process/ports/service_urls/service_url_detection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plax::ports {
namespace {

using Urls = std::vector<std::string>;

Urls detected(const std::vector<std::string>& lines) {
  ServiceUrlState state;
  for (const auto& line : lines) detect_service_urls(state, line);
  return state.urls;
}

TEST(StripAnsiCsi, RemovesControlSequencesAndLoneEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},         {"\x1b[1;32mgreen\x1b[0m", "green"},
      {"a\x1b[38;5;200mb", "ab"}, {"no letter \x1b[123", "no letter "},
      {"\x1b(Bx", "(Bx"},         {"\x1b\x1b[31mx", "x"},
      {"end\x1b", "end"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(strip_ansi_csi(input), expected) << input;
}

TEST(IsLocalHttpUrl, AcceptsOnlyThisMachineOverHttp) {
  const std::pair<std::string, bool> cases[] = {
      {"http://localhost:3000", true},
      {"https://LOCALHOST", true},
      {"http://api.localhost:8080/x", true},
      {"http://shop.test", true},
      {"http://127.0.0.1:5173", true},
      {"http://127.255.1.2", true},
      {"http://2130706433:9", true},
      {"http://[::1]:4000", true},
      {"http://0.0.0.0:3000", false},
      {"http://192.168.1.10:3000", false},
      {"http://[::]:3000", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://localhost.:3000", false},
      {"http://mylocalhost", false},
      {"http://example.com", false},
      {"ws://localhost:3000", false},
      {"ftp://localhost", false},
      {"localhost:3000", false},
      {"http://localhost:99999", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_local_http_url(url), local) << url;
}

TEST(DetectServiceUrls, FindsBannerUrlsAndTrimsTheirPunctuation) {
  struct Case {
    std::string line;
    Urls urls;
  };
  const Case cases[] = {
      {"  ➜  Local:   http://localhost:5173/\n", {"http://localhost:5173/"}},
      {"Ready on http://127.0.0.1:3000.\r\n", {"http://127.0.0.1:3000"}},
      {"(see http://localhost:3000).\n", {"http://localhost:3000"}},
      {"docs at http://localhost:3000/a_(b)\n", {"http://localhost:3000/a_(b)"}},
      {"listening on \"http://[::1]:8080\",\n", {"http://[::1]:8080"}},
      {"<http://localhost:4000>;\n", {"http://localhost:4000"}},
      {"`https://app.test:8443/`\n", {"https://app.test:8443/"}},
      {"[http://localhost:1234]\n", {"http://localhost:1234"}},
      {"{http://localhost:1235}\n", {"http://localhost:1235"}},
      // A trailing colon stays while the URL still parses with it (an empty port).
      {"at http://localhost:\n", {"http://localhost:"}},
      {"at http://localhost:3000:\n", {"http://localhost:3000"}},
      {"\x1b[36mhttp://localhost:\x1b[1m3001\x1b[22m/\x1b[39m\n", {"http://localhost:3001/"}},
      {"Network: http://0.0.0.0:3000 http://192.168.1.4:3000\n", {}},
      {"two http://localhost:3000 https://localhost:3001/\n",
       {"http://localhost:3000", "https://localhost:3001/"}},
      {"nohttp://localhost:3000/x\n", {"http://localhost:3000/x"}},
      {"http://localhost:3000x\n", {}},
      {"http://localhost:3000\tnext\n", {"http://localhost:3000"}},
      {"http://localhost:3002\u3000wide space\n", {"http://localhost:3002"}},
      {"https://\n", {}},
      {"bad \xff http://localhost:3003\n", {"http://localhost:3003"}},
      {"no url at all\n", {}},
  };
  for (const auto& [line, urls] : cases) EXPECT_EQ(detected({line}), urls) << line;
}

TEST(DetectServiceUrls, KeepsOneUrlPerPortNewestLastAndAtMostThirtyTwo) {
  EXPECT_EQ(detected({"http://localhost:3000/\n", "http://127.0.0.1:3000/app\n"}),
            Urls{"http://127.0.0.1:3000/app"});
  // The default port counts as no port: those URLs replace each other, not the ported ones.
  EXPECT_EQ(detected({"http://localhost/\n", "http://localhost:3000\n", "http://app.test:80\n"}),
            (Urls{"http://localhost:3000", "http://app.test:80"}));

  std::vector<std::string> lines;
  for (int port = 4000; port < 4040; ++port) {
    lines.push_back("http://localhost:" + std::to_string(port) + "\n");
  }
  const auto urls = detected(lines);
  ASSERT_EQ(urls.size(), kMaxServiceUrls);
  EXPECT_EQ(urls.front(), "http://localhost:4008");
  EXPECT_EQ(urls.back(), "http://localhost:4039");
}

TEST(DetectServiceUrls, AppUrlLinesAreTakenWhenLocal) {
  ServiceUrlState state;
  detect_service_urls(state, "APP_URL: localhost:4100\n");
  EXPECT_EQ(state.app_url, "http://localhost:4100");
  detect_service_urls(state, "APP_URL:\thttps://app.test/login more\n");
  EXPECT_EQ(state.app_url, "https://app.test/login");
  detect_service_urls(state, "APP_URL: http://example.com\n");
  EXPECT_EQ(state.app_url, "https://app.test/login");
  detect_service_urls(state, "APP_URL:   \n");
  EXPECT_EQ(state.app_url, "https://app.test/login");
  // Only the first APP_URL: of the text counts.
  detect_service_urls(state, "x APP_URL:[::1]:9 APP_URL:localhost:1\n");
  EXPECT_EQ(state.app_url, "http://[::1]:9");
  // A URL on an APP_URL: line is also an ordinary announced URL.
  EXPECT_EQ(state.urls, Urls{"https://app.test/login"});
}

}  // namespace
}  // namespace plax::ports
