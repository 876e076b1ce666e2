#include "app_data_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plax {
namespace {

using Args = std::vector<std::string>;

std::expected<std::optional<std::filesystem::path>, std::string> parse(const Args& args) {
  return parse_app_data_dir_args(args, "Unknown MCP stdio helper argument: ");
}

TEST(AppDataDirArgs, AcceptsBothForms) {
  EXPECT_EQ(parse({"--app-data-dir", "/srv/plax"}).value(), std::filesystem::path("/srv/plax"));
  EXPECT_EQ(parse({"--app-data-dir=/srv/a=b"}).value(), std::filesystem::path("/srv/a=b"));
  EXPECT_EQ(parse({"--app-data-dir", " /srv/x "}).value(), std::filesystem::path(" /srv/x "));
  EXPECT_EQ(parse({"--app-data-dir", "c:/x"}).value(), std::filesystem::path("C:\\x"));
  // The next argument is the value, whatever it looks like.
  EXPECT_EQ(parse({"--app-data-dir", "--mcp-stdio"}).value(), std::filesystem::path("--mcp-stdio"));
  EXPECT_EQ(parse({}).value(), std::nullopt);
}

TEST(AppDataDirArgs, RefusesMissingDuplicateAndUnknown) {
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--app-data-dir"}, "Missing value for --app-data-dir"},
      {{"--app-data-dir", ""}, "Missing value for --app-data-dir"},
      {{"--app-data-dir", " \t "}, "Missing value for --app-data-dir"},
      {{"--app-data-dir", "\xC2\xA0"}, "Missing value for --app-data-dir"},
      {{"--app-data-dir="}, "Missing value for --app-data-dir"},
      {{"--app-data-dir=  "}, "Missing value for --app-data-dir"},
      {{"--app-data-dir", "a", "--app-data-dir", "b"}, "Duplicate --app-data-dir"},
      {{"--app-data-dir=a", "--app-data-dir"}, "Duplicate --app-data-dir"},
      {{"--app-data-dir", "a", "--app-data-dir="}, "Duplicate --app-data-dir"},
      {{"--bogus"}, "Unknown MCP stdio helper argument: --bogus"},
      {{"--APP-DATA-DIR", "x"}, "Unknown MCP stdio helper argument: --APP-DATA-DIR"},
  };
  for (const auto& [args, message] : cases) {
    auto result = parse(args);
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error(), message);
  }
}

TEST(AppDataDirArgs, LeavesOtherArgumentsToTheCaller) {
  AppDataDirOption option;
  const Args args = {"--other", "--app-data-dir", "/d"};
  EXPECT_EQ(option.take(args, 0).value(), 0u);
  EXPECT_EQ(option.take(args, 1).value(), 2u);
  EXPECT_EQ(option.raw_value(), "/d");
}

}  // namespace
}  // namespace plax
