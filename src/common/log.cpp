#include "common/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace plax {

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void log_line(std::string_view area, std::string_view message) {
  std::string line;
  line.reserve(area.size() + message.size() + 4);
  line += '[';
  line += area;
  line += "] ";
  line += message;
  line += '\n';
  write_all(STDERR_FILENO, line);
}

void log_raw_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_all(STDERR_FILENO, line);
}

}  // namespace plax
