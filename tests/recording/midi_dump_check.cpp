// Checks what pw-mididump printed of a MIDI port: against the same port recorded beside the audio
// (graph_record --midi), or, with no audio to hold the notes against, against the steps played.
//
//   midi_dump_check DUMP --same RECORDED.midi --quantum Q
//                                               # the same messages in the same order, each as far
//                                               # from the first as recorded, to the frame, but for
//                                               # whole cycles of Q frames
//   midi_dump_check DUMP --steps "V V ..." --quantum Q
//                                               # the voices played in turn, over and over: each
//                                               # key in order, each note off the voice's length
//                                               # after its note on (but for whole cycles), All
//                                               # Notes Off last
//
// DUMP is pw-mididump's output: lines "OFFSET: track:N sec:S Note On (channel C): note NAME,
// velocity V", "Note Off", "Controller ... controller N", its note names counting middle C (60) as
// C4; S counts the cycles the dump ran in from its first, so a cycle it (or the recorder) missed
// in a stall of the machine moves what follows by a whole cycle, not by a frame. Prints "key value"
// lines; exits 1 when anything is missing, out of place or out of order.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/synth/offline.h"
#include "sound/midi_keys.h"
#include "sound/voices.h"

namespace {

constexpr double RATE = 48000;
constexpr std::uint8_t NOTE_ON = 0x99, NOTE_OFF = 0x89, CONTROL = 0xB9, ALL_NOTES_OFF = 123;

struct Message {
  long frame;
  std::uint8_t status, key;
};

int key_of(const std::string& name) {
  static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  for (int i = 11; i >= 0; --i) {
    const std::size_t n = std::strlen(names[i]);
    if (name.compare(0, n, names[i]) == 0 && name.size() > n && name[n] != '#') return 12 * (std::atoi(name.c_str() + n) + 1) + i;
  }
  return -1;
}

std::vector<Message> read_dump(const char* path) {
  std::vector<Message> messages;
  std::ifstream in(path);
  std::string line;
  const std::regex note(R"(sec:([0-9.]+) +Note (On|Off) +\(channel 10\): note +([A-G]#?-?[0-9]+))");
  const std::regex control(R"(sec:([0-9.]+) +Controller +\(channel 10\): controller +([0-9]+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, note)) {
      messages.push_back({std::lround(std::stod(m[1]) * RATE), m[2] == "On" ? NOTE_ON : NOTE_OFF,
                          static_cast<std::uint8_t>(key_of(m[3]))});
    } else if (std::regex_search(line, m, control)) {
      messages.push_back({std::lround(std::stod(m[1]) * RATE), CONTROL, static_cast<std::uint8_t>(std::stoi(m[2]))});
    } else if (line.find("sec:") != std::string::npos) {
      messages.push_back({0, 0, 0});  // a message of another kind: never one of ours
    }
  }
  return messages;
}

std::vector<Message> read_recorded(const char* path) {
  std::vector<Message> messages;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    long frame = 0;
    unsigned status = 0, key = 0;
    if (words >> frame >> std::hex >> status >> key)
      messages.push_back({frame, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(key)});
  }
  return messages;
}

// Each voice's length in frames, as the render gives it.
double voice_frames(int voice) {
  platform::OfflineMachine m(static_cast<int>(RATE));
  sound::play_voice(static_cast<std::int16_t>(voice));
  return static_cast<double>(m.clock().position_ns()) * RATE / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const bool same_as = argc == 6 && std::strcmp(argv[2], "--same") == 0;
  const long quantum = argc == 6 && std::strcmp(argv[4], "--quantum") == 0 ? std::atol(argv[5]) : 0;
  if (quantum <= 0 || (!same_as && std::strcmp(argv[2], "--steps") != 0)) {
    std::fprintf(stderr,
                 "usage: midi_dump_check DUMP --same RECORDED.midi --quantum Q | midi_dump_check DUMP --steps \"V V ...\" --quantum Q\n");
    return 2;
  }
  const std::vector<Message> dumped = read_dump(argv[1]);
  std::printf("messages %zu\n", dumped.size());
  if (same_as) {
    const std::vector<Message> recorded = read_recorded(argv[3]);
    bool same = !recorded.empty() && dumped.size() == recorded.size();
    long moved_max = 0, cycles_apart = 0;
    for (std::size_t i = 0; same && i < dumped.size(); ++i) {
      same = dumped[i].status == recorded[i].status && dumped[i].key == recorded[i].key;
      const long moved = (recorded[i].frame - recorded[0].frame) - (dumped[i].frame - dumped[0].frame);
      const long cycles = std::lround(static_cast<double>(moved) / static_cast<double>(quantum));
      cycles_apart = std::max(cycles_apart, std::labs(cycles));
      moved_max = std::max(moved_max, std::labs(moved - cycles * quantum));
    }
    std::printf("recorded_messages %zu\nsame_messages %d\nmoved_max_frames %ld\ncycles_apart %ld\n", recorded.size(),
                same ? 1 : 0, moved_max, cycles_apart);
    // pw-mididump prints its seconds to the microsecond: a frame's rounding.
    return same && moved_max <= 1 ? 0 : 1;
  }

  std::vector<int> voices;
  {
    std::istringstream words(argv[3]);
    for (int v; words >> v;)
      if (sound::midi_key(v) != 0) voices.push_back(v);
  }
  if (voices.empty()) return 2;
  std::map<int, double> lengths;
  for (const int v : voices) lengths[v] = voice_frames(v);
  std::size_t notes = 0, wrong_keys = 0, offs_missing = 0, offs_misplaced = 0, out_of_order = 0;
  std::map<int, bool> sounding;
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const Message& m = dumped[i];
    if (i > 0 && m.frame < dumped[i - 1].frame) ++out_of_order;
    if (m.status == NOTE_OFF) sounding[m.key] = false;
    if (m.status == CONTROL && m.key == ALL_NOTES_OFF) sounding.clear();
    if (m.status != NOTE_ON) continue;
    sounding[m.key] = true;
    const int voice = voices[notes % voices.size()];
    ++notes;
    if (m.key != sound::midi_key(voice)) ++wrong_keys;
    // Its note off next, as far on as the voice lasts: a frame either way for where the voice
    // falls within its frames, half of one for each of the two seconds printed.
    if (i + 1 == dumped.size() || dumped[i + 1].status != NOTE_OFF || dumped[i + 1].key != m.key) {
      ++offs_missing;
      continue;
    }
    const double short_by = lengths[voice] - static_cast<double>(dumped[i + 1].frame - m.frame);
    const double cycles = std::round(short_by / static_cast<double>(quantum));
    if (cycles < 0 || std::abs(short_by - cycles * static_cast<double>(quantum)) > 2.0) ++offs_misplaced;
  }
  std::size_t left_on = 0;
  for (const auto& [key, on] : sounding) left_on += on ? 1 : 0;
  const bool ends_all_off = !dumped.empty() && dumped.back().status == CONTROL && dumped.back().key == ALL_NOTES_OFF;
  std::printf("notes %zu\nwrong_keys %zu\nnote_offs_missing %zu\nnote_offs_misplaced %zu\nmessages_out_of_order %zu\n"
              "ends_with_all_notes_off %d\nnotes_left_on %zu\n",
              notes, wrong_keys, offs_missing, offs_misplaced, out_of_order, ends_all_off ? 1 : 0, left_on);
  const bool ok = notes >= voices.size() && wrong_keys == 0 && offs_missing == 0 && offs_misplaced == 0 &&
                  out_of_order == 0 && ends_all_off && left_on == 0;
  return ok ? 0 : 1;
}
