// The file services on POSIX: opendir/readdir listing, whole-file reads, and write-fsync-rename saves.
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) fail(ERROR_FILE_CREATE, "saving", path, errno);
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
std::string resolve_links(const std::string& name) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      fail(ERROR_FILE_CREATE, "saving", path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::string target = read_link(path);
    if (target.empty() || target[0] != '/') {
      const auto slash = path.rfind('/');
      if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    }
    path = target;
  }
  fail(ERROR_FILE_CREATE, "saving", name, ELOOP);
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

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int fsync_retrying(int fd) {
  int rc;
  do rc = fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::optional<std::vector<std::string>> list_regular_files() {
  DIR* dir = opendir(".");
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

std::string read_whole_file(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail(ERROR_FILE_OPEN, "opening", name, errno);
  std::string contents;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      fail(ERROR_FILE_READ, "reading", name, error);
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  if (close(fd) != 0 && errno != EINTR) fail(ERROR_FILE_READ, "closing", name, errno);
  return contents;
}

void replace_file(const std::string& name, std::string_view contents) {
  const std::string target = resolve_links(name);
  struct stat old {};
  const bool exists = lstat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) fail(ERROR_FILE_CREATE, "saving", target, errno);
  if (exists) {
    // A directory, device or pipe in the file's place is never replaced.
    if (!S_ISREG(old.st_mode)) runtime_error(ERROR_FILE_CREATE, "saving", target, "not a regular file");
    if (const int refusal = write_refusal(target, old)) fail(ERROR_FILE_CREATE, "saving", target, refusal);
  }

  const std::string directory = directory_of(target);
  const std::string stem = directory + "/." + base_of(target) + ".new-" + std::to_string(getpid()) + "-";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = stem + std::to_string(attempt);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) fail(ERROR_FILE_CREATE, "creating", temp, errno);
  }

  auto abandon = [&](ErrorCode code, std::string_view operation, const std::string& file) {
    const int error = errno;
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    fail(code, operation, file, error);
  };

  if (exists) {
    // Root keeps the file's owner; anyone else cannot give a file away, and that is fine.
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
      if (fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
    }
    if (fchmod(fd, old.st_mode & 0777) != 0) abandon(ERROR_FILE_CREATE, "creating", temp);
  }

  if (!write_all(fd, contents)) abandon(ERROR_FILE_WRITE, "writing", temp);
  if (fsync_retrying(fd) != 0) abandon(ERROR_FILE_WRITE, "flushing", temp);
  const int closed = close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) abandon(ERROR_FILE_CLOSE, "closing", temp);
  if (rename(temp.c_str(), target.c_str()) != 0) abandon(ERROR_FILE_CLOSE, "replacing", target);

  // The rename is durable only once the directory itself is on disk.
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) fail(ERROR_FILE_CLOSE, "flushing the directory", directory, errno);
  if (fsync_retrying(dir_fd) != 0 && errno != EINVAL) {
    const int error = errno;
    close(dir_fd);
    fail(ERROR_FILE_CLOSE, "flushing the directory", directory, error);
  }
  close(dir_fd);
}

}  // namespace platform
