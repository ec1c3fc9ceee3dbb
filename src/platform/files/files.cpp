// The file services on POSIX: opendir/readdir listing, block reads, and write-fsync-rename saves.
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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
  return {code, std::string(operation), file, std::strerror(error), false, error};
}

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// A write this soon after the moment a file was seen can leave its times as they were: file
// systems stamp from a coarse clock, FAT to two seconds.
constexpr std::int64_t RECENT_NS = 2'000'000'000;

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified_ns = nanoseconds(st.st_mtim);
  stamp.changed_ns = nanoseconds(st.st_ctim);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  stamp.recent = nanoseconds(now) - std::max(stamp.modified_ns, stamp.changed_ns) < RECENT_NS;
  return stamp;
}

// Whether the regular file open at fd (whose status is st) is the one expected: by where it is, its
// size and times, and where those leave doubt (a chmod moves the status time, say), by its bytes.
bool is_expected(int fd, const struct stat& st, const FileStamp& expected) {
  if (!expected.exists) return false;
  const FileStamp now = stamp_of(st);
  if (now.device == expected.device && now.inode == expected.inode && now.size == expected.size &&
      now.modified_ns == expected.modified_ns && now.changed_ns == expected.changed_ns && !expected.recent)
    return true;
  // Only a digest of the whole file can vouch for it.
  if (now.size != expected.size || expected.digested != expected.size) return false;
  std::vector<char> block(BlockReader::BLOCK_BYTES);
  Digest digest;
  for (std::int64_t offset = 0; offset < expected.size;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(block.size(), expected.size - offset));
    const ssize_t n = pread(fd, block.data(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    digest.add({block.data(), static_cast<std::size_t>(n)});
    offset += n;
  }
  return digest.value() == expected.digest;
}

// Where a changed file is kept beside path: its name, ".changed-" and the local time; the second
// one within a second gets "-2", and so on.
std::string changed_name(const std::string& path, const std::string& when, int count) {
  std::string name = path + ".changed-" + when;
  if (count > 1) {
    name += '-';
    name += std::to_string(count);
  }
  return name;
}

std::string local_time_now() {
  const time_t now = time(nullptr);
  struct tm local {};
  char when[32] = "unknown";
  if (localtime_r(&now, &local)) strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
  return when;
}

// Copies the file open at fd into a new file at name (which must not exist), flushed to disk.
bool copy_into_new(int fd, const std::string& name, mode_t mode) {
  const int out = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode & 0777);
  if (out < 0) return false;
  std::vector<char> block(BlockReader::BLOCK_BYTES);
  bool ok = true;
  for (off_t offset = 0; ok;) {
    const ssize_t n = pread(fd, block.data(), block.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(out, {block.data(), static_cast<std::size_t>(n)});
    offset += n;
  }
  ok = ok && fsync(out) == 0;
  const int error = errno;
  if (close(out) != 0 && errno != EINTR) ok = false;
  if (!ok) {
    unlink(name.c_str());
    errno = error;
  }
  return ok;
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

int flock_retrying(int fd, int operation) {
  int rc;
  do rc = flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the hold on a new file just created at path: false when a run removing abandoned new files
// holds it (or has removed its name) already. A file system without flock holds nothing, and no run
// can take the file there either.
bool hold_new_file(int fd, const std::string& path) {
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat opened {}, named {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && same_inode(opened, named);
}

// "PID-N", the end of a new file's name.
bool new_file_suffix(std::string_view suffix) {
  const auto dash = suffix.find('-');
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(suffix.substr(0, dash)) && digits(suffix.substr(dash + 1));
}

std::string file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The process that holds an flock on the folder, from /proc/locks. Its ids are those of the pid
// namespace /proc was mounted in, so only a /proc whose "self" is this process names it; a holder
// that this namespace cannot see is not listed there at all.
std::optional<long> folder_holder(const struct stat& folder) {
  char self[32];
  const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
  if (n <= 0) return std::nullopt;
  self[n] = '\0';
  if (std::strtol(self, nullptr, 10) != getpid()) return std::nullopt;
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return std::nullopt;
  std::optional<long> holder;
  char line[256];
  while (!holder && std::fgets(line, sizeof line, locks)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter has "->" before its kind.
    char kind[16], access[16];
    long pid = 0;
    unsigned device_major = 0, device_minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %15s %ld %x:%x:%llu", kind, access, &pid, &device_major, &device_minor,
                    &inode) == 6 &&
        std::strcmp(kind, "FLOCK") == 0 && std::strcmp(access, "WRITE") == 0 && pid > 0 &&
        device_major == major(folder.st_dev) && device_minor == minor(folder.st_dev) && inode == folder.st_ino)
      holder = pid;
  }
  std::fclose(locks);
  return holder;
}

std::string folder_name(const std::string& folder) {
  return folder == "." ? "the current folder" : "the folder " + printable(folder);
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

Digest::Digest() : state_(XXH3_createState()) {
  if (!state_) throw std::bad_alloc();
  XXH3_64bits_reset(state_);
}

Digest::~Digest() { XXH3_freeState(state_); }

void Digest::add(std::string_view bytes) { XXH3_64bits_update(state_, bytes.data(), bytes.size()); }

std::uint64_t Digest::value() const { return XXH3_64bits_digest(state_); }

std::uint64_t digest_bytes(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

BlockReader::BlockReader(const std::string& name)
    : fd_(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)), name_(name), block_(BLOCK_BYTES) {
  if (fd_ < 0) fail(ERROR_FILE_OPEN, "opening", name_, errno);
  // Seen before the first byte is read, so that a change made while reading shows at the next save.
  struct stat st {};
  if (fstat(fd_, &st) == 0) stamp_ = stamp_of(st);
  stamp_.digest = digest_.value();
}

BlockReader::~BlockReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view BlockReader::next() {
  for (;;) {
    const ssize_t n = read(fd_, block_.data(), block_.size());
    if (n >= 0) {
      const std::string_view bytes(block_.data(), static_cast<std::size_t>(n));
      digest_.add(bytes);
      stamp_.digest = digest_.value();
      stamp_.digested += n;
      return bytes;
    }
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

std::optional<FileFailure> Replacement::begin(const std::string& name) {
  abandon();
  auto path = replaced_path(name);
  if (auto* failed = std::get_if<FileFailure>(&path)) return *failed;
  target_ = std::get<ReplacedPath>(path).target;
  const bool exists = std::get<ReplacedPath>(path).exists;
  const struct stat old = std::get<ReplacedPath>(path).old;

  directory_ = directory_of(target_);
  const std::string stem = directory_ + "/." + base_of(target_) + ".new-" + std::to_string(getpid()) + "-";
  for (int attempt = 0;; ++attempt) {
    temporary_ = stem + std::to_string(attempt);
    fd_ = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ >= 0 && hold_new_file(fd_, temporary_)) break;
    // A file that a later run took for a killed write's is going: it is not ours to remove.
    const int error = fd_ >= 0 ? EEXIST : errno;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (error != EEXIST || attempt >= 100) {
      const FileFailure failed = failure(ERROR_FILE_CREATE, "creating", temporary_, error);
      temporary_.clear();
      return failed;
    }
  }
  // A second descriptor keeps the hold while the first is closed before the rename.
  hold_fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (hold_fd_ < 0) {
    const FileFailure failed = failure(ERROR_FILE_CREATE, "creating", temporary_, errno);
    abandon();
    return failed;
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

std::optional<FileFailure> Replacement::write(std::string_view bytes) {
  if (write_all(fd_, bytes)) return std::nullopt;
  const FileFailure failed = failure(ERROR_FILE_WRITE, "writing", temporary_, errno);
  abandon();
  return failed;
}

std::optional<FileFailure> Replacement::commit(const std::optional<FileStamp>& expected) {
  kept_.clear();
  in_place_ = false;
  auto give_up = [this](ErrorCode code, std::string_view operation, const std::string& file) {
    const FileFailure failed = failure(code, operation, file, errno);
    abandon();
    return failed;
  };
  if (fsync_retrying(fd_) != 0) return give_up(ERROR_FILE_WRITE, "flushing", temporary_);
  struct stat mine {};
  if (fstat(fd_, &mine) != 0) return give_up(ERROR_FILE_WRITE, "flushing", temporary_);
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0 && errno != EINTR) return give_up(ERROR_FILE_CLOSE, "closing", temporary_);
  if (auto failed = put_in_place(expected)) return failed;
  temporary_.clear();
  in_place_ = true;

  // The rename moved the file's status time: its stamp is taken where it now stands, unless
  // another file has already taken that place, which the next save must then see.
  struct stat placed {};
  const bool still_mine =
      lstat(target_.c_str(), &placed) == 0 && placed.st_dev == mine.st_dev && placed.st_ino == mine.st_ino;
  stamp_ = stamp_of(still_mine ? placed : mine);
  close(hold_fd_);
  hold_fd_ = -1;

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

// Renames the new file over the target. With what the target was when last seen, the two are
// swapped in one step, so that whatever stood there at that instant can be looked at afterwards.
std::optional<FileFailure> Replacement::put_in_place(const std::optional<FileStamp>& expected) {
  auto give_up = [this](const std::string& file) {
    const FileFailure failed = failure(ERROR_FILE_CLOSE, "replacing", file, errno);
    abandon();
    return failed;
  };
  if (!expected) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) return give_up(target_);
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0)
      return settle_displaced(*expected);
    if (errno == EINVAL || errno == ENOSYS) return check_then_replace(*expected);
    if (errno != ENOENT) return give_up(target_);
    // Nothing at the target: the new file goes there unless something has arrived meanwhile.
    if (access(temporary_.c_str(), F_OK) != 0) return give_up(temporary_);
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0)
      return std::nullopt;
    if (errno != EEXIST) return give_up(target_);
  }
  errno = EBUSY;
  return give_up(target_);
}

// After the swap the temporary name holds what stood at the target: removed when it is the file
// last seen, kept under a name of its own when it is not, and put back when it is no regular file.
std::optional<FileFailure> Replacement::settle_displaced(const FileStamp& expected) {
  auto swap_back = [this] {
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0)
      temporary_.clear();  // left where it is rather than removed
  };
  struct stat st {};
  if (lstat(temporary_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    swap_back();
    abandon();
    return FileFailure{ERROR_FILE_CREATE, "saving", target_, "not a regular file", true};
  }
  const int fd = open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const bool seen = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // One that cannot be read cannot be vouched for: it is kept.
  const bool expected_file = seen && is_expected(fd, st, expected);
  if (fd >= 0) close(fd);
  if (expected_file) {
    unlink(temporary_.c_str());
    return std::nullopt;
  }
  const std::string when = local_time_now();
  for (int count = 1; count <= 100; ++count) {
    const std::string name = changed_name(target_, when, count);
    int rc = renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      rc = link(temporary_.c_str(), name.c_str());
      if (rc == 0) unlink(temporary_.c_str());
    }
    if (rc == 0) {
      kept_ = name;
      return std::nullopt;
    }
    if (errno != EEXIST) {
      const FileFailure failed = failure(ERROR_FILE_CLOSE, "keeping the changed file as", name, errno);
      swap_back();
      abandon();
      return failed;
    }
  }
  const FileFailure failed =
      failure(ERROR_FILE_CLOSE, "keeping the changed file as", changed_name(target_, when, 100), EEXIST);
  swap_back();
  abandon();
  return failed;
}

// Where two names cannot be swapped: the file at the target is looked at first and kept, as a
// second link or else as a copy, before the new file is renamed over it.
std::optional<FileFailure> Replacement::check_then_replace(const FileStamp& expected) {
  std::string kept;
  struct stat st {};
  const bool exists = lstat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    const FileFailure failed = failure(ERROR_FILE_CREATE, "saving", target_, errno);
    abandon();
    return failed;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    abandon();
    return FileFailure{ERROR_FILE_CREATE, "saving", target_, "not a regular file", true};
  }
  const int fd = exists ? open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1;
  if (exists && fd < 0) {
    const FileFailure failed = failure(ERROR_FILE_CREATE, "saving", target_, errno);
    abandon();
    return failed;
  }
  if (fd >= 0) {
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      abandon();
      return FileFailure{ERROR_FILE_CREATE, "saving", target_, "not a regular file", true};
    }
    if (!is_expected(fd, st, expected)) {
      const std::string when = local_time_now();
      for (int count = 1; count <= 100 && kept.empty(); ++count) {
        const std::string name = changed_name(target_, when, count);
        if (link(target_.c_str(), name.c_str()) == 0 || (errno != EEXIST && copy_into_new(fd, name, st.st_mode))) {
          kept = name;
        } else if (errno != EEXIST) {
          const FileFailure failed = failure(ERROR_FILE_CLOSE, "keeping the changed file as", name, errno);
          close(fd);
          abandon();
          return failed;
        }
      }
      if (kept.empty()) {
        close(fd);
        const FileFailure failed =
            failure(ERROR_FILE_CLOSE, "keeping the changed file as", changed_name(target_, when, 100), EEXIST);
        abandon();
        return failed;
      }
    }
    close(fd);
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    const FileFailure failed = failure(ERROR_FILE_CLOSE, "replacing", target_, errno);
    // The file stays where it was, so its second name goes.
    if (!kept.empty()) unlink(kept.c_str());
    abandon();
    return failed;
  }
  kept_ = kept;
  return std::nullopt;
}

