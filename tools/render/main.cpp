// tambix-render: renders one voice, a pattern or a song to an audio or MIDI file through the offline machine.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "library/data_file.h"
#include "library/records.h"
#include "platform/files/files.h"
#include "platform/files/out_of_memory.h"
#include "platform/files/tool_process.h"
#include "platform/machine/machine.h"
#include "platform/machine/monotonic.h"
#include "platform/sound_files/midi_file.h"
#include "platform/sound_files/sound_file.h"
#include "platform/synth/offline.h"
#include "playback/play_lists.h"
#include "playback/step_timing.h"
#include "sound/midi_keys.h"
#include "sound/voices.h"

namespace {

constexpr const char* PROGRAM = "tambix-render";
constexpr const char* USAGE =
    "usage: tambix-render (--voice N | --pattern N | --song N) [--cycles K] [--data FILE] [--rate HZ] -o FILE\n";
constexpr const char* HELP =
    "\n"
    "Renders one drum voice, a pattern or a song of a Tambix library to a file, as Tambix\n"
    "plays it: WAV or FLAC (mono, 16 bits a sample) or a Standard MIDI File, as the\n"
    "extension of FILE (.wav, .flac or .mid) says. The data file is read, never written.\n"
    "\n"
    "  --voice N          instrument N alone, 1 to 10 (1 Rest, 2 Drip ... 10 Kick)\n"
    "  --pattern N        pattern slot N, 1 to 48: steps 1 to its repeat marker\n"
    "  --song N           song slot N, 1 to 48: its modules once through\n"
    "  --cycles K         passes through the pattern or song, 1 to 9999 (default 1)\n"
    "  --data FILE        the library to read (default TAMBIX.DAT in this directory)\n"
    "  --rate HZ          sample rate, 8000 to 192000 (default 48000)\n"
    "  -o, --output FILE  the file to write; a file there is replaced only once the\n"
    "                     new one is whole\n"
    "  -h, --help         show this text and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Exit status: 0 the file is written; 1 it cannot be written; 2 a wrong argument,\n"
    "a slot without a name or no data file; 2 to 8 the data file's error, as tambix\n"
    "reports it; 129, 130 or 143 stopped by SIGHUP, SIGINT or SIGTERM, the output left\n"
    "as it was. See tambix-render(1).\n";
constexpr int USAGE_STATUS = 2;
constexpr int CANNOT_WRITE_STATUS = 1;
constexpr int MIN_RATE = 8000, MAX_RATE = 192000;
// --cycles: passes through the pattern or song (not a song module's own cycles).
constexpr int MAX_PASSES = 9999;
using platform::NS_PER_S;
constexpr std::int64_t MS = 1'000'000;

enum OptionId { VOICE = 256, PATTERN, SONG, CYCLES, DATA, RATE };
const std::vector<platform::ToolOption> OPTIONS = {
    {"voice", true, VOICE},   {"pattern", true, PATTERN}, {"song", true, SONG}, {"cycles", true, CYCLES},
    {"data", true, DATA},     {"rate", true, RATE},       {"output", true, 'o'}, {"help", false, 'h'},
    {"version", false, 'V'},
};

enum class What { none, voice, pattern, song };
enum class Output { wav, flac, midi };

struct Options {
  What what = What::none;
  int number = 0;
  int cycles = 1;
  bool cycles_given = false;
  std::optional<std::string> data;
  int rate = platform::DEFAULT_SAMPLE_RATE;
  std::string output;
  Output type = Output::wav;
};

// Messages name files, links' targets and arguments as they are given: printable, whatever they hold.
// A wrong argument: what is wrong, and where to read how it goes.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
               platform::printable(message).c_str(), PROGRAM);
  std::exit(USAGE_STATUS);
}

[[noreturn]] void fail(const std::string& message, int status = USAGE_STATUS) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, platform::printable(message).c_str());
  std::exit(status);
}

// The value of an option that takes a whole number from low to high; else a usage error naming both.
int whole_value(const platform::ToolArgument& a, int low, int high) {
  long long value = 0;
  const char* begin = a.value.data();
  const char* end = begin + a.value.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  if (stop != end || begin == end || (error != std::errc() && error != std::errc::result_out_of_range))
    usage_error(a.name + " '" + a.value + "' is not a whole number from " + range);
  if (error != std::errc() || value < low || value > high) usage_error(a.name + " " + a.value + " is outside " + range);
  return static_cast<int>(value);
}

