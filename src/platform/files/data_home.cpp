// The user's data folder, created on first use, as the XDG base directory rules describe it.
#include "platform/files/data_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

bool absolute(const char* path) { return path && path[0] == '/'; }

}  // namespace

std::string enter_data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string folder;
  if (absolute(xdg)) {
    folder = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!absolute(home)) return "neither XDG_DATA_HOME nor HOME is an absolute path";
    folder = std::string(home) + "/.local/share";
  }
  folder += "/tambix";

  // Each missing folder from the top down; one that exists is left as it is.
  for (std::size_t end = folder.find('/', 1); ; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    struct stat status {};
    if (stat(part.c_str(), &status) != 0 && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create " + part + ": " + std::strerror(errno);
    if (end == std::string::npos) break;
  }
  if (chdir(folder.c_str()) != 0) return "cannot enter " + folder + ": " + std::strerror(errno);
  return "";
}

}  // namespace platform
