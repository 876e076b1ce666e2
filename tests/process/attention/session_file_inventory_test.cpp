#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"
#include "process/attention/session_files/session_file_inventory_helper.hpp"
#include "process/attention/session_files/session_file_inventory_query.hpp"
#include "support/temp_dir.hpp"

namespace plax::attention {
namespace {

namespace fs = std::filesystem;

fs::path plax_node_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "plax_node";
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

OpenFileIdentity identity_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

const OpenFilePath* find_file(const std::vector<OpenFilePath>& files, const OpenFileIdentity& id) {
  for (const OpenFilePath& file : files) {
    if (file.identity == id) return &file;
  }
  return nullptr;
}

/// A shell that holds a file open for reading, one for appending and one whose name was
/// removed, with its standard output a pipe; killed with its group at the end.
class FileHoldingChild {
 public:
  explicit FileHoldingChild(const test::TempDir& dir)
      : reader_(dir / "reader.jsonl"),
        appender_(dir / "appender.jsonl"),
        deleted_(dir / "deleted.jsonl") {
    write_file(reader_, "{}\n");
    write_file(appender_, "{}\n");
    write_file(deleted_, "{}\n");
    deleted_identity_ = identity_of(deleted_);
    platform::ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c",
                    "exec 3<\"$1\" 4>>\"$2\" 5<\"$3\"; rm \"$3\"; echo ready; exec sleep 600",
                    "sh",
                    reader_.native(),
                    appender_.native(),
                    deleted_.native()};
    command.stdout_mode = platform::StdioMode::Pipe;
    auto child = platform::ChildProcess::spawn(command);
    EXPECT_TRUE(child.has_value());
    child_ = std::make_unique<platform::ChildProcess>(std::move(*child));
    stdout_ = child_->take_stdout();
    char buffer[16];
    const ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "ready\n");
  }

  std::int32_t pid() const { return child_->pid(); }
  const fs::path& reader() const { return reader_; }
  const fs::path& appender() const { return appender_; }
  const fs::path& deleted() const { return deleted_; }
  const OpenFileIdentity& deleted_identity() const { return deleted_identity_; }
  OpenFileIdentity pipe_identity() const {
    struct stat info {};
    EXPECT_EQ(::fstat(stdout_.get(), &info), 0);
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }

 private:
  fs::path reader_;
  fs::path appender_;
  fs::path deleted_;
  OpenFileIdentity deleted_identity_;
  std::unique_ptr<platform::ChildProcess> child_;
  platform::UniqueFd stdout_;
};

/// A pid that no process holds: a child that has been reaped.
std::int32_t ended_pid() {
  platform::ChildCommand command;
  command.program = "/bin/true";
  auto child = platform::ChildProcess::spawn(command);
  EXPECT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  EXPECT_TRUE(child->reap().has_value());
  return pid;
}

void expect_child_files(const FileHoldingChild& child, const ProcessFileList& result) {
  ASSERT_TRUE(std::holds_alternative<std::vector<OpenFilePath>>(result));
  const auto& files = std::get<std::vector<OpenFilePath>>(result);
  const OpenFilePath* reader = find_file(files, identity_of(child.reader()));
  const OpenFilePath* appender = find_file(files, identity_of(child.appender()));
  const OpenFilePath* deleted = find_file(files, child.deleted_identity());
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(appender, nullptr);
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(reader->path, child.reader().native());
  EXPECT_FALSE(reader->writable);
  EXPECT_EQ(appender->path, child.appender().native());
  EXPECT_TRUE(appender->writable);
  EXPECT_EQ(deleted->path, child.deleted().native() + " (deleted)");
  EXPECT_FALSE(deleted->writable);
  EXPECT_EQ(find_file(files, child.pipe_identity()), nullptr) << "a pipe is not a disk file";
  for (const OpenFilePath& file : files) {
    EXPECT_FALSE(file.path.starts_with("/dev/")) << file.path;
  }
}

