// The speaker's device: the named one, the first event device that lists SND_TONE, or the console.
#include "platform/audio/speaker/speaker_device.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/audio/speaker/speaker_tones.h"

namespace platform {
namespace {

// O_NONBLOCK makes a FIFO without a reader fail to open instead of waiting for one, and O_NOCTTY
// keeps an opened terminal from becoming the controlling one.
constexpr int OPEN_FLAGS = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr std::size_t LONG_BITS = sizeof(unsigned long) * CHAR_BIT;

// 1 when the input device lists SND_TONE, 0 when it does not, -errno when it is no input device.
int lists_tone(int fd) {
  // Rounded up to whole words, since the kernel fills the bitmap as an array of unsigned long.
  unsigned long bits[(SND_CNT + LONG_BITS - 1) / LONG_BITS] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return -errno;
  return (bits[SND_TONE / LONG_BITS] >> (SND_TONE % LONG_BITS)) & 1 ? 1 : 0;
}

std::string input_name(int fd) {
  // The query gets one byte less than the buffer, so the name ends in a zero even when cut short.
  char name[128] = {};
  if (ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0) return {};
  return name;
}

std::string described(const std::string& path, int fd) {
  const std::string name = input_name(fd);
  return name.empty() ? path : path + " (" + name + ")";
}

std::string error_text(int err) { return std::strerror(err); }

// The sysfs bitmap of the device's sound capabilities (hex words, the lowest last) lists SND_TONE.
bool sysfs_lists_tone(const std::string& sysfs, const std::string& event) {
  std::ifstream in(sysfs + "/" + event + "/device/capabilities/snd");
  std::string word, last;
  while (in >> word) last = word;
  // SND_TONE is bit 2, so a last word of "6" (binary 110) lists it and "2" does not. A missing or
  // empty file counts as not listed.
  return !last.empty() && (std::strtoul(last.c_str(), nullptr, 16) >> SND_TONE & 1) != 0;
}

// The event devices of the directory in the order of their numbers.
std::vector<std::pair<int, std::string>> event_devices(const std::string& directory) {
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty list, not an exception,
  // and the search moves on to the console.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 5 || name.compare(0, 5, "event") != 0) continue;
    if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    found.emplace_back(std::atoi(name.c_str() + 5), name);
  }
  // Sorted by number, so event2 comes before event10, which sorting by name would reverse.
  std::sort(found.begin(), found.end());
  return found;
}

SpeakerDevice opened(int fd, SpeakerKind kind, std::string name) {
  set_speaker_tone(fd, kind, 0);
  return SpeakerDevice{fd, kind, std::move(name)};
}

// Probes from the most specific: the event query, then KIOCSOUND, then whether it is a terminal.
// Each refusal closes the descriptor; each success hands it to the caller in the SpeakerDevice.
std::optional<SpeakerDevice> open_named(const std::string& path, std::string& why) {
  const std::string named = "TAMBIX_SPEAKER_DEVICE=" + path;
  const int fd = open(path.c_str(), OPEN_FLAGS);
  if (fd < 0) {
    why = named + " did not open (" + error_text(errno) + ")";
    return std::nullopt;
  }
  // A negative answer means no input device; it falls through to the console probe below.
  const int tone = lists_tone(fd);
  if (tone == 1) return opened(fd, SpeakerKind::EVENTS, described(path, fd));
  if (tone == 0) {
    close(fd);
    why = named + " is an input device that takes no SND_TONE";
    return std::nullopt;
  }
  // Divisor 0 makes this both the test for a console and a command for silence, so probing never
  // sounds a tone.
  if (ioctl(fd, KIOCSOUND, 0UL) == 0) return opened(fd, SpeakerKind::CONSOLE, path + " (KIOCSOUND)");
  if (isatty(fd)) {
    // Kept before close(), which may overwrite errno.
    const int err = errno;
    close(fd);
    why = named + " is a terminal that takes no KIOCSOUND (" + error_text(err) + ")";
    return std::nullopt;
  }
  // Not a device that answers: a FIFO or a file that stands in for one.
  return opened(fd, SpeakerKind::EVENTS, path);
}

}  // namespace

SpeakerSearch speaker_search_from_environment() {
  SpeakerSearch search;
  if (const char* named = std::getenv("TAMBIX_SPEAKER_DEVICE")) search.named = named;
  return search;
}

std::optional<SpeakerDevice> open_speaker(const SpeakerSearch& search, std::string& why) {
  // A named device is the only one tried: when it fails, the search does not fall back to the
  // others.
  if (!search.named.empty()) return open_named(search.named, why);

  std::string refused;  // a beeper that may not be opened, and why
  for (const auto& [number, event] : event_devices(search.input_directory)) {
    const std::string path = search.input_directory + "/" + event;
    const int fd = open(path.c_str(), OPEN_FLAGS);
    if (fd < 0) {
      const int err = errno;
      // Only the first refused device that sysfs shows to be a beeper is remembered; a refused
      // keyboard or mouse says nothing about sound. The search goes on, as a later device may
      // still open.
      if (refused.empty() && sysfs_lists_tone(search.input_sysfs, event))
        refused = "the beeper " + path + " may not be written (" + error_text(err) + ")";
      continue;
    }
    if (lists_tone(fd) == 1) return opened(fd, SpeakerKind::EVENTS, described(path, fd));
    close(fd);
  }
  std::string events = refused.empty() ? "no input device takes SND_TONE" : refused;

  const int fd = open(search.console.c_str(), OPEN_FLAGS);
  if (fd < 0) {
    why = events + ", and " + search.console + " did not open (" + error_text(errno) + ")";
    return std::nullopt;
  }
  if (ioctl(fd, KIOCSOUND, 0UL) == 0) return opened(fd, SpeakerKind::CONSOLE, search.console + " (KIOCSOUND)");
  const int err = errno;
  close(fd);
  why = events + ", and " +
        (err == EPERM ? "the console refused KIOCSOUND (" + error_text(err) + ")"
                      : "the terminal is not a Linux console");
  return std::nullopt;
}

// SpeakerOutput::hold() calls this from signal handlers, so it must not allocate, lock or throw.
// It may change errno, which hold() saves and restores.
int set_speaker_tone(int fd, SpeakerKind kind, std::uint32_t divisor) {
  if (kind == SpeakerKind::CONSOLE)
    return ioctl(fd, KIOCSOUND, static_cast<unsigned long>(console_sound_argument(divisor))) == 0 ? 0 : -errno;
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = tone_event_hz(divisor);
  const ssize_t written = write(fd, &event, sizeof event);
  if (written == static_cast<ssize_t>(sizeof event)) return 0;
  // A partial event counts as -EIO, which the speaker's thread treats as a device that has gone. A
  // full FIFO gives -EAGAIN instead, which loses only this tone.
  return written < 0 ? -errno : -EIO;
}

}  // namespace platform
