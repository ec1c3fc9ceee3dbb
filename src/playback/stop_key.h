// The keys that stop both players; the editor that played decides what follows.
#pragma once

#include <optional>

namespace playback {

enum class StopKey { ESC, F1, F2, F3, F4 };

// The stop key of a code read during playback, a character code or an extended key's scan code:
// Esc, and F1 to F4, whose scan codes are also the character codes of ";", "<", "=" and ">", so
// those four stop playback too. Nothing for any other code.
std::optional<StopKey> stop_key_of(int code);

// A player stops with key: every note it sent ends (All Notes Off), and the key is returned.
StopKey stop_playing(StopKey key);

}  // namespace playback