void Replacement::abandon() {
  const int error = errno;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  if (hold_fd_ >= 0) close(hold_fd_);
  hold_fd_ = -1;
  errno = error;
}

void replace_file(const std::string& name, std::string_view contents) {
  Replacement file;
  auto stop = [](const FileFailure& failed) { runtime_error(failed.code, failed.operation, failed.file, failed.reason); };
  if (const auto failed = file.begin(name)) stop(*failed);
  if (const auto failed = file.write(contents)) stop(*failed);
  if (const auto failed = file.commit()) stop(*failed);
}

std::string brief_reason(const FileFailure& failed) {
  if (failed.not_regular) return "not a regular file";
  const bool the_file = failed.operation == "saving";
  const bool the_folder = failed.operation == "creating" || failed.operation == "flushing the directory";
  switch (failed.error) {
    case ENOSPC:
      return "disk full";
    case EDQUOT:
      return "disk quota full";
    case EFBIG:
      return "file too large";
    case EROFS:
      return "read-only file system";
    case EIO:
      return "disk error";
    case EACCES:
      return the_file ? "file is read-only" : the_folder ? "folder is read-only" : "permission denied";
    case EPERM:
      // A file that may not be written even by root: immutable or append-only.
      return the_file ? "file is immutable" : the_folder ? "folder is immutable" : "not permitted";
    case ENOENT:
      return "folder is gone";
    case ELOOP:
      return "link loop";
  }
  std::string words = failed.reason.substr(0, BRIEF_REASON_LENGTH);
  for (char& c : words)
    if (c < ' ' || c >= 127) c = '?';
  return words;
}

