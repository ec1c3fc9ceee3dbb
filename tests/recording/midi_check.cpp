// Compares the MIDI a live output sent with the audio it played beside it, both recorded on the
// same frames (graph_record --midi): every note on at the frame its voice starts in the audio,
// its note off where that voice ends, the keys in the order of the steps, and All Notes Off after
// the last note.
//
//   midi_check RECORDING.wav MESSAGES --keys "K K ..." --lengths "L L ..." [--dump FILE]
//              [--tolerance FRAMES]
//
// MESSAGES holds "FRAME BYTES" lines (bytes in hex). --keys gives the note on keys of one pass
// through the steps, played over and over, --lengths each step's voice's length in frames, note on
// to note off (a voice may end on an inaudible tone, so its end is not always heard): each note
// off must lie that far from its note on, and nothing of its voice sound after it. Both within
// --tolerance frames (48 unless told). --dump names pw-mididump's output of the same port: it
// must hold the same messages in the same order, each as far from the first as in MESSAGES, to
// the frame. With RECORDING "-" there is no audio to hold the notes against; with MESSAGES "-"
// the messages are pw-mididump's, at its frames. Prints "key value" lines; exits 1 when anything is missing, out of place or out of
// order.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double RATE = 48000;
// Sound above -40 dB: a voice's band-limited edge reaches it within a few samples.
constexpr float LOUD = 0.01f;
// How far around its note on a voice's first sound is looked for.
constexpr long SEARCH = 4800;

struct Message {
  long frame;
  std::uint8_t status, data1, data2;
};

std::vector<Message> read_messages(const char* path) {
  std::vector<Message> messages;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long frame = 0;
    unsigned a = 0, b = 0, c = 0;
    fields >> frame >> std::hex >> a >> b >> c;
    if (fields.fail() && !fields.eof()) continue;
    messages.push_back({frame, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)});
  }
  return messages;
}

// pw-mididump's lines: "OFFSET: track:N sec:S Note On (channel C): note NAME, velocity V", and
// "Note Off", "Controller ... controller 123". Its note names count middle C (60) as C4.
struct Dumped {
  double sec;
  std::uint8_t status, key;
};
int key_of(const std::string& name) {
  static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  for (int i = 11; i >= 0; --i) {
    const std::size_t n = std::strlen(names[i]);
    if (name.compare(0, n, names[i]) == 0 && name.size() > n && (std::isdigit(name[n]) || name[n] == '-'))
      return 12 * (std::atoi(name.c_str() + n) + 1) + i;
  }
  return -1;
}
std::vector<Dumped> read_dump(const char* path) {
  std::vector<Dumped> dumped;
  std::ifstream in(path);
  std::string line;
  const std::regex note(R"(sec:([0-9.]+) +Note (On|Off) +\(channel 10\): note +([A-G]#?-?[0-9]+))");
  const std::regex control(R"(sec:([0-9.]+) +Controller +\(channel 10\): controller +([0-9]+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, note)) {
      dumped.push_back({std::stod(m[1]), static_cast<std::uint8_t>(m[2] == "On" ? 0x99 : 0x89),
                        static_cast<std::uint8_t>(key_of(m[3]))});
    } else if (std::regex_search(line, m, control)) {
      dumped.push_back({std::stod(m[1]), 0xB9, static_cast<std::uint8_t>(std::stoi(m[2]))});
    } else if (line.find("sec:") != std::string::npos) {
      dumped.push_back({0, 0, 0});  // a message of another kind: never one of ours
    }
  }
  return dumped;
}