TEST(SessionFileInventory, HelperProgramListsTheOpenFilesOfARealChild) {
  test::TempDir dir;
  FileHoldingChild child(dir);
  const std::int32_t gone = ended_pid();
  const std::vector<std::int32_t> pids = {child.pid(), gone};
  auto inventory = query_session_file_inventory_with(plax_node_binary(), pids);
  ASSERT_TRUE(inventory.has_value());
  ASSERT_EQ(inventory->size(), 2u);
  expect_child_files(child, inventory->at(child.pid()));
  EXPECT_EQ(std::get<FileInventoryError>(inventory->at(gone)), FileInventoryError::Unavailable);
}

TEST(SessionFileInventory, HelperModeWritesOneFlushedLinePerIdInListOrder) {
  test::TempDir dir;
  FileHoldingChild child(dir);
  const std::int32_t gone = ended_pid();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const std::string list =
      std::to_string(gone) + "," + std::to_string(child.pid()) + "," + std::to_string(gone);
  const std::vector<std::string> args = {std::string(kSessionFileInventoryFlag), list};
  EXPECT_EQ(run_session_file_inventory_helper(args, out), kInventoryHelperOk);
  std::rewind(out);
  std::vector<std::string> lines;
  char buffer[1 << 16];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) lines.emplace_back(buffer);
  std::fclose(out);
  ASSERT_EQ(lines.size(), 3u);
  const std::string unavailable =
      "PLAX_FILE_INVENTORY:[" + std::to_string(gone) + ",{\"Err\":\"Unavailable\"}]\n";
  EXPECT_EQ(lines[0], unavailable);
  EXPECT_EQ(lines[2], unavailable);
  ASSERT_TRUE(lines[1].starts_with("PLAX_FILE_INVENTORY:[" + std::to_string(child.pid()) +
                                   ",{\"Ok\":[{\"path\":"));
  auto parsed = parse_file_inventory_json(std::string_view(lines[1]).substr(
      kFileInventoryLinePrefix.size(), lines[1].size() - kFileInventoryLinePrefix.size() - 1));
  ASSERT_TRUE(parsed.has_value());
  expect_child_files(child, parsed->second);
}

