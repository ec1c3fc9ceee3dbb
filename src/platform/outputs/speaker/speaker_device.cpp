// The speaker's device: the named one, the first event device that lists SND_TONE, or the console.
#include "platform/outputs/speaker/speaker_device.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

#include "platform/machine/monotonic.h"
#include "platform/outputs/speaker/speaker_tones.h"

namespace platform {
namespace {

constexpr int OPEN_FLAGS = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr std::size_t LONG_BITS = sizeof(unsigned long) * CHAR_BIT;

// The README's way to the permission a beeper's event device needs.
constexpr const char* PERMISSION_HINT =
    ": join the group input, or give the beeper to a group of yours with the udev rule in the README";

template <std::size_t N>
bool has_bit(const unsigned long (&bits)[N], unsigned bit) {
  return bit / LONG_BITS < N && (bits[bit / LONG_BITS] >> (bit % LONG_BITS) & 1) != 0;
}

// 1 when the input device lists EV_SND and SND_TONE, 0 when it does not, -errno when it is no
// input device.
int lists_tone(int fd) {
  unsigned long types[(EV_CNT + LONG_BITS - 1) / LONG_BITS] = {};
  if (ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0) return -errno;
  if (!has_bit(types, EV_SND)) return 0;
  unsigned long sounds[(SND_CNT + LONG_BITS - 1) / LONG_BITS] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) < 0) return -errno;
  return has_bit(sounds, SND_TONE) ? 1 : 0;
}

// What a file that can be no speaker is, after "is"; null for a character device or a FIFO.
const char* unusable_kind(mode_t mode) {
  if (S_ISCHR(mode) || S_ISFIFO(mode)) return nullptr;
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no device";
}

constexpr const char* NOT_A_SPEAKER = ", not an event device, a console or a FIFO";

std::string input_name(int fd) {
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
  return !last.empty() && (std::strtoul(last.c_str(), nullptr, 16) >> SND_TONE & 1) != 0;
}

// The event devices of the directory in the order of their numbers.
std::vector<std::pair<int, std::string>> event_devices(const std::string& directory) {
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 5 || name.compare(0, 5, "event") != 0) continue;
    if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    found.emplace_back(std::atoi(name.c_str() + 5), name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

SpeakerDevice opened(int fd, SpeakerKind kind, std::string name) {
  set_speaker_tone(fd, kind, 0);
  return SpeakerDevice{fd, kind, std::move(name)};
}

// Only a character device or a FIFO is opened at all (without O_CREAT or O_TRUNC, and not
// blocking on a FIFO): a file is never written, nor is a lock the process holds on it given up by
// closing a descriptor of it. The open descriptor is checked again, in case the path has changed.
std::optional<SpeakerDevice> open_named(const std::string& path, std::string& why) {
  const std::string named = "TAMBIX_SPEAKER_DEVICE=" + path;
  struct stat found {};
  if (stat(path.c_str(), &found) != 0) {
    why = named + " did not open (" + error_text(errno) + ")";
    return std::nullopt;
  }
  if (const char* kind = unusable_kind(found.st_mode)) {
    why = named + " is " + kind + NOT_A_SPEAKER;
    return std::nullopt;
  }
  const int fd = open(path.c_str(), OPEN_FLAGS);
  if (fd < 0) {
    const int err = errno;
    if (err == ENXIO && S_ISFIFO(found.st_mode))
      why = named + " is a FIFO that nothing reads";
    else if (err == EACCES)
      why = named + " may not be written (" + error_text(err) + ")" + (S_ISCHR(found.st_mode) ? PERMISSION_HINT : "");
    else
      why = named + " did not open (" + error_text(err) + ")";
    return std::nullopt;
  }
  const auto refuse = [&](const std::string& reason) {
    close(fd);
    why = named + " " + reason;
    return std::nullopt;
  };
  struct stat opened_as {};
  if (fstat(fd, &opened_as) != 0) return refuse("did not open (" + error_text(errno) + ")");
  if (const char* kind = unusable_kind(opened_as.st_mode)) return refuse(std::string("is ") + kind + NOT_A_SPEAKER);
  if (S_ISFIFO(opened_as.st_mode)) return opened(fd, SpeakerKind::EVENTS, path);

  const int tone = lists_tone(fd);
  if (tone == 1) return opened(fd, SpeakerKind::EVENTS, described(path, fd));
  if (tone == 0) return refuse("is an input device that takes no SND_TONE");
  // KIOCSOUND is asked only of a terminal: on another device the same number may mean anything.
  if (!isatty(fd)) return refuse("is a character device, but neither an event device nor a terminal");
  if (ioctl(fd, KIOCSOUND, 0UL) == 0) return opened(fd, SpeakerKind::CONSOLE, path + " (KIOCSOUND)");
  return refuse("is " + kiocsound_refusal(errno));
}

}  // namespace