std::optional<Output> output_type(const std::string& path) {
  if (const auto sound = platform::sound_file_type(path))
    return *sound == platform::SoundFileType::wav ? Output::wav : Output::flac;
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == "mid") return Output::midi;
  return std::nullopt;
}

[[noreturn]] void print_and_exit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::exit(std::fflush(stdout) == 0 ? 0 : CANNOT_WRITE_STATUS);
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> operands;
  for (const platform::ToolArgument& a : platform::read_command_line(argc, argv, OPTIONS, operands)) {
    auto number = [&a](int low, int high) { return whole_value(a, low, high); };
    auto select = [&](What what, int count) {
      if (o.what != What::none) usage_error("only one of --voice, --pattern and --song may be given");
      o.what = what;
      o.number = number(1, count);
    };
    switch (a.id) {
      case 0:
        usage_error(a.value);
      case 'h':
        print_and_exit(std::string(USAGE) + HELP);
      case 'V':
        print_and_exit(std::string(PROGRAM) + " " + std::string(base::FULL_VERSION) + "\n");
      case VOICE:
        select(What::voice, library::INSTRUMENT_COUNT);
        break;
      case PATTERN:
        select(What::pattern, library::MAX_PATTERNS);
        break;
      case SONG:
        select(What::song, library::MAX_SONGS);
        break;
      case CYCLES:
        o.cycles = number(1, MAX_PASSES);
        o.cycles_given = true;
        break;
      case DATA:
        o.data = a.value;
        break;
      case RATE:
        o.rate = number(MIN_RATE, MAX_RATE);
        break;
      case 'o':
        // The last of two would silently win, and the file it names would be replaced.
        if (!o.output.empty()) usage_error("-o/--output is given twice");
        if (a.value.empty()) usage_error("-o/--output names no file");
        o.output = a.value;
        break;
    }
  }
  if (!operands.empty()) usage_error("unexpected argument '" + operands.front() + "'");
  if (o.what == What::none) usage_error("one of --voice, --pattern and --song is needed");
  if (o.output.empty()) usage_error("-o FILE is needed");
  if (o.what == What::voice && o.cycles_given) usage_error("--cycles does not go with --voice");
  if (o.what == What::voice && o.data) usage_error("--data does not go with --voice");
  const auto type = output_type(o.output);
  if (!type) usage_error("the output " + o.output + " is not a .wav, .flac or .mid file");
  o.type = *type;
  return o;
}

std::string data_path(const Options& o) { return o.data.value_or(library::DATA_FILE_NAME); }

// Reads the library with the program's own reader, parser and reports, and never writes a file.
void load_data(const Options& o) {
  const std::string path = data_path(o);
  if (!library::read_library_if_present(path, library::pattern_table, library::song_table))
    fail("no data file " + path);
}

// Ends the program unless slot n of the table is named.
template <typename Table>
void check_slot(const std::string& kind, const Table& table, int n) {
  if (table[n].name.empty()) fail(kind + " slot " + std::to_string(n) + " has no name");
}

// What is rendered: one pass of steps (a voice is one step without a wait), the passes, and the
// length of every step on the timeline, so that the whole length is known before the start.
struct Plan {
  std::vector<int> steps;
  int tempo = 0;
  int passes = 1;
  bool voice = false;
  std::array<std::int64_t, library::INSTRUMENT_COUNT + 1> voice_ns{};

  std::int64_t step_ns(int instrument) const {
    return voice_ns[instrument] + (voice ? 0 : playback::step_delay_ms(tempo) * MS);
  }
  std::int64_t pass_ns() const {
    std::int64_t sum = 0;
    for (const int v : steps) sum += step_ns(v);
    return sum;
  }
  std::int64_t total_ns() const { return pass_ns() * passes; }
  std::uint64_t notes() const {
    std::uint64_t n = 0;
    for (const int v : steps) n += v != 1;
    return n * static_cast<std::uint64_t>(passes);
  }
};

