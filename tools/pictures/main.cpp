// tambix-pictures: draws the README's pictures and the desktop entry's icon. The screens (and the
// icon, the title screen's logo) come from the program's own screen model, the real code driven by
// scripted keys on the test machine, on the demo library examples/TAMBIX.DAT; the waveforms from
// what tambix-render writes. With --check it compares them with the files in DIR instead.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "library/data_file.h"
#include "library/records.h"
#include "patterns/directory.h"
#include "platform/machine/machine.h"
#include "platform/sound_files/sound_file.h"
#include "platform/synth/synth.h"
#include "shell/root_menu.h"
#include "songs/directory.h"
#include "support/test_machine.h"
#include "tools/pictures/svg.h"

namespace {

constexpr const char* USAGE = "usage: tambix-pictures [--check] DIR";

// Ends the run at the first blocking point at or after at_ms while a voice sounds (so that a
// playing step is lit), keeping the screen as it was then.
class StopAt final : public platform::Display {
 public:
  struct Reached {};
  StopAt(test::TestMachine& m, std::int64_t at_ms) : m_(m), at_ns_(at_ms * 1'000'000) {}
  void present(const platform::Screen&) override {
    if (m_.clock.position_ns() >= at_ns_ && platform::machine().speaker.sounding()) throw Reached{};
  }

 private:
  test::TestMachine& m_;
  std::int64_t at_ns_;
};

// Starts the program on the demo library with the scripted keys, until the keys run out (or
// until a voice sounds at stop_ms on the timeline or later), and draws the screen as it then is.
template <typename Draw>
std::string drawn_screen(std::initializer_list<std::string_view> keys, std::optional<std::int64_t> stop_ms, Draw draw) {
  test::TestMachine m;
  // The program loads the demo library from TAMBIX.DAT, as a user starting from it does.
  std::filesystem::copy_file(TAMBIX_EXAMPLE_LIBRARY, library::DATA_FILE_NAME);
  m.press(keys);
  std::optional<StopAt> stop;
  if (stop_ms) {
    stop.emplace(m, *stop_ms);
    platform::machine().display = &*stop;
  }
  try {
    shell::run_root_menu(library::pattern_table, library::song_table,
                         {patterns::pattern_directory, songs::song_directory});
  } catch (const test::KeysExhausted&) {
  } catch (const StopAt::Reached&) {
  }
  platform::machine().display = nullptr;
  return draw(m.screen());
}

std::string screen_picture(std::initializer_list<std::string_view> keys, std::string_view title,
                           std::optional<std::int64_t> stop_ms = std::nullopt) {
  return drawn_screen(keys, stop_ms, [title](const platform::Screen& screen) { return pictures::screen_svg(screen, title); });
}

// The desktop entry's icon: the title screen's logo, which fills rows 1 to 16 up to column 79.
std::string icon_picture() {
  return drawn_screen({}, std::nullopt, [](const platform::Screen& screen) {
    return pictures::icon_svg(screen, {1, 1, 79, 16}, "Tambix");
  });
}

std::vector<float> render_voice(const std::filesystem::path& render, int n) {
  const std::string file = "voice" + std::to_string(n) + ".wav";
  std::ostringstream command_line;
  command_line << '\'' << render.string() << "' --voice " << n << " -o " << file;
  const std::string command = command_line.str();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "tambix-pictures: %s failed\n", command.c_str());
    std::exit(1);
  }
  const auto contents = platform::read_sound_file(file);
  if (!contents || contents->channels != 1 || contents->sample_rate != platform::DEFAULT_SAMPLE_RATE) {
    std::fprintf(stderr, "tambix-pictures: cannot read %s as the mono file it should be\n", file.c_str());
    std::exit(1);
  }
  return contents->samples;
}

// Each voice rendered alone by tambix-render, read back from the file it wrote. Rendered twice:
// the voices that reseed their random pitches from the time of day differ every time.
std::string voices_picture(const std::filesystem::path& render) {
  test::TestMachine m;  // a fresh working directory, and the instrument names
  std::vector<pictures::Waveform> voices;
  for (int n = 1; n <= library::INSTRUMENT_COUNT; ++n) {
    std::string name(library::instrument_names[n].view());
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    std::vector<float> samples = render_voice(render, n);
    const bool random = render_voice(render, n) != samples;
    voices.push_back({name, platform::DEFAULT_SAMPLE_RATE, std::move(samples), random});
  }
  return pictures::waveforms_svg(voices, "The ten voices, as tambix-render writes them");
}

// The picture without the samples of its random voices, which no two renders share.
std::string without_random_samples(std::string_view svg) {
  std::string out;
  std::size_t start = 0;
  while (start < svg.size()) {
    std::size_t end = svg.find('\n', start);
    end = end == std::string_view::npos ? svg.size() : end + 1;
    const std::string_view line = svg.substr(start, end - start);
    out += line.substr(0, line.starts_with(pictures::RANDOM_WAVE) ? pictures::RANDOM_WAVE.size() : line.size());
    start = end;
  }
  return out;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const bool check = !args.empty() && args.front() == "--check";
  if (check) args.erase(args.begin());
  if (args.size() != 1) {
    std::fprintf(stderr, "%s\n", USAGE);
    return 2;
  }
  // Absolute: every picture is drawn in a fresh working directory of its own.
  const std::filesystem::path dir = std::filesystem::absolute(args.front());
  const std::filesystem::path render = TAMBIX_RENDER;

  const std::pair<std::string, std::string> pictures[] = {
      {"title.svg", screen_picture({}, "Tambix: the title screen and root menu")},
      {"pattern-directory.svg", screen_picture({"F1", "Down"}, "Tambix: the pattern directory")},
      {"pattern-editor.svg",
       screen_picture({"F1", "F1", "F1"}, "Tambix: the pattern editor, playing", 2000)},
      {"song-editor.svg", screen_picture({"F2", "F1"}, "Tambix: the song editor")},
      {"voices.svg", voices_picture(render)},
      {"icon.svg", icon_picture()},
  };

  int differing = 0;
  for (const auto& [name, svg] : pictures) {
    const std::filesystem::path path = dir / name;
    if (check) {
      const auto committed = read_text(path);
      if (!committed || without_random_samples(*committed) != without_random_samples(svg)) {
        std::fprintf(stderr, "tambix-pictures: %s differs from what the program draws now; redraw it with "
                             "tambix-pictures %s\n", path.c_str(), args.front().data());
        ++differing;
      }
      continue;
    }
    std::ofstream out(path, std::ios::binary);
    out << svg;
    if (!out.flush()) {
      std::fprintf(stderr, "tambix-pictures: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return differing == 0 ? 0 : 1;
}