std::string kiocsound_refusal(int err) {
  // The kernel lets only the processes a console is the terminal of (or CAP_SYS_TTY_CONFIG) sound it.
  if (err == EPERM || err == EACCES)
    return "a console that refused KIOCSOUND: permission refused (" + error_text(err) +
           "; a console sounds only for the programs that run on it)";
  return "a terminal that takes no KIOCSOUND (" + error_text(err) + ")";
}

SpeakerSearch speaker_search_from_environment() {
  SpeakerSearch search;
  if (const char* named = std::getenv("TAMBIX_SPEAKER_DEVICE")) search.named = named;
  return search;
}

std::optional<SpeakerDevice> open_speaker(const SpeakerSearch& search, std::string& why) {
  if (!search.named.empty()) return open_named(search.named, why);

  std::string refused;  // a beeper that may not be opened, and why
  for (const auto& [number, event] : event_devices(search.input_directory)) {
    const std::string path = search.input_directory + "/" + event;
    const int fd = open(path.c_str(), OPEN_FLAGS);
    if (fd < 0) {
      const int err = errno;
      if (refused.empty() && sysfs_lists_tone(search.input_sysfs, event))
        refused = "the beeper " + path + " may not be written (" + error_text(err) + ")" +
                  (err == EACCES ? PERMISSION_HINT : "");
      continue;
    }
    struct stat opened_as {};
    if (fstat(fd, &opened_as) == 0 && S_ISCHR(opened_as.st_mode) && lists_tone(fd) == 1)
      return opened(fd, SpeakerKind::EVENTS, described(path, fd));
    close(fd);
  }
  std::string events = refused.empty() ? "no input device takes SND_TONE" : refused;

  const int fd = open(search.console.c_str(), OPEN_FLAGS);
  if (fd < 0) {
    why = events + ", and " + search.console + " did not open (" + error_text(errno) + ")";
    return std::nullopt;
  }
  const bool terminal = isatty(fd);
  if (terminal && ioctl(fd, KIOCSOUND, 0UL) == 0)
    return opened(fd, SpeakerKind::CONSOLE, search.console + " (KIOCSOUND)");
  const int err = terminal ? errno : ENOTTY;
  close(fd);
  why = events + ", and " +
        (err == EPERM || err == EACCES ? search.console + " is " + kiocsound_refusal(err)
                                       : "the terminal is not a Linux console");
  return std::nullopt;
}

int set_speaker_tone(int fd, SpeakerKind kind, std::uint32_t divisor) {
  if (kind == SpeakerKind::CONSOLE)
    return ioctl(fd, KIOCSOUND, static_cast<unsigned long>(console_sound_argument(divisor))) == 0 ? 0 : -errno;
  input_event event{};
  const std::int64_t now = monotonic_ns();
  event.input_event_sec = static_cast<decltype(event.input_event_sec)>(now / NS_PER_S);
  event.input_event_usec = static_cast<decltype(event.input_event_usec)>(now % NS_PER_S / 1000);
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = tone_event_hz(divisor);
  const ssize_t written = write(fd, &event, sizeof event);
  if (written == static_cast<ssize_t>(sizeof event)) return 0;
  return written < 0 ? -errno : -EIO;
}

}  // namespace platform
