// tambix-render end to end: the built program run on voices, patterns and songs from a real data file,
// and every way a render can fail or be stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/data_file.h"
#include "library/load/load.h"
#include "library/records.h"
#include "platform/files/files.h"
#include "platform/sound_files/sound_file.h"
#include "render_support.h"
#include "support/test_machine.h"

namespace {

using render_test::pattern;
using render_test::samples_of;

namespace fs = std::filesystem;
constexpr std::int64_t MS = 1'000'000;

struct Outcome {
  int status = -1;    // the exit status, or 128 + the signal that ended it
  std::string error;  // stderr
  std::string output;  // stdout
};

struct Launch {
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  std::string directory = ".";  // where it runs
  bool as_nobody = false;       // gives up root first
  bool terminal = false;  // stderr on a new pseudo-terminal instead of stderr.txt
};

// A tambix-render started in the test machine's working directory.
struct Running {
  pid_t pid = -1;
  int terminal = -1;  // the pseudo-terminal's master side
  std::string shown;  // what it wrote on the terminal so far

  // Reads what the terminal has for up to ms milliseconds.
  void read_terminal(int ms) {
    pollfd p{terminal, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, ms) > 0) {
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
      ms = 0;
    }
  }

  Outcome wait() {
    int status = 0;
    while (waitpid(pid, &status, terminal >= 0 ? WNOHANG : 0) == 0) read_terminal(50);
    if (terminal >= 0) {
      read_terminal(0);
      close(terminal);
    }
    Outcome run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::stringstream error;
    error << std::ifstream("stderr.txt").rdbuf();
    run.error = terminal >= 0 ? shown : error.str();
    std::stringstream output;
    output << std::ifstream("stdout.txt").rdbuf();
    run.output = output.str();
    return run;
  }
};

