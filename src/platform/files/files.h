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

// Why a replacement of the file could not begin (what Replacement::begin checks before it creates
// its new file): a link that cannot be followed, something other than a regular file in its place,
// a file that may not be written. Nothing when it could.
std::optional<FileFailure> replacement_refusal(const std::string& name);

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
  std::string target_;
  std::string directory_;
  std::string temporary_;
};

// Writes all the bytes, going on after an interrupted write and waiting while a non-blocking
// descriptor is full (a terminal's output shares the non-blocking flag of its input); false, with
// errno set, when it cannot (a terminal that has gone, a full disk).
bool write_all(int descriptor, std::string_view bytes);

// Holds the library whose data file is `name` (through symbolic links, the file they lead to) for as
// long as the process lives, however it ends: a record lock on a lock file beside the data file,
// which the system releases with the process. Nothing when it is held now, or when it cannot be (a
// folder that may not be written, where no save can happen either); else the process holding it.
// A process holds one library.
std::optional<long> hold_library(const std::string& name);

// True when both names lead (through symbolic links) to one existing file: the same device and inode.
bool same_file(const std::string& a, const std::string& b);

}  // namespace platform
