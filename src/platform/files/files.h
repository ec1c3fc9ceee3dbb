// File services of the machine: list the current directory, read a file, replace a file safely.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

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

  static constexpr std::size_t BLOCK_BYTES = 64 * 1024;

 private:
  int fd_;
  std::string name_;
  std::vector<char> block_;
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
};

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
  // Flushes and closes the new file, renames it over the target and flushes the directory.
  std::optional<FileFailure> commit();
  void abandon();

 private:
  int fd_ = -1;
  int hold_fd_ = -1;  // the new file's flock, held until it is renamed or removed
  std::string target_;
  std::string directory_;
  std::string temporary_;
};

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
