// Start-up cost of the main database: a new file brought to the current
// schema, and an up-to-date file opened, checked and installed.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/migration_runner.hpp"
#include "db/open_database.hpp"
#include "db/process_database.hpp"

namespace {

// A private folder under the system temp folder, removed afterwards.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plax-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The migration runner prints its progress on standard output; send it to
// /dev/null while a benchmark runs so that the report stays readable.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      close(null_fd);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

void BM_OpenAndMigrateNewDatabase(benchmark::State& state) {
  QuietStdout quiet;
  BenchDir dir;
  int round = 0;
  for (auto _ : state) {
    const auto path = dir.path() / ("plax-" + std::to_string(round++) + ".db");
    auto connection = plax::open_main_database(path);
    if (!connection) {
      state.SkipWithError(connection.error().message.c_str());
      break;
    }
    auto applied = plax::run_pending(*connection);
    if (!applied) {
      state.SkipWithError(applied.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(applied->size());
  }
}
BENCHMARK(BM_OpenAndMigrateNewDatabase)->Unit(benchmark::kMillisecond);

void BM_OpenUpToDateDatabase(benchmark::State& state) {
  QuietStdout quiet;
  BenchDir dir;
  const auto path = dir.path() / "plax.db";
  {
    auto connection = plax::open_main_database(path);
    if (!connection || !plax::run_pending(*connection)) {
      state.SkipWithError("could not prepare the database");
      return;
    }
  }
  for (auto _ : state) {
    auto connection = plax::open_main_database(path);
    if (!connection) {
      state.SkipWithError(connection.error().message.c_str());
      break;
    }
    auto applied = plax::run_pending(*connection);
    if (!applied || !applied->empty()) {
      state.SkipWithError("the database was not up to date");
      break;
    }
    plax::ProcessDatabase database;
    if (auto installed = plax::install_main_database_connection(database, path); !installed) {
      state.SkipWithError(installed.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_OpenUpToDateDatabase)->Unit(benchmark::kMicrosecond);

}  // namespace
