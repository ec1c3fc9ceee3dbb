// Pattern playback: steps 1 to the repeat marker over and over, with live tempo keys.
#pragma once

#include <cstdint>
#include <optional>

#include "library/records.h"

namespace patterns {

// Milliseconds of wait after a played step at tempo t: (68 - t) * 224 div 100.
std::uint16_t step_delay_ms(int tempo);

// Entries 1..32 the steps' instruments, entry (repeat marker + 1) the end mark.
using PlayList = base::OneBased<std::int16_t, library::STEPS_PER_PATTERN + 1>;
inline constexpr std::int16_t PLAY_LIST_END = -1;
PlayList build_play_list(const library::PatternRecord& pattern);

// A step is two halves with no screen output: step_voice sounds the instrument to its end,
// step_wait waits step_delay_ms(tempo). Live pattern playback draws its normal block between
// them and reads the tempo only for the wait; sound_step runs both halves back to back for
// song playback and the offline renderer, so all three share the same timing code.
void step_voice(int instrument);
void step_wait(int tempo);
void sound_step(int instrument, int tempo);

// The tempo keys of both playbacks, by scan code: Up/Right +1, Down/Left -1, PgDn +10, PgUp -10,
// End 67, Home 1; the tempo bar on row 18 follows in normal colours. Other codes change nothing.
void apply_tempo_key(std::uint8_t scan_code, std::int16_t& tempo);
// The keys that stop both playbacks; the editor that played decides what follows.
enum class StopKey { ESC, F1, F2, F3, F4 };
// The stop key of a code read during playback, a character code or an extended key's scan code:
// Esc, and F1 to F4, whose scan codes are also the character codes of ";", "<", "=" and ">", so
// those four stop playback too. Nothing for any other code.
std::optional<StopKey> stop_key_of(int code);

// Plays the edited pattern from step 1 until a stop key arrives, and returns it; mode is the
// editor's command before. Tempo keys change pattern.tempo in place.
StopKey play_pattern(library::PatternRecord& pattern, int mode);

}  // namespace patterns