Running start(const std::vector<std::string>& args, const Launch& launch = {}) {
  Running r;
  std::string terminal_name;
  if (launch.terminal) {
    r.terminal = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(r.terminal, 0);
    EXPECT_EQ(grantpt(r.terminal), 0);
    EXPECT_EQ(unlockpt(r.terminal), 0);
    terminal_name = ptsname(r.terminal);
  }
  std::vector<std::string> argv = {TAMBIX_BINARY_DIR "/tambix-render"};
  argv.insert(argv.end(), args.begin(), args.end());
  r.pid = fork();
  if (r.pid == 0) {
    const int err = launch.terminal ? open(terminal_name.c_str(), O_RDWR)
                                    : open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    dup2(open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    const rlimit limit{launch.file_size_limit, launch.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    const rlimit memory{launch.address_space_limit, launch.address_space_limit};
    setrlimit(RLIMIT_AS, &memory);
    if (chdir(launch.directory.c_str()) != 0) _exit(126);
    if (launch.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    std::vector<char*> c_args;
    for (auto& a : argv) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    execv(c_args[0], c_args.data());
    _exit(127);
  }
  return r;
}

Outcome render(const std::vector<std::string>& args, const Launch& launch = {}) { return start(args, launch).wait(); }

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// What a failed render leaves in the directory: the names there, the runner's own files aside.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "stderr.txt" && e.path().filename() != "stdout.txt")
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<float> voice(int n) {
  const std::string file = "voice" + std::to_string(n) + ".wav";
  EXPECT_EQ(render({"--voice", std::to_string(n), "-o", file}).status, 0);
  return samples_of(file);
}

// Each step of `steps` (voice, onset in ms) must appear in the file as the voice's own samples.
void expect_steps(const std::vector<float>& file, const std::vector<std::pair<int, int>>& steps) {
  std::map<int, std::vector<float>> voices;
  for (const auto& [n, onset_ms] : steps) {
    SCOPED_TRACE(testing::Message() << "voice " << n << " at " << onset_ms << " ms");
    if (!voices.count(n)) voices[n] = voice(n);
    const auto& alone = voices[n];
    const std::size_t at = static_cast<std::size_t>(onset_ms) * 48;
    ASSERT_LE(at + alone.size(), file.size());
    EXPECT_EQ(std::vector<float>(file.begin() + at, file.begin() + at + alone.size()), alone);
    if (at > 0) {
      EXPECT_EQ(file[at - 1], 0.0f);  // the previous step's wait is silent by then
    }
  }
}

// A voice file holds the voice and the 65 samples in which its closing edge settles.
constexpr std::size_t EDGE_TAIL = 65;

TEST(Render, VoiceFilesHaveTheVoicesLengthAndEndSilent) {
  test::TestMachine m;
  EXPECT_EQ(voice(5).size(), 2208u + EDGE_TAIL);
  EXPECT_EQ(voice(2).size(), 3119u + EDGE_TAIL);
  ASSERT_EQ(render({"--voice", "10", "--rate", "44100", "-o", "kick.FLAC"}).status, 0);
  EXPECT_EQ(samples_of("kick.FLAC", 44100).size(), 1853u + EDGE_TAIL);  // 42 ms x 44.1 = 1852.2
  // Drip, Agogo, Low Tom and Kick stop on a sounding level: the last sample is silence all the same.
  for (int v = 1; v <= 10; ++v) {
    SCOPED_TRACE(v);
    const auto samples = voice(v);
    ASSERT_GT(samples.size(), EDGE_TAIL);
    EXPECT_EQ(samples.back(), 0.0f);
    for (std::size_t i = samples.size() - 8; i < samples.size(); ++i) EXPECT_LE(std::abs(samples[i]), 1.0f / 8192);
  }
}

TEST(Render, HelpAndVersionGoToStandardOutputWithStatusZero) {
  test::TestMachine m;
  for (const char* help : {"-h", "--help", "--he"}) {
    SCOPED_TRACE(help);
    const Outcome run = render({"--voice", "3", help, "--bogus"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output.rfind("usage: tambix-render (--voice N | --pattern N | --song N)", 0), 0u) << run.output;
    for (const char* option : {"--voice N", "--pattern N", "--song N", "--cycles K", "--data FILE", "--rate HZ",
                               "-o, --output FILE", "-h, --help", "-V, --version", "Exit status:"})
      EXPECT_NE(run.output.find(option), std::string::npos) << option;
  }
  for (const char* version : {"-V", "--version"}) {
    const Outcome run = render({version});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.rfind("tambix-render ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);
  }
  const Outcome run = render({"--voice", "3", "-o", "click.wav"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.error, "");  // nothing on stderr when it is not a terminal
}

// As GNU programs read them: --name=VALUE, -oVALUE, abbreviations, options among the others in any
// order, and -- to end them.
TEST(Render, OptionsAreReadAsGnuProgramsReadThem) {
  test::TestMachine m;
  const std::vector<std::vector<std::string>> cases = {
      {"--voice=3", "--rate=44100", "--output=a.wav"},
      {"-oa.wav", "--vo", "3", "--ra", "44100"},
      {"--rate", "44100", "-o", "a.wav", "--voice", "3", "--"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    const Outcome run = render(args);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(samples_of("a.wav", 44100).size(), 1897u + EDGE_TAIL);  // Click: 43 ms
    fs::remove("a.wav");
  }
}

TEST(Render, BadArgumentsAreNamedWithStatusTwo) {
  test::TestMachine m;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "one of --voice, --pattern and --song is needed"},
      {{"--voice", "3"}, "-o FILE is needed"},
      {{"--voice"}, "option '--voice' needs a value"},
      {{"--voice", "3", "-o"}, "option '-o' needs a value"},
      {{"--voice", "x", "-o", "a.wav"}, "--voice 'x' is not a whole number from 1 to 10"},
      {{"--voice", "3x", "-o", "a.wav"}, "--voice '3x' is not a whole number from 1 to 10"},
      {{"--voice", "0", "-o", "a.wav"}, "--voice 0 is outside 1 to 10"},
      {{"--voice", "11", "-o", "a.wav"}, "--voice 11 is outside 1 to 10"},
      {{"--voice=-1", "-o", "a.wav"}, "--voice -1 is outside 1 to 10"},
      {{"--pattern", "40000", "-o", "a.wav"}, "--pattern 40000 is outside 1 to 48"},
      {{"--song", "99999999999999999999", "-o", "a.wav"}, "--song 99999999999999999999 is outside 1 to 48"},
      {{"--voice", "3", "--rate", "7999", "-o", "a.wav"}, "--rate 7999 is outside 8000 to 192000"},
      {{"--voice", "3", "--rate", "192001", "-o", "a.wav"}, "--rate 192001 is outside 8000 to 192000"},
      {{"--pattern", "1", "--cycles", "0", "-o", "a.wav"}, "--cycles 0 is outside 1 to 9999"},
      {{"--song", "1", "--cyc", "-1", "-o", "a.wav"}, "--cycles -1 is outside 1 to 9999"},
      {{"--voice", "3", "-o", "a.mp3"}, "the output a.mp3 is not a .wav, .flac or .mid file"},
      {{"--voice", "3", "-o", "wav"}, "the output wav is not a .wav, .flac or .mid file"},
      {{"--voice", "3", "-o", "a.wav", "-o", "b.wav"}, "-o/--output is given twice"},
      {{"--voice", "3", "--output=", "-o", "a.wav"}, "-o/--output names no file"},
      {{"--voice", "3", "--pattern", "1", "-o", "a.wav"}, "only one of --voice, --pattern and --song may be given"},
      {{"--voice", "3", "--cycles", "2", "-o", "a.wav"}, "--cycles does not go with --voice"},
      {{"--voice", "3", "--data", "TAMBIX.DAT", "-o", "a.wav"}, "--data does not go with --voice"},
      {{"--bogus", "3", "-o", "a.wav"}, "unrecognized option '--bogus'"},
      {{"--bogus=3", "-o", "a.wav"}, "unrecognized option '--bogus'"},
      {{"--v", "3", "-o", "a.wav"}, "ambiguous option '--v'"},
      {{"-x", "-o", "a.wav"}, "invalid option -- 'x'"},
      {{"--version=2"}, "option '--version' takes no value"},
      {{"--voice", "3", "-o", "a.wav", "more.wav"}, "unexpected argument 'more.wav'"},
      {{"--voice", "3", "--", "-o", "a.wav"}, "unexpected argument '-o'"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const Outcome run = render(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.error, "tambix-render: " + message + "\nTry 'tambix-render --help' for more information.\n");
    EXPECT_EQ(run.output, "");
  }
  EXPECT_EQ(names_in("."), std::vector<std::string>{});
}

TEST(Render, AnUnwritableOutputIsReported) {
  test::TestMachine m;
  const Outcome run = render({"--voice", "3", "-o", "missing/x.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error.rfind("tambix-render: cannot write missing/x.wav: ", 0), 0u) << run.error;
  EXPECT_FALSE(std::filesystem::exists("missing"));
}

class RenderLibrary : public testing::Test {
 protected:
  void SetUp() override {
    // Tempo 57: every step waits 24 ms after its voice.
    library::pattern_table[1] = pattern("Beat", {5, 3, 1, 10}, 57);  // steps of 70, 67, 74, 66 ms
    library::pattern_table[2] = pattern("Drip", {2}, 57);            // 88.97 ms
    library::SongRecord& song = library::song_table[1];
    song.name = library::Name("Song");
    song.tempo = 67;  // 2 ms waits
    song.repeat_switch = base::BoundedString<library::REPEAT_SWITCH_LENGTH>("On");
    song.modules[1] = {library::Name("Beat"), 1, 2};
    song.modules[2] = {library::Name("Drip"), 2, 1};
    EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
  }
  test::TestMachine m;
};

TEST_F(RenderLibrary, PatternPassesAreExactToTheSample) {
  ASSERT_EQ(render({"--pattern", "1", "-o", "one.wav"}).status, 0);
  EXPECT_EQ(samples_of("one.wav").size(), 277u * 48);
  ASSERT_EQ(render({"--pattern", "1", "--cycles", "3", "-o", "three.wav", "--data", "TAMBIX.DAT"}).status, 0);
  const auto three = samples_of("three.wav");
  EXPECT_EQ(three.size(), 3 * 277u * 48);
  expect_steps(three, {{5, 0}, {3, 70}, {10, 211}, {5, 277}, {3, 554 + 70}, {10, 554 + 211}});

  // 1799 request lengths make the Drip's step 88.97 ms: two passes are 177.94 ms, 8541.12 samples.
  ASSERT_EQ(render({"--pattern", "2", "--cycles", "2", "-o", "drip.wav"}).status, 0);
  EXPECT_EQ(samples_of("drip.wav").size(), 8542u);
}

TEST_F(RenderLibrary, SongPlaysItsModulesOncePerCycle) {
  // Beat twice at tempo 67 (steps of 48, 45, 52, 44 ms), then the Drip (66.97 ms); played once though
  // its repeat switch is "On".
  ASSERT_EQ(render({"--song", "1", "-o", "song.wav"}).status, 0);
  const auto once = samples_of("song.wav");
  EXPECT_EQ(once.size(), static_cast<std::size_t>((2 * 189 * MS + 66'970'000) * 48 / MS + 1));
  expect_steps(once, {{5, 0}, {3, 48}, {10, 145}, {5, 189}, {10, 189 + 145}});

  ASSERT_EQ(render({"--song", "1", "--cycles", "2", "-o", "twice.flac"}).status, 0);
  const auto twice = samples_of("twice.flac");
  EXPECT_EQ(twice.size(), static_cast<std::size_t>((2 * (2 * 189 * MS + 66'970'000)) * 48 / MS + 1));
}

TEST_F(RenderLibrary, SlotsAndDataFileErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--pattern", "3", "-o", "x.wav"}, 2, "tambix-render: pattern slot 3 has no name\n"},
      {{"--song", "2", "-o", "x.wav"}, 2, "tambix-render: song slot 2 has no name\n"},
      {{"--song", "1", "--data", "missing.dat", "-o", "x.wav"}, 2, "tambix-render: no data file missing.dat\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome run = render(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.error, c.message);
  }
  EXPECT_FALSE(std::filesystem::exists("x.wav"));

  // A malformed number: the program's run-time error report and status, naming this program and
  // the file it read.
  std::ifstream in("TAMBIX.DAT", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto first_line = data.find("\r\n") + 2;
  data.replace(first_line, data.find("\r\n", first_line) - first_line, "x7");
  std::ofstream("broken.dat", std::ios::binary) << data;
  Outcome run = render({"--pattern", "1", "--data", "broken.dat", "-o", "x.wav"});
  EXPECT_EQ(run.status, platform::ERROR_BAD_NUMBER);
  EXPECT_EQ(run.error, "tambix-render: error 7: reading broken.dat: line 2: \"x7\" is not a whole number\n");
  // A file that opens but cannot be read (as root, permissions cannot show it): the reader's report.
  try {
    platform::BlockReader("/proc/self/mem").next();
    FAIL() << "/proc/self/mem was read";
  } catch (const test::RuntimeErrorReported& expected) {
    const std::string reason = expected.report.substr(expected.report.rfind(": ") + 2);
    run = render({"--pattern", "1", "--data", "/proc/self/mem", "-o", "x.wav"});
    EXPECT_EQ(run.status, platform::ERROR_FILE_READ);
    EXPECT_EQ(run.error, "tambix-render: error 3: reading /proc/self/mem: " + reason + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists("x.wav"));
}

// A library followed by 2 GB of nothing, as truncate makes it, under a 1.5 GB address space limit.
TEST_F(RenderLibrary, AHugeSparseDataFileIsReadInLittleMemory) {
  if (test::ADDRESS_SANITIZER) GTEST_SKIP() << "the address space limit leaves no room for AddressSanitizer";
  ASSERT_EQ(truncate("TAMBIX.DAT", 2LL << 30), 0);
  const Outcome run = render({"--pattern", "1", "-o", "one.wav"}, {.address_space_limit = 1'500'000'000});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(samples_of("one.wav").size(), 277u * 48);
}

// What tambix gives on starting in dir: its load_library on the test machine, in a process of its own.
Outcome tambix_starts_in(const fs::path& dir, bool as_nobody) {
  int report_pipe[2];
  EXPECT_EQ(pipe(report_pipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report_pipe[0]);
    if (chdir(dir.c_str()) != 0 || (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0))) _exit(126);
    int status = 0;
    std::string report;
    try {
      library::load_library(library::pattern_table, library::song_table);
    } catch (const test::RuntimeErrorReported& e) {
      status = e.code;
      report = e.report + "\n";
    }
    if (write(report_pipe[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(125);
    _exit(status);
  }
  close(report_pipe[1]);
  Outcome run;
  char buffer[1024];
  for (ssize_t n; (n = read(report_pipe[0], buffer, sizeof buffer)) > 0;)
    run.error.append(buffer, static_cast<std::size_t>(n));
  close(report_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A data file that cannot be used: the report and status tambix gives, naming tambix-render and what
// stands there; never the default data, and never a word of saving.
TEST_F(RenderLibrary, AnUnusableDataFileIsReportedAsTambixReportsIt) {
  struct Case {
    const char* what;
    std::function<void()> make;  // in the folder "case"
    fs::perms folder;
    int status;
    std::string report;  // after "PROGRAM: "
  };
  const auto all = fs::perms::all;
  const std::string opening = "error 2: opening TAMBIX.DAT: ";
  auto socket_at = [](const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
  };
  std::vector<Case> cases = {
      {"a folder", [] { fs::create_directory("case/TAMBIX.DAT"); }, all, 2, opening + "it is a folder"},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("case/TAMBIX.DAT", 0644), 0); }, all, 2, opening + "it is a FIFO"},
      {"a socket", [&] { socket_at("case/TAMBIX.DAT"); }, all, 2, opening + "it is a socket"},
      {"a symbolic link loop", [] { fs::create_symlink("TAMBIX.DAT", "case/TAMBIX.DAT"); }, all, 2,
       opening + "it is a symbolic link loop"},
      {"a link to a device", [] { fs::create_symlink("/dev/null", "case/TAMBIX.DAT"); }, all, 2,
       opening + "it is a symbolic link to a character device"},
      {"a link to a folder", [] { fs::create_directory_symlink("..", "case/TAMBIX.DAT"); }, all, 2,
       opening + "it is a symbolic link to a folder"},
      // Even one that may be read: the names in it cannot be looked up.
      {"a folder that cannot be searched", [] { fs::copy_file("TAMBIX.DAT", "case/TAMBIX.DAT"); },
       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, platform::ERROR_DIRECTORY, ""},
  };
  if (geteuid() == 0)
    cases.push_back({"a device", [] { ASSERT_EQ(mknod("case/TAMBIX.DAT", S_IFCHR | 0666, makedev(1, 3)), 0); }, all,
                     2, opening + "it is a character device"});
  // Root may search any folder: both programs give it up first.
  const bool as_nobody = geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directory("case");
    c.make();
    const auto kind = fs::symlink_status("case/TAMBIX.DAT").type();
    fs::permissions("case", c.folder);
    const Outcome tambix = tambix_starts_in("case", as_nobody);
    const Outcome run = render({"--pattern", "1", "-o", "x.wav"}, {.directory = "case", .as_nobody = as_nobody});
    fs::permissions("case", all);
    EXPECT_EQ(fs::symlink_status("case/TAMBIX.DAT").type(), kind) << "what stood there was replaced";
    fs::remove_all("case");
    EXPECT_EQ(tambix.status, c.status) << tambix.error;
    if (!c.report.empty()) {
      EXPECT_EQ(tambix.error, "tambix: " + c.report + "\n");
    }
    ASSERT_EQ(tambix.error.rfind("tambix: error ", 0), 0u) << tambix.error;
    EXPECT_EQ(run.status, tambix.status);
    EXPECT_EQ(run.error, "tambix-render" + tambix.error.substr(6));
    EXPECT_EQ(run.error.find("saving"), std::string::npos);
  }
}

// The data file is never the output: by its name, through a symbolic link, as a hard link.
TEST_F(RenderLibrary, TheDataFileIsNeverTheOutput) {
  const std::string library_bytes = contents_of("TAMBIX.DAT");
  fs::copy_file("TAMBIX.DAT", "same.wav");
  fs::create_symlink("TAMBIX.DAT", "lib.wav");
  fs::create_hard_link("TAMBIX.DAT", "hard.wav");
  struct Case {
    std::vector<std::string> args;
    std::string data;
  };
  const std::vector<Case> cases = {
      {{"--pattern", "1", "--data", "same.wav", "-o", "same.wav"}, "same.wav"},
      {{"--song", "1", "--data", "./same.wav", "-o", "same.wav"}, "./same.wav"},
      {{"--pattern", "1", "-o", "lib.wav"}, "TAMBIX.DAT"},
      {{"--song", "1", "-o", "hard.wav"}, "TAMBIX.DAT"},
      {{"--pattern", "1", "--data", "lib.wav", "-o", "hard.wav"}, "lib.wav"},
      {{"--voice", "3", "-o", "lib.wav"}, "TAMBIX.DAT"},
  };
  for (const Case& c : cases) {
    const std::string& output = c.args[c.args.size() - 1];
    SCOPED_TRACE(output);
    const Outcome run = render(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.error, "tambix-render: the output " + output + " is the data file " + c.data + "; nothing is written\n");
  }
  EXPECT_EQ(contents_of("TAMBIX.DAT"), library_bytes);
  EXPECT_EQ(contents_of("same.wav"), library_bytes);
  EXPECT_TRUE(fs::is_symlink("lib.wav"));
  EXPECT_EQ(fs::hard_link_count("TAMBIX.DAT"), 2u);
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"TAMBIX.DAT", "hard.wav", "lib.wav", "same.wav"}));
}

// Only a regular file, or nothing, is ever replaced: the rest is refused before rendering.
TEST_F(RenderLibrary, OnlyARegularFileIsReplaced) {
  fs::create_directory("folder.wav");
  write_file("folder.wav/keep", "kept");
  fs::create_symlink("/dev/null", "null.wav");
  fs::create_symlink("folder.wav", "to-folder.flac");
  ASSERT_EQ(mkfifo("pipe.mid", 0644), 0);
  for (const char* output : {"folder.wav", "null.wav", "to-folder.flac", "pipe.mid"}) {
    SCOPED_TRACE(output);
    const Outcome run = render({"--pattern", "1", "-o", output});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.error, std::string("tambix-render: ") + output + " is not a regular file; it is left as it is\n");
  }
  EXPECT_EQ(contents_of("folder.wav/keep"), "kept");
  EXPECT_EQ(fs::read_symlink("null.wav"), "/dev/null");
  EXPECT_TRUE(fs::is_fifo("pipe.mid"));
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"TAMBIX.DAT", "folder.wav", "null.wav", "pipe.mid", "to-folder.flac"}));
  EXPECT_EQ(names_in("folder.wav"), std::vector<std::string>{"keep"});

  // A regular file is replaced whole, and one reached through a link stays behind its link.
  write_file("old.wav", "old");
  fs::create_symlink("old.wav", "link.wav");
  ASSERT_EQ(render({"--pattern", "1", "-o", "link.wav"}).status, 0);
  EXPECT_TRUE(fs::is_symlink("link.wav"));
  EXPECT_EQ(samples_of("old.wav").size(), 277u * 48);
}

// A file system that fills up: a WAV file that clearly will not fit is refused up front, a FLAC file
// fails part of the way. Either way what stood at the output stays, and nothing is left beside it.
TEST_F(RenderLibrary, AFullFileSystemLeavesTheOldFile) {
  write_file("old.wav", "old wav");
  write_file("old.flac", "old flac");
  const Launch small{.file_size_limit = 64 * 1024};
  Outcome run = render({"--pattern", "1", "--cycles", "20", "-o", "old.wav"}, small);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error.rfind("tambix-render: cannot write old.wav: it needs 531.9 kB and there is room for 65.5 kB", 0),
            0u)
      << run.error;
  run = render({"--pattern", "1", "--cycles", "200", "-o", "old.flac"}, small);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error.rfind("tambix-render: cannot write old.flac: ", 0), 0u) << run.error;
  EXPECT_EQ(contents_of("old.wav"), "old wav");
  EXPECT_EQ(contents_of("old.flac"), "old flac");
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"TAMBIX.DAT", "old.flac", "old.wav"}));
}