Plan make_plan(const Options& o) {
  Plan plan;
  plan.passes = o.cycles;
  // Each voice's length on the timeline, from a machine of its own: the render's random numbers
  // stay as they are.
  for (int v = 1; v <= library::INSTRUMENT_COUNT; ++v) {
    platform::OfflineMachine probe(o.rate);
    sound::play_voice(static_cast<std::int16_t>(v));
    plan.voice_ns[v] = probe.clock().position_ns();
  }
  if (o.what == What::voice) {
    plan.voice = true;
    plan.steps = {o.number};
  } else if (o.what == What::pattern) {
    const library::PatternRecord& pattern = library::pattern_table[o.number];
    plan.steps = playback::one_pass(playback::build_play_list(pattern));
    plan.tempo = pattern.tempo;
  } else {
    // The song's step list once through: its end or its repeat entry closes one pass.
    const library::SongRecord& song = library::song_table[o.number];
    static playback::SongStepList list;
    playback::build_song_step_list(song, library::pattern_table, list);
    plan.steps = playback::one_pass(list);
    plan.tempo = song.tempo;
  }
  return plan;
}

std::string audio_time(std::int64_t ns) {
  const std::int64_t tenths = ns / (NS_PER_S / 10);
  const std::int64_t s = tenths / 10;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
                static_cast<long long>(tenths % 10));
  return text;
}

std::string bytes_text(std::uint64_t bytes) {
  char text[32];
  const double b = static_cast<double>(bytes);
  if (b >= 1e9)
    std::snprintf(text, sizeof text, "%.1f GB", b / 1e9);
  else if (b >= 1e6)
    std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
  else
    std::snprintf(text, sizeof text, "%.1f kB", b / 1e3);
  return text;
}

// A bar on standard error while it is a terminal, once the render has taken a second.
class Progress {
 public:
  Progress(bool shown, std::int64_t total_ns) : shown_(shown), total_ns_(total_ns) {}

  void update(std::int64_t done_ns) {
    if (!shown_) return;
    const std::int64_t now = platform::monotonic_ns();
    if (now - start_ns_ < NS_PER_S || now - last_ns_ < 100 * MS) return;
    last_ns_ = now;
    draw(done_ns);
  }
  // A bar that was shown ends full.
  void finish() {
    if (drawn_) draw(total_ns_);
    end();
  }
  // Ends the bar's line, so that what follows starts on a line of its own.
  void end() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  void draw(std::int64_t done_ns) {
    const int percent = total_ns_ > 0 ? static_cast<int>(done_ns * 100 / total_ns_) : 100;
    std::string bar(static_cast<std::size_t>(percent * BAR / 100), '#');
    bar.resize(BAR, '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %s done, %s to go ", bar.c_str(), percent, audio_time(done_ns).c_str(),
                 audio_time(total_ns_ - done_ns).c_str());
    drawn_ = true;
  }

  static constexpr int BAR = 30;
  bool shown_;
  bool drawn_ = false;
  std::int64_t total_ns_;
  std::int64_t start_ns_ = platform::monotonic_ns();
  std::int64_t last_ns_ = start_ns_;  // nothing drawn before the first second is up
};

// The output's new file, written beside it and renamed over it once complete.
class OutputFile {
 public:
  OutputFile(const std::string& path, Progress& progress) : path_(path), progress_(progress) { current = this; }
  ~OutputFile() { current = nullptr; }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The one of this run, while it lives.
  static inline OutputFile* current = nullptr;
  // Removes the new file, allocating nothing.
  void abandon() { file_.abandon(); }

  void begin(std::uint64_t least_bytes) {
    if (const auto failed = file_.begin(path_)) {
      if (failed->not_regular) fail(path_ + " is not a regular file; it is left as it is");
      cannot_write(failed->operation + " " + failed->file + ": " + failed->reason);
    }
    const auto room = platform::room_for_file(file_.target());
    if (room && least_bytes > *room)
      cannot_write("it needs " + bytes_text(least_bytes) + " and there is room for " + bytes_text(*room));
  }
  int descriptor() const { return file_.descriptor(); }

  // After every step: a signal that arrived ends the render, with nothing left behind.
  void check_interruption() {
    if (const int signal = platform::interruption()) {
      file_.abandon();
      progress_.end();
      std::fprintf(stderr, "%s: interrupted; %s is left as it was\n", PROGRAM, platform::printable(path_).c_str());
      platform::end_by_signal(signal);
    }
  }

  void commit() {
    check_interruption();
    if (const auto failed = file_.commit()) cannot_write(failed->operation + " " + failed->file + ": " + failed->reason);
  }

  [[noreturn]] void cannot_write(const std::string& error) {
    file_.abandon();
    progress_.end();
    fail("cannot write " + path_ + ": " + error, CANNOT_WRITE_STATUS);
  }

 private:
  std::string path_;
  Progress& progress_;
  platform::Replacement file_;
};

