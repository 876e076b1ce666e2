#include "project_config/plax_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "project_config/project_yml_file.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

PlaxConfig awkward_document() {
  PlaxConfig config;
  config.name = "Demo: app";
  config.icon = std::nullopt;
  config.icon_initials = "DA";
  ProcessConfig web;
  web.command = "npm run dev -- --port 8080";
  web.working_dir = "frontend";
  web.auto_start = false;
  web.auto_restart = true;
  web.restart_when_changed = {"src/**/*.ts", "*.json", ""};
  web.env = {{"PORT", "8080"}, {"DEBUG", "true"}, {"EMPTY", ""}, {"ZERO", "0123"}};
  config.add_process("web", web);
  ProcessConfig script;
  script.command = "echo one\necho 'two'\n";
  script.working_dir = "";
  config.add_process("true", script);
  ProcessConfig odd;
  odd.command = "  leading blank\nno final line feed";
  odd.env = {{"# not a comment", "- not a list"}, {"null", "~"}, {"tab", "a\tb"}};
  config.add_process("042", odd);
  return config;
}

TEST(PlaxConfig, SerialisedDocumentReadsBackUnchanged) {
  const PlaxConfig config = awkward_document();
  auto text = serialize_project_yml(config);
  ASSERT_TRUE(text) << text.error();
  auto parsed = parse_project_yml(*text);
  ASSERT_TRUE(parsed) << parsed.error() << "\n" << *text;
  EXPECT_EQ(*parsed, config) << *text;

  // Texts that would read as something else keep quotes.
  EXPECT_NE(text->find("'true':"), std::string::npos) << *text;
  EXPECT_NE(text->find("'042':"), std::string::npos) << *text;
  EXPECT_NE(text->find("PORT: '8080'"), std::string::npos) << *text;
}

TEST(PlaxConfig, WriterLayout) {
  PlaxConfig config;
  ProcessConfig api;
  api.command = "cargo run";
  config.add_process("api", api);
  auto text = serialize_project_yml(config);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "name: null\n"
            "icon: null\n"
            "processes:\n"
            "  api:\n"
            "    command: cargo run\n"
            "    working_dir: null\n"
            "    auto_start: true\n"
            "    auto_restart: false\n"
            "    restart_when_changed: []\n"
            "    env: {}\n");

  auto empty = serialize_project_yml(PlaxConfig{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "name: null\nicon: null\nprocesses: {}\n");
}

struct ParseCase {
  const char* label;
  const char* text;
  // Either the expected error fragment, or empty for success.
  const char* error_fragment;
};

class PlaxConfigParse : public testing::TestWithParam<ParseCase> {};