// libsndfile's FLAC writer writes the end of a file as it closes it and does not always report a
// failure there: the finished file is read back before it replaces the old one.
TEST_F(RenderLibrary, ARenderCutShortAtItsEndLeavesTheOldFile) {
  ASSERT_EQ(render({"--pattern", "1", "--cycles", "4", "-o", "whole.flac"}).status, 0);
  const rlim_t whole = fs::file_size("whole.flac");
  struct Case {
    std::vector<std::string> args;
    rlim_t limit;
  };
  const std::vector<Case> cases = {
      {{"--voice", "2"}, 1024},                   // the whole file is written as it is closed
      {{"--pattern", "1", "--cycles", "4"}, whole - 1},  // its last byte does not fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    ASSERT_EQ(render({"--voice", "10", "-o", "old.flac"}).status, 0);
    const std::string old = contents_of("old.flac");
    auto args = c.args;
    args.insert(args.end(), {"-o", "old.flac"});
    const Outcome run = render(args, {.file_size_limit = c.limit});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error.rfind("tambix-render: cannot write old.flac: ", 0), 0u) << run.error;
    EXPECT_TRUE(contents_of("old.flac") == old) << "the old file was replaced";
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"TAMBIX.DAT", "old.flac", "whole.flac"}));
  }
}