std::string current_folder() {
  std::string path(256, '\0');
  for (;;) {
    if (getcwd(path.data(), path.size())) {
      path.resize(std::strlen(path.c_str()));
      return path;
    }
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
}

bool current_folder_removed() {
  struct stat st {};
  return stat(".", &st) == 0 && st.st_nlink == 0;
}

bool own_folder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::optional<HoldRefusal> hold_library(const std::string& name) {
  // A link that cannot be followed is reported when the file is loaded: the link's folder is held.
  const auto resolved = resolve_links(name);
  const auto* followed = std::get_if<std::string>(&resolved);
  const std::string target = followed ? *followed : name;
  const std::string folder = directory_of(target);
  auto cannot = [&name](const std::string& why, int error) {
    HoldRefusal refusal;
    refusal.message = printable(name) + " cannot be held for this Tambix alone: " + why + " (" +
                      std::strerror(error) + ")";
    return refusal;
  };
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return cannot("cannot open " + folder_name(folder), errno);
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) {
      close(fd);
      return cannot("its file system takes no lock on " + folder_name(folder), error);
    }
    HoldRefusal refusal;
    refusal.in_use = true;
    struct stat st {};
    if (fstat(fd, &st) == 0) refusal.holder = folder_holder(st);
    close(fd);
    refusal.message = printable(name) + " is in use by another Tambix" +
                      (refusal.holder ? " (process " + std::to_string(*refusal.holder) + ")"
                                      : " (in a process that cannot be seen from here)");
    return refusal;
  }
  struct stat file {};
  if (lstat(target.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_nlink > 1) {
    close(fd);
    const auto others = static_cast<unsigned long long>(file.st_nlink - 1);
    HoldRefusal refusal;
    refusal.message = printable(name) + " has " + std::to_string(others) + " other hard link" +
                      (others == 1 ? "" : "s") +
                      ": a save would replace it under this name alone and split the library in two (cp " +
                      printable(name) + " x && mv x " + printable(name) + " gives it one name)";
    return refusal;
  }
  // Held: the descriptor stays open until the process ends.
  return std::nullopt;
}

void remove_abandoned_temporaries(const std::string& name) {
  const auto resolved = resolve_links(name);
  const auto* target = std::get_if<std::string>(&resolved);
  if (!target) return;
  std::string prefix = ".";
  prefix += base_of(*target);
  prefix += ".new-";
  DIR* dir = opendir(directory_of(*target).c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (!entry_name.starts_with(prefix) || !new_file_suffix(entry_name.substr(prefix.size()))) continue;
    // Only a regular file (nothing else is opened), that no write holds, and still the file of that name.
    struct stat named {}, opened {};
    if (fstatat(dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
    const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    if (fstat(fd, &opened) == 0 && same_inode(opened, named) && flock_retrying(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(opened, named))
      unlinkat(dirfd(dir), entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

std::optional<std::string> not_a_regular_file(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string(std::strerror(errno));
  }
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) return "it is " + file_kind(st.st_mode);
  struct stat target {};
  if (stat(name.c_str(), &target) != 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) return std::string("it is a symbolic link loop");
    return std::string(std::strerror(errno));
  }
  if (S_ISREG(target.st_mode)) return std::nullopt;
  return "it is a symbolic link to " + file_kind(target.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace platform