TEST_P(PlaxConfigParse, AcceptsOrRejects) {
  const ParseCase& c = GetParam();
  auto parsed = parse_project_yml(c.text);
  if (std::string_view(c.error_fragment).empty()) {
    EXPECT_TRUE(parsed) << c.label << ": " << parsed.error();
  } else {
    ASSERT_FALSE(parsed) << c.label;
    EXPECT_NE(parsed.error().find(c.error_fragment), std::string::npos)
        << c.label << ": " << parsed.error();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaxConfigParse,
    testing::Values(
        ParseCase{"empty file", "", "EOF while parsing a value"},
        ParseCase{"comments only", "# nothing\n\n", "EOF while parsing a value"},
        ParseCase{"document marker", "---\n", ""}, ParseCase{"null root", "null\n", ""},
        ParseCase{"two documents", "name: a\n---\nname: b\n", "more than one document"},
        ParseCase{"duplicate name", "name: a\nname: b\n", "duplicate field `name`"},
        ParseCase{"duplicate process key", "processes:\n  a:\n    command: x\n    command: y\n",
                  "duplicate field `command`"},
        ParseCase{"missing command", "processes:\n  a:\n    auto_start: true\n",
                  "missing field `command`"},
        ParseCase{"empty process", "processes:\n  a:\n", "missing field `command`"},
        ParseCase{"quoted boolean", "processes:\n  a:\n    command: x\n    auto_start: 'true'\n",
                  "expected a boolean"},
        ParseCase{"root sequence", "- a\n", "expected struct PlaxConfig"},
        ParseCase{"process scalar", "processes:\n  a: run\n", "expected struct ProcessConfig"},
        ParseCase{"malformed", "processes: [\n", "line"},
        ParseCase{"unknown keys", "extra: 1\nprocesses:\n  a:\n    command: x\n    other: 2\n",
                  ""}));

TEST(PlaxConfig, ReadingRulesForValues) {
  auto parsed = parse_project_yml(
      "name: ~\n"
      "icon: 'null'\n"
      "processes:\n"
      "  only:\n"
      "    command: 42\n"
      "  spelled:\n"
      "    command: null\n"
      "    working_dir:\n"
      "    restart_when_changed:\n"
      "    env:\n"
      "  twice:\n"
      "    command: first\n"
      "  twice:\n"
      "    command: &cmd second\n"
      "  alias:\n"
      "    command: *cmd\n"
      "    auto_restart: True\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->name, std::nullopt);
  EXPECT_EQ(parsed->icon, "null");

  const ProcessConfig& only = parsed->processes.at("only");
  EXPECT_EQ(only.command, "42");
  EXPECT_TRUE(only.auto_start);
  EXPECT_FALSE(only.auto_restart);
  EXPECT_EQ(only.working_dir, std::nullopt);
  EXPECT_TRUE(only.restart_when_changed.empty());
  EXPECT_TRUE(only.env.empty());

  EXPECT_EQ(parsed->processes.at("spelled").command, "null");
  EXPECT_EQ(parsed->processes.at("twice").command, "second");
  EXPECT_EQ(parsed->processes.at("alias").command, "second");
  EXPECT_TRUE(parsed->processes.at("alias").auto_restart);
}

TEST(ProjectYmlFile, HeaderLineIsWrittenOnlyWhenAsked) {
  test::TempDir dir;
  const PlaxConfig config = awkward_document();
  auto yaml = serialize_project_yml(config);
  ASSERT_TRUE(yaml);

  ASSERT_TRUE(write_project_yml(dir.path(), config, true));
  const std::string with_header = read_file(dir / "plax.yml");
  EXPECT_EQ(with_header, std::string(project_yml_header_line()) + *yaml);
  EXPECT_TRUE(with_header.starts_with("# Visit "));
  auto reread = read_project_config(dir.path());
  ASSERT_TRUE(reread) << reread.error().display();
  EXPECT_EQ(*reread, config);

  ASSERT_TRUE(write_project_yml_in_place(dir.path(), config, false));
  EXPECT_EQ(read_file(dir / "plax.yml"), *yaml);
}

TEST(ProjectYmlFile, MissingFileOrFolderReadsAsEmptyDocument) {
  test::TempDir dir;
  EXPECT_FALSE(project_yml_exists(dir.path()));
  auto missing = read_project_config(dir.path());
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, PlaxConfig{});
  auto no_folder = read_project_config(dir / "absent");
  ASSERT_TRUE(no_folder);
  EXPECT_EQ(*no_folder, PlaxConfig{});
}

TEST(ProjectYmlFile, SizeLimit) {
  test::TempDir dir;
  const std::string head = "name: big\n";
  std::string exact = head + "#" + std::string(kMaxProjectYmlBytes - head.size() - 2, 'x') + "\n";
  ASSERT_EQ(exact.size(), kMaxProjectYmlBytes);
  write_file(dir / "plax.yml", exact);
  auto at_limit = read_project_config(dir.path());
  ASSERT_TRUE(at_limit) << at_limit.error().display();
  EXPECT_EQ(at_limit->name, "big");

  write_file(dir / "plax.yml", std::string(3 * 1024 * 1024, '#'));
  auto too_large = read_project_config(dir.path());
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().display(), "plax.yml is too large: 3072KB (max 1024KB)");

  write_file(dir / "plax.yml", "name: [\n");
  auto broken = read_project_config(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().display().starts_with("YAML parse error: "))
      << broken.error().display();
}

}  // namespace
}  // namespace plax
