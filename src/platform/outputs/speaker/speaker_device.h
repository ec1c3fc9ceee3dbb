// Finding the device that sounds the speaker: an input device that takes SND_TONE, or the Linux
// console's KIOCSOUND; and setting a tone on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Where to look, in this order: the named device; else the first event device in input_directory
// whose capabilities list SND_TONE; else KIOCSOUND on the console.
struct SpeakerSearch {
  std::string named;  // TAMBIX_SPEAKER_DEVICE, or empty
  std::string input_directory = "/dev/input";
  std::string input_sysfs = "/sys/class/input";  // says which devices refused to open are beepers
  std::string console = "/dev/tty";              // the terminal the program runs on
};

// The search from the environment: TAMBIX_SPEAKER_DEVICE, the system's places.
SpeakerSearch speaker_search_from_environment();

enum class SpeakerKind { EVENTS, CONSOLE };

struct SpeakerDevice {
  int fd = -1;  // opened write-only, non-blocking, closed on exec; the caller closes it
  SpeakerKind kind = SpeakerKind::EVENTS;
  std::string name;  // for the figures: the path, and what the device calls itself
};

// The device the search finds, silenced; none (and why, in a line) when none may be opened. A named
// device is used only when it is an event device that lists SND_TONE, a terminal that takes
// KIOCSOUND, or a FIFO (written the events all the same: the stand-in of the tests); anything else
// (a file, a folder, /dev/null) is refused without a byte written to it.
std::optional<SpeakerDevice> open_speaker(const SpeakerSearch& search, std::string& why);

// What a terminal that did not take KIOCSOUND (errno `err`) is, after "is": a console that refused
// the permission, or a terminal that is no Linux console.
std::string kiocsound_refusal(int err);

// Sets the speaker to the divisor (0: silent): one SND_TONE event, stamped with the monotonic time
// it was written (the kernel ignores the time; a FIFO's reader sees when each tone was set), or
// KIOCSOUND. 0, or a negative errno. Async-signal-safe.
int set_speaker_tone(int fd, SpeakerKind kind, std::uint32_t divisor);

}  // namespace platform
