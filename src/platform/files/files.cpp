// The file services on POSIX: opendir/readdir listing, block reads, and write-fsync-rename saves.
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "platform/machine/machine.h"

namespace platform {

namespace {

[[noreturn]] void fail(ErrorCode code, std::string_view operation, const std::string& file, int error) {
  runtime_error(code, operation, file, std::strerror(error));
}

// An entry whose type the directory does not tell (or a symbolic link) is looked at through stat.
// One that cannot be examined counts as a file, so that a later read reports why.
bool is_regular(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  if (fstatat(dirfd(dir), entry.d_name, &st, 0) == 0) return S_ISREG(st.st_mode);
  return errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
}

// Why a step of a replacement failed, from errno.
FileFailure failure(ErrorCode code, std::string_view operation, const std::string& file, int error) {
  return {code, std::string(operation), file, std::strerror(error)};
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows a chain of symbolic links to the path that a save replaces, so the link stays a link.
std::variant<std::string, FileFailure> resolve_links(const std::string& name) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return failure(ERROR_FILE_CREATE, "saving", path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    auto target = read_link(path);
    if (!target) return failure(ERROR_FILE_CREATE, "saving", path, errno);
    if (target->empty() || (*target)[0] != '/') {
      const auto slash = path.rfind('/');
      if (slash != std::string::npos) *target = path.substr(0, slash + 1) + *target;
    }
    path = *target;
  }
  return failure(ERROR_FILE_CREATE, "saving", name, ELOOP);
}

bool in_group(gid_t gid) {
  if (gid == getegid()) return true;
  gid_t groups[256];
  const int count = getgroups(256, groups);
  for (int i = 0; i < count; ++i)
    if (groups[i] == gid) return true;
  return false;
}

// 0 when the existing file may be written, else the reason. The mode bits are judged as for an
// ordinary user, because root passes every access() test and a rename needs no right on the file.
int write_refusal(const std::string& path, const struct stat& st) {
  mode_t bit = S_IWOTH;
  if (st.st_uid == geteuid()) {
    bit = S_IWUSR;
  } else if (in_group(st.st_gid)) {
    bit = S_IWGRP;
  }
  if ((st.st_mode & bit) == 0) return EACCES;
  // Access control lists and read-only mounts.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

int fsync_retrying(int fd) {
  int rc;
  do rc = fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      errno = ENOSPC;
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 100);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<std::string>> list_regular_files(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) break;
    if (is_regular(dir, *entry)) names.emplace_back(entry->d_name);
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) return std::nullopt;
  return names;
}

bool name_exists(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  fail(ERROR_DIRECTORY, "looking up", name, errno);
}

bool regular_file_at(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

BlockReader::BlockReader(const std::string& name)
    : fd_(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)), name_(name), block_(BLOCK_BYTES) {
  if (fd_ < 0) fail(ERROR_FILE_OPEN, "opening", name_, errno);
}

BlockReader::~BlockReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view BlockReader::next() {
  for (;;) {
    const ssize_t n = read(fd_, block_.data(), block_.size());
    if (n >= 0) return {block_.data(), static_cast<std::size_t>(n)};
    if (errno != EINTR) fail(ERROR_FILE_READ, "reading", name_, errno);
  }
}

void BlockReader::close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail(ERROR_FILE_READ, "closing", name_, errno);
}

Replacement::~Replacement() { abandon(); }

namespace {

// What stands at the path a replacement of name writes: the path, whether a file exists there (and
// its status), or why the replacement cannot begin.
struct ReplacedPath {
  std::string target;
  bool exists = false;
  struct stat old {};
};

std::variant<ReplacedPath, FileFailure> replaced_path(const std::string& name) {
  auto resolved = resolve_links(name);
  if (auto* failed = std::get_if<FileFailure>(&resolved)) return *failed;
  ReplacedPath path;
  path.target = std::get<std::string>(resolved);
  path.exists = lstat(path.target.c_str(), &path.old) == 0;
  if (!path.exists && errno != ENOENT) return failure(ERROR_FILE_CREATE, "saving", path.target, errno);
  if (path.exists) {
    // A directory, device or pipe in the file's place is never replaced.
    if (!S_ISREG(path.old.st_mode))
      return FileFailure{ERROR_FILE_CREATE, "saving", path.target, "not a regular file", true};
    if (const int refusal = write_refusal(path.target, path.old))
      return failure(ERROR_FILE_CREATE, "saving", path.target, refusal);
  }
  return path;
}

}  // namespace

