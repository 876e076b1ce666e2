#include "process/supervision/restart_watch/file_change_channel.hpp"

namespace plax {

bool FileChangeChannel::send(FileChangeNotice notice) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    notices_.push_back(std::move(notice));
  }
  arrived_.notify_one();
  return true;
}

std::optional<FileChangeNotice> FileChangeChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, timeout, [this] { return closed_ || !notices_.empty(); });
  if (notices_.empty()) return std::nullopt;
  FileChangeNotice notice = std::move(notices_.front());
  notices_.pop_front();
  return notice;
}

void FileChangeChannel::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

}  // namespace plax