void play_step(const Plan& plan, int instrument) {
  if (plan.voice)
    sound::play_voice(static_cast<std::int16_t>(instrument));
  else
    playback::sound_step(instrument, plan.tempo);
}

void render_sound(const Options& o, const Plan& plan, platform::OfflineMachine& machine, OutputFile& out,
                  Progress& progress) {
  // A voice file goes on until its closing edge has settled, so that it ends in exact silence.
  const std::uint64_t frames =
      machine.synth().frame_at(plan.total_ns()) + (plan.voice ? platform::Synth::EDGE_FRAMES + 1 : 0);
  out.begin(o.type == Output::wav ? platform::SoundFileWriter::wav_bytes(frames) : 0);
  platform::SoundFileWriter file;
  const auto type = o.type == Output::wav ? platform::SoundFileType::wav : platform::SoundFileType::flac;
  if (const std::string error = file.open(out.descriptor(), type, o.rate, frames); !error.empty())
    out.cannot_write(error);

  // Each step's samples go to the file as soon as they are rendered, a block at a time.
  std::vector<float> block(4096);
  platform::Synth& synth = machine.synth();
  auto render_to = [&](std::uint64_t end) {
    while (synth.frames_rendered() < end) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - synth.frames_rendered()));
      synth.render(block.data(), n);
      if (const std::string error = file.write(block.data(), n); !error.empty()) out.cannot_write(error);
    }
    out.check_interruption();
  };
  for (int pass = 0; pass < plan.passes; ++pass)
    for (const int v : plan.steps) {
      play_step(plan, v);
      render_to(synth.frame_at(machine.clock().position_ns()));
      progress.update(machine.clock().position_ns());
    }
  render_to(frames);
  if (const std::string error = file.close(); !error.empty()) out.cannot_write(error);
  if (const std::string error = platform::SoundFileWriter::read_back(out.descriptor(), frames); !error.empty())
    out.cannot_write(error);
}

void render_midi(const Plan& plan, OutputFile& out, Progress& progress) {
  out.begin(platform::MidiFileWriter::minimum_bytes(plan.notes()));
  platform::MidiFileWriter file;
  if (const std::string error = file.open(out.descriptor()); !error.empty()) out.cannot_write(error);
  // Onsets added up in nanoseconds, each note rounded to ticks from its own absolute time.
  std::int64_t at = 0;
  for (int pass = 0; pass < plan.passes; ++pass) {
    for (const int v : plan.steps) {
      if (const int key = sound::midi_key(v); key != 0)
        if (const std::string error = file.note(at, plan.voice_ns[v], key); !error.empty())
          out.cannot_write(error);
      at += plan.step_ns(v);
    }
    out.check_interruption();
    progress.update(at);
  }
  if (const std::string error = file.close(at); !error.empty()) out.cannot_write(error);
}

int render_file(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // One machine for the whole run: it reports the data file's errors under this program's name.
  platform::OfflineMachine machine(o.rate);
  machine.machine().program_name = PROGRAM;
  if (o.what != What::voice) load_data(o);
  if (o.what == What::pattern) check_slot("pattern", library::pattern_table, o.number);
  if (o.what == What::song) check_slot("song", library::song_table, o.number);
  // The data file (./TAMBIX.DAT for a voice) is never written over, by any name that leads to it.
  if (platform::same_file(o.output, data_path(o)))
    fail("the output " + o.output + " is the data file " + data_path(o) + "; nothing is written");

  const Plan plan = make_plan(o);
  const bool terminal = platform::standard_error_is_terminal();
  if (terminal)
    std::fprintf(stderr, "%s: %s of audio to %s\n", PROGRAM, audio_time(plan.total_ns()).c_str(),
                 platform::printable(o.output).c_str());
  Progress progress(terminal, plan.total_ns());
  // Before this render's own new file: those of renders that were killed.
  platform::remove_abandoned_temporaries(o.output);
  OutputFile out(o.output, progress);
  if (o.type == Output::midi)
    render_midi(plan, out, progress);
  else
    render_sound(o, plan, machine, out, progress);
  out.commit();
  progress.finish();
  return 0;
}

// Before the program's own static objects are made, which may already find no memory. Out of
// memory, the output is left as it was.
[[gnu::constructor(101)]] void end_on_out_of_memory() {
  platform::end_on_out_of_memory(PROGRAM, [] {
    if (OutputFile::current) OutputFile::current->abandon();
  });
}

}  // namespace

int main(int argc, char** argv) {
  platform::catch_interruptions();
  return render_file(argc, argv);
}