std::optional<FileFailure> replacement_refusal(const std::string& name) {
  auto path = replaced_path(name);
  if (auto* failed = std::get_if<FileFailure>(&path)) return *failed;
  return std::nullopt;
}

std::optional<FileFailure> Replacement::begin(const std::string& name) {
  abandon();
  auto path = replaced_path(name);
  if (auto* failed = std::get_if<FileFailure>(&path)) return *failed;
  target_ = std::get<ReplacedPath>(path).target;
  const bool exists = std::get<ReplacedPath>(path).exists;
  const struct stat old = std::get<ReplacedPath>(path).old;

  directory_ = directory_of(target_);
  const std::string stem = directory_ + "/." + base_of(target_) + ".new-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temporary_ = stem + std::to_string(attempt);
    fd_ = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) {
      const FileFailure failed = failure(ERROR_FILE_CREATE, "creating", temporary_, errno);
      temporary_.clear();
      return failed;
    }
  }
  if (exists) {
    // Root keeps the file's owner; anyone else cannot give a file away, and that is fine.
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
      if (fchown(fd_, old.st_uid, old.st_gid) != 0) errno = 0;
    }
    if (fchmod(fd_, old.st_mode & 0777) != 0) {
      const FileFailure failed = failure(ERROR_FILE_CREATE, "creating", temporary_, errno);
      abandon();
      return failed;
    }
  }
  return std::nullopt;
}

std::optional<FileFailure> Replacement::commit() {
  auto give_up = [this](ErrorCode code, std::string_view operation, const std::string& file) {
    const FileFailure failed = failure(code, operation, file, errno);
    abandon();
    return failed;
  };
  if (fsync_retrying(fd_) != 0) return give_up(ERROR_FILE_WRITE, "flushing", temporary_);
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0 && errno != EINTR) return give_up(ERROR_FILE_CLOSE, "closing", temporary_);
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return give_up(ERROR_FILE_CLOSE, "replacing", target_);
  temporary_.clear();

  // The rename is durable only once the directory itself is on disk.
  const int dir_fd = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return failure(ERROR_FILE_CLOSE, "flushing the directory", directory_, errno);
  if (fsync_retrying(dir_fd) != 0 && errno != EINVAL) {
    const FileFailure failed = failure(ERROR_FILE_CLOSE, "flushing the directory", directory_, errno);
    close(dir_fd);
    return failed;
  }
  close(dir_fd);
  return std::nullopt;
}

void Replacement::abandon() {
  const int error = errno;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  errno = error;
}

void replace_file(const std::string& name, std::string_view contents) {
  Replacement file;
  auto stop = [](const FileFailure& failed) { runtime_error(failed.code, failed.operation, failed.file, failed.reason); };
  if (const auto failed = file.begin(name)) stop(*failed);
  if (!write_all(file.descriptor(), contents)) {
    const FileFailure failed = failure(ERROR_FILE_WRITE, "writing", file.temporary(), errno);
    file.abandon();
    stop(failed);
  }
  if (const auto failed = file.commit()) stop(*failed);
}

std::optional<long> hold_library(const std::string& name) {
  const auto resolved = resolve_links(name);
  // A link that cannot be followed is reported when the file is loaded or saved.
  const auto* target = std::get_if<std::string>(&resolved);
  if (!target) return std::nullopt;
  const std::string lock_name = directory_of(*target) + "/." + base_of(*target) + ".lock";
  const int fd = open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
  if (fd < 0) return std::nullopt;
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Held: the descriptor stays open until the process ends.
    if (fcntl(fd, F_SETLK, &lock) == 0) return std::nullopt;
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    // A file system without record locks holds nothing, as before.
    if ((errno != EACCES && errno != EAGAIN) || fcntl(fd, F_GETLK, &holder) != 0) {
      close(fd);
      return std::nullopt;
    }
    if (holder.l_type != F_UNLCK) {
      close(fd);
      return static_cast<long>(holder.l_pid);
    }
    // The holder ended between the two calls: the lock is free to take.
  }
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace platform
