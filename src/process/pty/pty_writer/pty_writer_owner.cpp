#include "process/pty/pty_writer/pty_writer_owner.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include <system_error>

namespace plax {

std::string pty_writer_thread_name(uint64_t process_id, uint64_t run_epoch) {
  std::string name = fmt::format("ptyw-{}-{}", process_id, run_epoch);
  if (name.size() > 15) name.resize(15);
  return name;
}

std::expected<std::unique_ptr<PtyWriterOwnerThread>, std::string> PtyWriterOwnerThread::start(
    std::shared_ptr<PtyWriter> writer, platform::UniqueFd input) {
  std::unique_ptr<PtyWriterOwnerThread> owner(new PtyWriterOwnerThread(writer));
  const std::string name = pty_writer_thread_name(writer->process_id(), writer->run_epoch());
  try {
    owner->thread_ = std::thread([writer, name, input = std::move(input)]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      writer->run_owner(input.get());
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return owner;
}

PtyWriterOwnerThread::~PtyWriterOwnerThread() {
  if (!thread_.joinable()) return;
  // Retiring wakes the owner wherever it waits; it then leaves its loop.
  writer_->retire();
  thread_.join();
}

}  // namespace plax
