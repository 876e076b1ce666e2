#include "platform/file_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace plax::platform {

namespace {

// Reads are left out on purpose: opening or reading a file never changes it,
// and every tool that looks at a project would otherwise wake the watchers.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

FileEventKind kind_of(uint32_t mask) {
  if (mask & IN_CLOSE_WRITE) return FileEventKind::CloseWrite;
  if (mask & IN_CLOSE_NOWRITE) return FileEventKind::CloseRead;
  if (mask & IN_ACCESS) return FileEventKind::AccessRead;
  if (mask & IN_CREATE) return FileEventKind::Create;
  if (mask & IN_MODIFY) return FileEventKind::Modify;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return FileEventKind::Remove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) return FileEventKind::RenameFrom;
  if (mask & IN_MOVED_TO) return FileEventKind::RenameTo;
  if (mask & IN_ATTRIB) return FileEventKind::Metadata;
  return FileEventKind::Other;
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<std::unique_ptr<FileWatcher>, std::string> FileWatcher::create() {
  UniqueFd inotify_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_fd) return std::unexpected(errno_text(errno));
  UniqueFd stop_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_fd) return std::unexpected(errno_text(errno));
  std::unique_ptr<FileWatcher> watcher(new FileWatcher(std::move(inotify_fd), std::move(stop_fd)));
  watcher->reader_ =
      std::jthread([raw = watcher.get()](std::stop_token stop) { raw->run(std::move(stop)); });
  return watcher;
}

FileWatcher::FileWatcher(UniqueFd inotify_fd, UniqueFd stop_fd)
    : inotify_fd_(std::move(inotify_fd)), stop_fd_(std::move(stop_fd)) {}

FileWatcher::~FileWatcher() {
  if (reader_.joinable()) {
    reader_.request_stop();
    const uint64_t one = 1;
    // The eventfd counter cannot overflow from a single write; a failure would only
    // mean the reader is already gone.
    [[maybe_unused]] ssize_t written = ::write(stop_fd_.get(), &one, sizeof(one));
    reader_.join();
  }
}

std::expected<FileWatchId, std::string> FileWatcher::watch_directory(
    const std::filesystem::path& folder, FileWatchCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Registration registration{
      next_id_, std::make_shared<const FileWatchCallback>(std::move(callback)), false, folder};
  auto added = add_watch(folder, registration);
  if (!added) return std::unexpected(added.error());
  ++next_id_;
  return registration.id;
}

std::expected<FileWatchId, std::string> FileWatcher::watch_tree(const std::filesystem::path& root,
                                                                FileWatchCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Registration registration{
      next_id_++, std::make_shared<const FileWatchCallback>(std::move(callback)), true, root};
  auto added = add_watch(root, registration);
  if (!added) return std::unexpected(added.error());
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(
      root, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    std::error_code kind_error;
    if (!walk->is_directory(kind_error) || walk->is_symlink(kind_error)) continue;
    auto sub = add_watch(walk->path(), registration);
    // A folder removed while the tree is walked is simply not there to watch.
    if (!sub && std::filesystem::exists(walk->path(), kind_error)) {
      remove_registration(registration.id);
      return std::unexpected(sub.error());
    }
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    remove_registration(registration.id);
    return std::unexpected(error.message());
  }
  return registration.id;
}

std::expected<void, std::string> FileWatcher::add_watch(const std::filesystem::path& folder,
                                                        const Registration& registration) {
  const int wd = inotify_add_watch(inotify_fd_.get(), folder.c_str(), kWatchMask);
  if (wd < 0) return std::unexpected(errno_text(errno));
  WatchedFolder& watched = watches_[wd];
  watched.folder = folder;
  for (const auto& existing : watched.registrations) {
    if (existing.id == registration.id) return {};
  }
  watched.registrations.push_back(registration);
  return {};
}

void FileWatcher::adopt_new_folder(const std::filesystem::path& folder,
                                   const Registration& registration, Deliveries& deliveries) {
  if (!add_watch(folder, registration)) return;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    // Whatever was made before the watch started would otherwise go unseen.
    deliveries.emplace_back(registration.callback,
                            FileWatchEvent{FileEventKind::Create, {entries->path()}});
    std::error_code kind_error;
    if (entries->is_directory(kind_error) && !entries->is_symlink(kind_error)) {
      adopt_new_folder(entries->path(), registration, deliveries);
    }
  }
}

void FileWatcher::unwatch(FileWatchId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  remove_registration(id);
}

void FileWatcher::remove_registration(FileWatchId id) {
  for (auto it = watches_.begin(); it != watches_.end();) {
    auto& registrations = it->second.registrations;
    std::erase_if(registrations, [id](const Registration& r) { return r.id == id; });
    if (registrations.empty()) {
      inotify_rm_watch(inotify_fd_.get(), it->first);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
}

void FileWatcher::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "plax-fs-watch");
  alignas(struct inotify_event) char buffer[64 * 1024];
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || stop.stop_requested()) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    while (true) {
      const ssize_t length = ::read(inotify_fd_.get(), buffer, sizeof(buffer));
      if (length < 0) {
        if (errno == EINTR) continue;
        break;  // EAGAIN: drained
      }
      if (length == 0) break;
      dispatch(buffer, static_cast<size_t>(length));
    }
  }
}

void FileWatcher::dispatch(const char* buffer, size_t length) {
  Deliveries deliveries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += sizeof(inotify_event) + event->len;

      if (event->mask & IN_Q_OVERFLOW) {
        std::set<FileWatchId> told;
        for (const auto& [wd, watched] : watches_) {
          for (const auto& registration : watched.registrations) {
            if (!told.insert(registration.id).second) continue;
            deliveries.emplace_back(registration.callback,
                                    FileWatchEvent{FileEventKind::Overflow, {registration.root}});
          }
        }
        continue;
      }
      auto found = watches_.find(event->wd);
      if (found == watches_.end()) continue;
      if (event->mask & IN_IGNORED) {
        // The kernel dropped the watch (folder removed or unmounted).
        watches_.erase(found);
        continue;
      }
      FileWatchEvent change;
      change.kind = kind_of(event->mask);
      change.paths.push_back(event->len > 0 ? found->second.folder / std::string(event->name)
                                            : found->second.folder);
      // Copied: adopting a new folder may add watches and move the map's entries.
      const std::vector<Registration> registrations = found->second.registrations;
      const bool new_folder =
          (event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      for (const auto& registration : registrations) {
        deliveries.emplace_back(registration.callback, change);
        if (new_folder && registration.recursive) {
          adopt_new_folder(change.paths.front(), registration, deliveries);
        }
      }
    }
  }
  for (const auto& [callback, result] : deliveries) (*callback)(result);
}

}  // namespace plax::platform
