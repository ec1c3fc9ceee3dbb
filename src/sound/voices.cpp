// Placeholder until the drum voices land.
#include "sound/voices.h"

#include "platform/machine.h"

namespace sound {

void play_voice(std::int16_t) { platform::machine().speaker.stop_tone(); }
void start_tone(std::uint16_t frequency_hz) { platform::machine().speaker.start_tone(frequency_hz); }
void stop_tone() { platform::machine().speaker.stop_tone(); }
std::uint16_t random_below(std::uint16_t n) { return platform::machine().random.below(n); }
void reseed_random() { platform::machine().random.reseed(platform::machine().time_of_day()); }

}  // namespace sound
