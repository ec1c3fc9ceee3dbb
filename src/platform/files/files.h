// File services of the machine: list the current directory, read a file, replace a file safely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

struct XXH3_state_s;

namespace platform {

// Names of the regular files of the directory (symbolic links that lead to one included), every
// entry gathered before the caller compares anything; nothing when the directory cannot be listed.
std::optional<std::vector<std::string>> list_regular_files(const std::string& directory = ".");

// Whether anything of this name exists in the current directory (lstat). A look-up that cannot
// answer ends the program with ERROR_DIRECTORY: a caller must never take "unknown" for "missing".
bool name_exists(const std::string& name);

// Whether the name leads to a regular file (a symbolic link is followed). A file system that
// ignores letter case finds a file by a name that its listing spells otherwise.
bool regular_file_at(const std::string& name);

// What a file was when this process last read or wrote it, to tell whether someone has changed it
// since: where it is, its size and times, and a digest of its first `digested` bytes.
struct FileStamp {
  bool exists = false;  // false: there was no file
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // the status change time, which every write moves and no one can set
  std::uint64_t digest = 0;
  std::int64_t digested = 0;
  // Its times were too near the moment it was seen to tell a later write within the same clock
  // tick from none: only its bytes can say then.
  bool recent = false;
};

// A digest of bytes given in parts (XXH3, 64 bits): the same whatever the parts.
class Digest {
 public:
  Digest();
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void add(std::string_view bytes);
  std::uint64_t value() const;

 private:
  XXH3_state_s* state_;
};
std::uint64_t digest_bytes(std::string_view bytes);

// A file read a block at a time, so that reading takes the same memory whatever the file's size.
// A failure ends the program with ERROR_FILE_OPEN (opening) or ERROR_FILE_READ (reading, closing).
class BlockReader {
 public:
  explicit BlockReader(const std::string& name);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block of the file, valid until the next call; empty at the end of the file.
  std::string_view next();
  void close();
  // The file as it was opened, with the digest of the blocks read so far.
  const FileStamp& stamp() const { return stamp_; }

  static constexpr std::size_t BLOCK_BYTES = 64 * 1024;

 private:
  int fd_;
  std::string name_;
  std::vector<char> block_;
  FileStamp stamp_;
  Digest digest_;
};

// Puts contents in the place of the file in one atomic step: a complete new file is written beside
// the old one (a symbolic link is followed to its target), flushed to disk and renamed over it, then
// the directory is flushed. The old permission bits are kept. A file that exists but may not be
// written, by its mode or by its owner, is left untouched and the program ends with ERROR_FILE_CREATE,
// even for root. Any failure removes the new file and ends the program with a run-time error report.
void replace_file(const std::string& name, std::string_view contents);

// What stopped a replacement: the error code of the run-time error report, the step, the file, why.
struct FileFailure {
  ErrorCode code;
  std::string operation;
  std::string file;
  std::string reason;
  bool not_regular = false;  // something other than a regular file stands in the file's place
  int error = 0;             // the errno behind reason, 0 when there is none
};

// Why, in at most BRIEF_REASON_LENGTH characters of plain ASCII, for a line on the screen.
inline constexpr std::size_t BRIEF_REASON_LENGTH = 21;
std::string brief_reason(const FileFailure& failure);

// The steps of replace_file for a file written a piece at a time: a new file beside the one it
// replaces, renamed over it only once complete and flushed. Until then the file in place stays as it
// was, and an abandoned (or destroyed) replacement removes only its own new file.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Follows symbolic links to the path replaced, checks what stands there (nothing, or a regular file
  // that may be written) and creates the new file, with the old one's owner and permissions.
  std::optional<FileFailure> begin(const std::string& name);
  // The new file, open for reading and writing.
  int descriptor() const { return fd_; }
  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }
  // Writes all the bytes to the new file; a failure abandons the replacement.
  std::optional<FileFailure> write(std::string_view bytes);
  // Flushes and closes the new file, renames it over the target and flushes the directory.
  // Given what the target was when last seen, a file found there that is not that one (changed,
  // or where there was none) is not lost: it is kept beside it as NAME.changed-YYYYMMDD-HHMMSS
  // (kept() names it), never over an existing name, and never in a window in which a change can
  // slip through where the file system can swap two names at once.
  std::optional<FileFailure> commit(const std::optional<FileStamp>& expected = std::nullopt);
  void abandon();
  // After a commit: the path the changed file was kept under, or empty; the new file's stamp
  // (its digest left to the caller, who knows the bytes).
  const std::string& kept() const { return kept_; }
  const FileStamp& stamp() const { return stamp_; }
  // After a commit that failed: whether the new file took the target's place all the same (only
  // flushing the directory failed).
  bool in_place() const { return in_place_; }

 private:
  std::optional<FileFailure> put_in_place(const std::optional<FileStamp>& expected);
  std::optional<FileFailure> settle_displaced(const FileStamp& expected);
  std::optional<FileFailure> check_then_replace(const FileStamp& expected);

  int fd_ = -1;
  int hold_fd_ = -1;  // the new file's flock, held until it is renamed or removed
  std::string target_;
  std::string directory_;
  std::string temporary_;
  std::string kept_;
  FileStamp stamp_;
  bool in_place_ = false;
};

// The absolute path of the current folder, or empty when it cannot be told.
std::string current_folder();
// True when the current folder has been removed (the process is still in it, but no path leads there).
bool current_folder_removed();
// True when path is a folder (not a link to one) of this process's user.
bool own_folder(const std::string& path);

// Writes all the bytes, going on after an interrupted write and waiting while a non-blocking
// descriptor is full (a terminal's output shares the non-blocking flag of its input); false, with
// errno set, when it cannot (a terminal that has gone, a full disk).
bool write_all(int descriptor, std::string_view bytes);

// Why this process does not hold a library: another process holds it (by its id, where this process
// can name it), or the hold cannot be taken, or the data file has other names. The message is one
// line for the user, its paths printable.
struct HoldRefusal {
  bool in_use = false;
  std::optional<long> holder;
  std::string message;
};

// Holds the library whose data file is `name` (through symbolic links, the file they lead to) for as
// long as the process lives, however it ends: an flock on the folder that holds the file, which needs
// no right to write, cannot be removed or replaced, and is the same lock by any path, link or bind
// mount to the folder, for every user and pid namespace of this machine. Nothing when it is held now.
// A data file with other hard links is refused: a save renames a new file into this name alone.
// A process holds one library.
std::optional<HoldRefusal> hold_library(const std::string& name);

// Removes the hidden new files (.NAME.new-PID-N) that writes of `name` (through symbolic links, the
// file they lead to) left behind when their process was killed: those beside it that are regular
// files no process holds. A write holds its new file (an flock) from its creation until it is
// renamed or removed, so one in progress, by any process, is never touched.
void remove_abandoned_temporaries(const std::string& name);

// What stands at name when it is neither a regular file nor nothing (a symbolic link to nothing
// counts as nothing): "a folder", "a FIFO", "a symbolic link loop", "a symbolic link to a device",
// or why it cannot be examined.
std::optional<std::string> not_a_regular_file(const std::string& name);

// True when both names lead (through symbolic links) to one existing file: the same device and inode.
bool same_file(const std::string& a, const std::string& b);

}  // namespace platform