// A long render of long.flac, once its new file has grown (and, on the terminal, the progress bar
// shows), or after a minute.
Running long_render(bool terminal) {
  Running r = start({"--song", "1", "--cycles", "9999", "-o", "long.flac"}, {.terminal = terminal});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  auto ready = [&] {
    if (terminal) r.read_terminal(10);
    // Its own new file: one a killed render left may still be there.
    const std::string own = ".long.flac.new-" + std::to_string(r.pid) + "-";
    for (const auto& name : names_in("."))
      if (name.rfind(own, 0) == 0 && fs::file_size(name) > 0)
        return !terminal || r.shown.find("to go") != std::string::npos;
    return false;
  };
  while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return r;
}

// SIGINT, SIGTERM or SIGHUP during a long render: it ends by that signal, its new file is gone and the
// old one stays. On a terminal it first says how long the render is and shows its progress.
TEST_F(RenderLibrary, ASignalDuringARenderLeavesTheOldFile) {
  write_file("long.flac", "old");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const bool terminal = signal == SIGINT;
    Running r = long_render(terminal);
    kill(r.pid, signal);
    const Outcome run = r.wait();
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_NE(run.error.find("tambix-render: interrupted; long.flac is left as it was"), std::string::npos) << run.error;
    if (terminal) {
      EXPECT_EQ(run.error.rfind("tambix-render: 1:14:09.2 of audio to long.flac\r\n", 0), 0u) << run.error;
      EXPECT_TRUE(std::regex_search(run.error, std::regex("\\r\\[#*\\.*\\] +[0-9]+%  [0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9] done, "
                                                          "[0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9] to go")))
          << run.error;
    }
    EXPECT_EQ(contents_of("long.flac"), "old");
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"TAMBIX.DAT", "long.flac"}));
  }
}

