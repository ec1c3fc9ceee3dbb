// The ten drum voices as tones, sweeps and random runs on the speaker.
#include "sound/voices.h"

#include "platform/machine/machine.h"
#include "sound/midi_keys.h"

namespace sound {
namespace {

using platform::wait_ms;

void tone(int f) { start_tone(static_cast<std::uint16_t>(f)); }

void drip() {
  // Runs through 1800 tones, 800 to 7996 in steps of 4, with no wait between them. The last one
  // sounds through the wait below and is silenced by play_voice.
  for (int f = 800; f < 8000; f += 4) tone(f);
  wait_ms(11);
}

void click() {
  tone(5000);
  wait_ms(1);
  stop_tone();
  wait_ms(42);
}

void shaker() {
  for (int i = 0; i < 600; ++i) tone(10000 + random_below(20000));
  stop_tone();
  wait_ms(20);
}

void claves() {
  tone(3000);
  wait_ms(20);
  stop_tone();
  wait_ms(26);
}

// Agogo, Low Tom and Kick: a falling sweep of held tones, then a tail with the last one sounding.
void held_sweep(int from, int above, int step, int hold_ms, int tail_ms) {
  // The bound itself is not played. From 6000 down by 1254 above 230 gives 6000, 4746, 3492, 2238
  // and 984, which at 9 ms each plus the 6 ms tail makes 51 ms.
  for (int f = from; f > above; f -= step) {
    tone(f);
    wait_ms(static_cast<std::uint16_t>(hold_ms));
  }
  wait_ms(static_cast<std::uint16_t>(tail_ms));
}

void high_hat() {
  reseed_random();
  for (int i = 0; i < 80; ++i) tone(100 + random_below(100));
  for (int i = 0; i < 400; ++i) tone(8000 + random_below(10000));
  stop_tone();
  wait_ms(27);
}

void snare() {
  reseed_random();
  // The base falls from 2000 to 503 in 500 tones while a random offset is added to each, so single
  // tones may rise although the run as a whole falls.
  for (int f = 2000; f > 500; f -= 3) tone(f + random_below(3000));
  for (int i = 0; i < 350; ++i) tone(random_below(20000));
  stop_tone();
  wait_ms(9);
}

}  // namespace

void play_voice(std::int16_t n) {
  const platform::ToneBurst burst;
  // The voice's first request carries its note on, the stop that ends it the note off.
  platform::Speaker& speaker = platform::machine().speaker;
  const std::uint8_t key = midi_key(n);
  speaker.begin_note(key);
  switch (n) {
    case 1: wait_ms(50); break;
    case 2: drip(); break;
    case 3: click(); break;
    case 4: shaker(); break;
    case 5: claves(); break;
    case 6: held_sweep(6000, 230, 1254, 9, 6); break;
    case 7: high_hat(); break;
    case 8: snare(); break;
    case 9: held_sweep(200, 130, 15, 9, 6); break;
    case 10: held_sweep(100, 0, 6, 2, 8); break;
    default: break;
  }
  speaker.end_note(key);
  stop_tone();
}

void notes_off() { platform::machine().speaker.notes_off(); }

void start_tone(std::uint16_t frequency_hz) { platform::machine().speaker.start_tone(frequency_hz); }
void stop_tone() { platform::machine().speaker.stop_tone(); }
std::uint16_t random_below(std::uint16_t n) { return platform::machine().random.below(n); }
void reseed_random() { platform::machine().random.reseed(platform::machine().time_of_day()); }

}  // namespace sound