TEST(SessionFileInventory, HelperModeRefusesBadUsageWithoutWriting) {
  const std::string flag(kSessionFileInventoryFlag);
  std::string ids_129;
  for (int i = 1; i <= 129; ++i) ids_129 += (i > 1 ? "," : "") + std::to_string(i);
  std::string long_list = "1";
  while (long_list.size() < 1'537) long_list += ",1";
  long_list.resize(1'537);
  if (long_list.back() == ',') long_list.back() = '2';
  const std::vector<std::vector<std::string>> cases = {
      {flag},
      {flag, "1", "2"},
      {flag, ""},
      {flag, "1,,2"},
      {flag, "1,"},
      {flag, ",1"},
      {flag, "0"},
      {flag, "-5"},
      {flag, "+5"},
      {flag, " 5"},
      {flag, "2147483648"},
      {flag, ids_129},
      {flag, long_list},
      {"--other", "1"},
  };
  for (const auto& args : cases) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(run_session_file_inventory_helper(args, out), kInventoryHelperFailed) << args.back();
    EXPECT_EQ(std::ftell(out), 0) << args.back();
    std::fclose(out);
  }
  std::string ids_128 = ids_129.substr(0, ids_129.rfind(','));
  EXPECT_EQ(parse_inventory_pid_list(ids_128)->size(), 128u);
}

TEST(SessionFileInventory, FiveHundredTwelveFilesAreListedAndOneMoreIsTooMany) {
  test::TempDir dir;
  write_file(dir / "held", "x");
  auto before = list_process_open_files(::getpid());
  ASSERT_TRUE(before.has_value());
  std::vector<platform::UniqueFd> held;
  while (before->size() + held.size() < kMaxInventoryFiles) {
    held.emplace_back(::open((dir / "held").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held.back()) << held.size();
  }
  const auto at_limit = inventory_process_files(::getpid());
  ASSERT_TRUE(std::holds_alternative<std::vector<OpenFilePath>>(at_limit));
  EXPECT_EQ(std::get<std::vector<OpenFilePath>>(at_limit).size(), kMaxInventoryFiles);
  held.emplace_back(::open((dir / "held").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.back());
  EXPECT_EQ(std::get<FileInventoryError>(inventory_process_files(::getpid())),
            FileInventoryError::TooManyFileDescriptors);
}

TEST(SessionFileInventory, RequestsRefusedBeforeAnyChildStarts) {
  // A helper that does not exist would fail to start: these requests never get that far.
  const fs::path missing = "/nonexistent/helper";
  EXPECT_EQ(query_session_file_inventory_with(missing, {})->size(), 0u);
  std::vector<std::int32_t> many(129, 1);
  EXPECT_EQ(query_session_file_inventory_with(missing, many).error(),
            FileInventoryError::TooManyFileDescriptors);
  const std::vector<std::int32_t> zero = {5, 0};
  EXPECT_EQ(query_session_file_inventory_with(missing, zero).error(),
            FileInventoryError::Unavailable);
  const std::vector<std::int32_t> negative = {-3};
  EXPECT_EQ(query_session_file_inventory(negative).error(), FileInventoryError::Unavailable);
  const std::vector<std::int32_t> one = {1};
  EXPECT_EQ(query_session_file_inventory_with(missing, one).error(),
            FileInventoryError::Unavailable);
}

TEST(SessionFileInventory, HelperThatFailsOrFloodsItsOutputIsUnavailable) {
  test::TempDir dir;
  const std::string good_line = "PLAX_FILE_INVENTORY:[7,{\"Ok\":[]}]";
  struct Case {
    std::string name;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"non-zero exit after a good line", "echo '" + good_line + "'; exit 3"},
      {"output over 4 MiB", "echo '" + good_line + "'; head -c 4194305 /dev/zero"},
  };
  for (const Case& c : cases) {
    const fs::path script = dir / "helper.sh";
    write_file(script, "#!/bin/sh\n" + c.script + "\n");
    fs::permissions(script, fs::perms::owner_all);
    const std::vector<std::int32_t> pids = {7};
    EXPECT_EQ(query_session_file_inventory_with(script, pids).error(),
              FileInventoryError::Unavailable)
        << c.name;
  }
  const fs::path script = dir / "good.sh";
  write_file(script, "#!/bin/sh\necho noise\necho '" + good_line + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  const std::vector<std::int32_t> pids = {7};
  auto inventory = query_session_file_inventory_with(script, pids);
  ASSERT_TRUE(inventory.has_value());
  EXPECT_TRUE(std::get<std::vector<OpenFilePath>>(inventory->at(7)).empty());
}

TEST(SessionFileInventory, OutputLinesAreCheckedAgainstTheRequest) {
  const std::string ok7 = "PLAX_FILE_INVENTORY:[7,{\"Ok\":[]}]";
  const std::string err8 = "PLAX_FILE_INVENTORY:[8,{\"Err\":\"TooManyFileDescriptors\"}]";
  struct Case {
    std::string name;
    std::string output;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"both lines", ok7 + "\n" + err8 + "\n", true},
      {"last line without line feed", ok7 + "\n" + err8, true},
      {"other text and short lines ignored", "hello\nPLAX\n" + ok7 + "\n\n" + err8 + "\n", true},
      {"line missing", ok7 + "\n", false},
      {"id not requested", ok7 + "\n" + err8 + "\nPLAX_FILE_INVENTORY:[9,{\"Ok\":[]}]\n", false},
      {"id repeated", ok7 + "\n" + ok7 + "\n" + err8 + "\n", false},
      {"broken JSON", ok7 + "\n" + "PLAX_FILE_INVENTORY:[8,{\"Err\":\n", false},
      {"trailing text", ok7 + " x\n" + err8 + "\n", false},
      {"unknown error name", ok7 + "\nPLAX_FILE_INVENTORY:[8,{\"Err\":\"Gone\"}]\n", false},
  };
  const std::vector<std::int32_t> pids = {7, 8};
  for (const Case& c : cases) {
    auto inventory = collect_file_inventory_output(c.output, pids);
    EXPECT_EQ(inventory.has_value(), c.ok) << c.name;
  }
  auto inventory = collect_file_inventory_output(ok7 + "\n" + err8, pids);
  EXPECT_EQ(std::get<FileInventoryError>(inventory->at(8)),
            FileInventoryError::TooManyFileDescriptors);
  const std::vector<std::int32_t> twice = {7, 7};
  EXPECT_FALSE(collect_file_inventory_output(ok7 + "\n", twice).has_value());
}

TEST(SessionFileInventory, LineJsonRoundTripsAndRefusesMalformedFiles) {
  const unsigned __int128 wide = (static_cast<unsigned __int128>(1) << 100) + 7;
  const std::vector<OpenFilePath> files = {
      {"/tmp/a\t\"quoted\"\\name\n", {18446744073709551615ull, wide}, true},
      {"/tmp/é", {3, 4}, false},
  };
  const auto json = format_file_inventory_json(-2147483647 - 1, files);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->find_first_of(" \n"), std::string::npos) << *json;
  EXPECT_NE(json->find("\"inode\":1267650600228229401496703205383"), std::string::npos) << *json;
  auto parsed = parse_file_inventory_json(*json);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->first, -2147483647 - 1);
  EXPECT_EQ(std::get<std::vector<OpenFilePath>>(parsed->second), files);

  EXPECT_FALSE(format_file_inventory_json(1, std::vector<OpenFilePath>{{"/tmp/\xff", {}, false}})
                   .has_value());

  const std::string file = R"({"path":"/a","identity":{"device":1,"inode":2},"writable":true})";
  EXPECT_TRUE(parse_file_inventory_json("[1,{\"Ok\":[" + file + "]}]").has_value());
  const std::vector<std::string> refused = {
      R"([1,{"Ok":[{"path":"/a","identity":{"device":1,"inode":2}}]}])",
      R"([1,{"Ok":[{"path":"/a","path":"/b","identity":{"device":1,"inode":2},"writable":true}]}])",
      R"([1,{"Ok":[{"path":"/a","identity":{"device":1},"writable":true}]}])",
      R"([1,{"Ok":[{"path":"/a","identity":{"device":-1,"inode":2},"writable":true}]}])",
      R"([1,{"Ok":[{"path":"/a","identity":{"device":18446744073709551616,"inode":2},"writable":true}]}])",
      R"([1,{"Ok":[{"path":"/a","identity":{"device":1,"inode":340282366920938463463374607431768211456},"writable":true}]}])",
      R"([1,{"Ok":[{"path":"/a","identity":{"device":1,"inode":2.5},"writable":true}]}])",
      R"([1,{"Ok":[{"path":"/a","identity":{"device":1,"inode":"2"},"writable":true}]}])",
      R"([2147483648,{"Ok":[]}])",
      R"([1,{"Ok":[],"Err":"Unavailable"}])",
      R"([1,{"Ok":[]},3])",
      R"({"pid":1})",
  };
  for (const std::string& line : refused) EXPECT_FALSE(parse_file_inventory_json(line)) << line;
  EXPECT_TRUE(parse_file_inventory_json(
      R"([1,{"Ok":[{"extra":[1,{"x":null}],"path":"/a","identity":{"inode":340282366920938463463374607431768211455,"device":1},"writable":false}]}])"));
}

}  // namespace
}  // namespace plax::attention