// A render killed with SIGKILL leaves its new file; the next render of that output removes it, and
// keeps the one of a render still going.
TEST_F(RenderLibrary, AKilledRendersNewFileIsRemovedByTheNext) {
  write_file("long.flac", "old");
  Running killed = long_render(false);
  kill(killed.pid, SIGKILL);
  EXPECT_EQ(killed.wait().status, 128 + SIGKILL);
  const std::vector<std::string> left = names_in(".");
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].rfind(".long.flac.new-" + std::to_string(killed.pid) + "-", 0), 0u) << left[0];

  Running going = long_render(false);
  EXPECT_EQ(render({"--voice", "3", "-o", "long.flac"}).status, 0);
  std::vector<std::string> now = names_in(".");
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0].rfind(".long.flac.new-" + std::to_string(going.pid) + "-", 0), 0u) << now[0];
  kill(going.pid, SIGTERM);
  EXPECT_EQ(going.wait().status, 128 + SIGTERM);
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"TAMBIX.DAT", "long.flac"}));
  EXPECT_EQ(samples_of("long.flac").size(), voice(3).size());
}

// Names, paths and links' targets reach the terminal printable, whatever bytes they hold.
TEST_F(RenderLibrary, MessagesShowNamesAndLinkTargetsPrintable) {
  fs::create_symlink("gone\x1b[31m/x.wav", "out.wav");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--voice", "3", "-o", "out.wav"}, "tambix-render: cannot write out.wav: creating gone\\x1B[31m/.x.wav.new-"},
      {{"--pattern", "1", "--data", "no\x07.dat", "-o", "a.wav"}, "tambix-render: no data file no\\x07.dat\n"},
      {{"--voice", "3", "-o", "\x1b]2;title\x07/a.wav"},
       "tambix-render: cannot write \\x1B]2;title\\x07/a.wav: creating \\x1B]2;title\\x07/.a.wav.new-"},
      {{"--voice", "3", "-o", "a.wav", "\x9b" "2J"}, "tambix-render: unexpected argument '\\x9B2J'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Outcome run = render(c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.error.rfind(c.error, 0), 0u) << run.error;
    for (const char byte : run.error)
      EXPECT_TRUE(byte == '\n' || (byte >= ' ' && byte < 127)) << "a raw byte " << int(static_cast<unsigned char>(byte));
  }
}

// Out of memory at any point gives one line and status 1, never an abort, and leaves no new file:
// the address space limit is raised step by step from where the program cannot even be loaded, in
// small steps once it can.
TEST_F(RenderLibrary, OutOfMemoryGivesOneLineAndAStatus) {
  if (test::ADDRESS_SANITIZER) GTEST_SKIP() << "the address space limit leaves no room for AddressSanitizer";
  int out_of_memory = 0, rendered = 0;
  rlim_t loaded = 0;
  for (rlim_t limit = 4 << 20; limit <= 64 << 20; limit += loaded == 0 ? 256 << 10 : limit < loaded + (4 << 20) ? 32 << 10 : 1 << 20) {
    SCOPED_TRACE(limit);
    const Outcome run = render({"--pattern", "1", "--cycles", "20", "-o", "beat.flac"}, {.address_space_limit = limit});
    if (run.status == 127) continue;  // the loader could not map a library: no program ran
    if (loaded == 0) loaded = limit;
    if (run.status == 0) {
      ++rendered;
    } else {
      // A C library that finds no memory (libFLAC's decoder, reading the file back) reports it as
      // its own failure to write: one line and status 1 as well.
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.error == "tambix-render: out of memory\n" ||
                  (run.error.starts_with("tambix-render: cannot write beat.flac: ") &&
                   run.error.find('\n') == run.error.size() - 1))
          << run.error;
      out_of_memory += run.error == "tambix-render: out of memory\n";
    }
    std::vector<std::string> left = names_in(".");
    std::erase(left, "beat.flac");
    EXPECT_EQ(left, std::vector<std::string>{"TAMBIX.DAT"});
  }
  EXPECT_GT(out_of_memory, 0);
  EXPECT_GT(rendered, 0);
}

}  // namespace