bool loud(float x) { return std::fabs(x) > LOUD; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> keys, lengths;
  auto numbers = [](const char* text) {
    std::vector<long> v;
    std::istringstream in(text);
    long n;
    while (in >> n) v.push_back(n);
    return v;
  };
  const char* dump = nullptr;
  long tolerance = 48;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--keys") == 0) keys = numbers(argv[i + 1]);
    if (std::strcmp(argv[i], "--lengths") == 0) lengths = numbers(argv[i + 1]);
    if (std::strcmp(argv[i], "--dump") == 0) dump = argv[i + 1];
    if (std::strcmp(argv[i], "--tolerance") == 0) tolerance = std::atol(argv[i + 1]);
  }
  if (argc < 3 || keys.empty() || lengths.size() != keys.size()) {
    std::fprintf(stderr, "usage: midi_check RECORDING.wav MESSAGES --keys \"K K ...\" --lengths \"L L ...\" [--dump FILE] [--tolerance FRAMES]\n");
    return 2;
  }
  const bool with_audio = std::strcmp(argv[1], "-") != 0;
  std::vector<float> audio;
  if (with_audio) {
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (!file || info.channels != 1 || info.samplerate != RATE) {
      std::fprintf(stderr, "midi_check: %s is no mono %g Hz recording\n", argv[1], RATE);
      return 2;
    }
    audio.resize(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, audio.data(), info.frames);
    sf_close(file);
  }
  std::vector<Message> messages;
  if (std::strcmp(argv[2], "-") != 0) {
    messages = read_messages(argv[2]);
  } else if (dump) {
    for (const Dumped& d : read_dump(dump)) messages.push_back({std::lround(d.sec * RATE), d.status, d.key, 0});
    dump = nullptr;
  }
  const long frames = with_audio ? static_cast<long>(audio.size()) : (messages.empty() ? 0 : messages.back().frame + 1);

  int problems = 0;
  auto problem = [&](const char* what, long frame) {
    if (++problems <= 10) std::fprintf(stderr, "midi_check: %s at frame %ld\n", what, frame);
  };
  long notes = 0, on_error_max = 0, off_error_max = 0, heard_after_off_max = 0, all_notes_off = 0;
  long heard_until = 0;  // the last voice's sound ends here
  std::size_t i = 0;
  for (; i < messages.size(); ++i) {
    const Message& on = messages[i];
    if (on.status == 0xB9) break;
    if (on.status != 0x99) {
      problem("a message other than a note on", on.frame);
      continue;
    }
    const std::size_t step = static_cast<std::size_t>(notes) % keys.size();
    if (on.data1 != keys[step]) problem("a key out of order", on.frame);
    ++notes;
    // Its note off next, then the next note on (or the end).
    const bool has_off = i + 1 < messages.size() && messages[i + 1].status == 0x89 && messages[i + 1].data1 == on.data1;
    if (!has_off) {
      problem("a note on without its note off", on.frame);
      continue;
    }
    const Message& off = messages[++i];
    const long off_error = std::labs(off.frame - on.frame - lengths[step]);
    off_error_max = std::max(off_error_max, off_error);
    if (off_error > tolerance) problem("a note off away from its voice's end", off.frame);
    if (!with_audio) continue;
    const long next = i + 1 < messages.size() && messages[i + 1].status == 0x99 ? messages[i + 1].frame : frames;
    // The voice's first sound after the last one's, near its note on, and its last before the
    // next voice.
    long onset = -1;
    for (long f = std::max(heard_until, on.frame - SEARCH); f < std::min(frames, on.frame + SEARCH) && onset < 0; ++f)
      if (loud(audio[static_cast<std::size_t>(f)])) onset = f;
    if (onset < 0) {
      problem("a note on with no sound near it", on.frame);
      continue;
    }
    long end = onset;
    for (long f = onset; f < std::min(frames, next - tolerance); ++f)
      if (loud(audio[static_cast<std::size_t>(f)])) end = f + 1;
    heard_until = end;
    const long on_error = std::labs(onset - on.frame);
    const long heard_after_off = std::max(0L, end - off.frame);
    on_error_max = std::max(on_error_max, on_error);
    heard_after_off_max = std::max(heard_after_off_max, heard_after_off);
    if (on_error > tolerance) problem("a note on away from its voice's start", on.frame);
    if (heard_after_off > tolerance) problem("a voice heard after its note off", off.frame);
  }
  for (; i < messages.size(); ++i) {
    if (messages[i].status == 0xB9 && messages[i].data1 == 123) {
      ++all_notes_off;
    } else {
      problem("a message after All Notes Off", messages[i].frame);
    }
  }
  if (all_notes_off == 0) problem("no All Notes Off after the last note", frames);
  if (notes < static_cast<long>(keys.size())) problem("fewer notes than one pass of the steps", frames);
  std::printf("notes %ld\nmessages %zu\non_error_max_frames %ld\noff_error_max_frames %ld\nheard_after_off_max_frames %ld\n"
              "all_notes_off %ld\n",
              notes, messages.size(), on_error_max, off_error_max, heard_after_off_max, all_notes_off);

  if (dump) {
    const std::vector<Dumped> dumped = read_dump(dump);
    long moved_max = 0;
    bool same = dumped.size() == messages.size();
    for (std::size_t k = 0; same && k < dumped.size(); ++k) {
      same = dumped[k].status == messages[k].status && dumped[k].key == messages[k].data1;
      const long apart = std::lround((dumped[k].sec - dumped[0].sec) * RATE);
      moved_max = std::max(moved_max, std::labs(apart - (messages[k].frame - messages[0].frame)));
    }
    std::printf("dump_messages %zu\ndump_moved_max_frames %ld\n", dumped.size(), moved_max);
    if (!same) problem("pw-mididump's messages differ", 0);
    if (moved_max > 1) problem("pw-mididump's messages lie otherwise apart", 0);
  }
  std::printf("problems %d\n", problems);
  return problems ? 1 : 0;
}
