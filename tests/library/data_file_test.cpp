// Loading and saving TAMBIX.DAT: the format, the reader's tolerances, start-up without a file, and
// finding the file in its directory (the atomic save has its own tests).
#include "library/data_file.h"
#include "library/load/load.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data_file_support.h"
#include "platform/files/files.h"
#include "support/data_lines.h"
#include "support/test_machine.h"

namespace {

using namespace data_file_test;
using library::DATA_FILE_NAME;
using library::pattern_table;
using library::song_table;
using test::default_lines;
using test::join;
using test::pattern_line;
using test::song_line;
using test::with_lines;

// The bytes parsed as they would come from a file read one byte at a time, into the given tables.
void parse_byte_by_byte(std::string_view bytes, library::PatternTable& patterns, library::SongTable& songs) {
  std::size_t at = 0;
  // An empty view means the end of the input, so the source goes on returning one after the last
  // byte.
  library::parse_library([&]() { return at < bytes.size() ? bytes.substr(at++, 1) : std::string_view(); },
                         DATA_FILE_NAME, patterns, songs);
}

// Captures the screen each time the program blocks.
struct ScreenRecorder final : platform::Display {
  // The screen is copied because load_library clears it again before the test can look at it.
  void present(const platform::Screen& screen) override { frames.push_back(screen); }
  std::vector<platform::Screen> frames;
};

TEST(DataFile, MissingFileShowsMessageWaitsAndWritesDefaultFile) {
  test::TestMachine tm;
  ScreenRecorder recorder;
  platform::machine().display = &recorder;
  // Colours taken over from the console at start-up: yellow on blue, to tell them apart.
  tm.screen().set_colours({14, 1, false});
  // A stale value that the default data must overwrite; the comparison with EMPTY_PATTERN below
  // depends on it.
  pattern_table[3].name = "left over";

  library::load_library(pattern_table, song_table);

  // One frame means that the program blocked once, for the wait that shows the message.
  ASSERT_EQ(recorder.frames.size(), 1u);
  const platform::Screen& shown = recorder.frames[0];
  // Strings count from 0 and columns from 1, so offset 16 is column 17; the 47 characters end at
  // column 63.
  EXPECT_EQ(shown.text_row(11).substr(16, 47), "File TAMBIX.DAT not found...using default data.");
  // Columns 22 to 31 hold the file name and carry H; the 32 cells after it carry N. "File " before
  // it, columns 17 to 21, still has the colours taken over at start-up.
  EXPECT_EQ(shown.attribute_row(11).substr(21, 42), std::string(10, 'H') + std::string(32, 'N'));
  for (int c = 17; c <= 21; ++c) EXPECT_EQ(shown.cell(c, 11).attribute, (platform::Attribute{14, 1, false}));
  EXPECT_EQ(shown.cell(16, 11).ch, ' ');
  EXPECT_EQ(shown.cell(64, 11).ch, ' ');
  EXPECT_EQ(shown.cursor_column(), 1);
  EXPECT_EQ(shown.cursor_row(), 1);

  // The wait is 4000 ms, counted in nanoseconds on the test machine's clock.
  EXPECT_EQ(tm.clock.position_ns(), 4000LL * 1'000'000);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(tm.attrs(r), std::string(80, 'N')) << r;
  EXPECT_EQ(tm.row(11), std::string(80, ' '));
  EXPECT_EQ(pattern_table[3], library::EMPTY_PATTERN);
  EXPECT_EQ(library::instrument_names[7], " High Hat ");

  const std::string expected = join(default_lines());
  // A pattern takes 35 lines: name, repeat marker, tempo and 32 steps. A song takes 27: name,
  // repeat switch, tempo and three for each of its 8 modules. Together that makes 1680 + 1296 =
  // 2976 lines.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 48 * 35 + 48 * 27);
  EXPECT_EQ(read_bytes(DATA_FILE_NAME), expected);
  EXPECT_EQ(library::format_library(pattern_table, song_table), expected);
  EXPECT_TRUE(leftover_files(tm.directory()).empty());

  // The next start finds the file and shows nothing.
  recorder.frames.clear();
  tm.screen().clear();
  library::load_library(pattern_table, song_table);
  EXPECT_TRUE(recorder.frames.empty());
  // The clock has not moved since the first start, so there was no second wait.
  EXPECT_EQ(tm.clock.position_ns(), 4000LL * 1'000'000);
  EXPECT_EQ(tm.row(11), std::string(80, ' '));
  // The recorder is a local variable, so the machine must let go of it before the test ends.
  platform::machine().display = nullptr;
}

TEST(DataFile, SaveAndLoadGiveBackTheTablesByteForByte) {
  test::TestMachine tm;
  fill_sample_tables();
  // Copies taken before the save, since the load below writes into the same global tables.
  const auto saved_patterns = pattern_table;
  const auto saved_songs = song_table;
  EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
  const std::string bytes = read_bytes(DATA_FILE_NAME);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 48 * 35 + 48 * 27);

  // Without this the tables would still hold the sample, and a load that did nothing would pass.
  library::clear_tables(pattern_table, song_table);
  library::load_library(pattern_table, song_table);
  EXPECT_EQ(pattern_table, saved_patterns);
  EXPECT_EQ(song_table, saved_songs);
  EXPECT_EQ(pattern_table[2].name.length(), 12u);  // trailing blanks kept

  // A second save shows that loading altered no value on the way, trailing blanks included.
  EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
  EXPECT_EQ(read_bytes(DATA_FILE_NAME), bytes);
}

TEST(DataFile, WritesTextsAsTheyAreAndIntegersInPlainDecimal) {
  test::TestMachine tm;
  pattern_table[1].name = "Rock  ";
  // Loading would raise -5 to 1; formatting must write it as it stands, without applying the
  // ranges.
  pattern_table[1].tempo = -5;
  song_table[1].repeat_switch = "On";
  auto lines = default_lines();
  lines[0] = "Rock  ";
  lines[2] = "-5";
  // song_line counts file lines from 1 and the vector from 0, hence the - 1.
  lines[song_line(1, 2) - 1] = "On";
  EXPECT_EQ(library::format_library(pattern_table, song_table), join(lines));
}

// One hand-edited file per case: lines of the default file replaced, then what loading gives.
struct ReadCase {
  const char* what;
  // Called twice for a case: once to write the file and once for the parse in single bytes.
  std::function<std::string()> file;
  // Looks at the global tables, so it must run after the load and before anything else changes
  // them.
  std::function<void()> check;
};

TEST(DataFile, ReadsTheFormatsTolerances) {
  using library::EMPTY_PATTERN;
  const std::vector<ReadCase> cases = {
      {"a 25-character name gives its first 20, the next line the next value",
       [] { return with_lines({{1, "ABCDEFGHIJKLMNOPQRSTUVWXY"}, {2, "7"}}); },
       [] {
         EXPECT_EQ(pattern_table[1].name, "ABCDEFGHIJKLMNOPQRST");
         EXPECT_EQ(pattern_table[1].repeat_marker, 7);
         // Still the default 34, so the five letters cut off the name were dropped and did not
         // become a value of their own.
         EXPECT_EQ(pattern_table[1].tempo, 34);
       }},
      {"a long repeat switch gives its first 5, then the next value",
       [] { return with_lines({{song_line(1, 2), "  on  more"}, {song_line(1, 3), "20"}}); },
       [] {
         EXPECT_EQ(song_table[1].repeat_switch, "On");  // "  on " read, then repaired
         EXPECT_EQ(song_table[1].tempo, 20);
       }},
      {"blanks around an integer and words after it",
       [] { return with_lines({{2, "  12  "}, {3, "\t40 beats a minute"}, {4, "+3"}}); },
       [] {
         // A blank ends the number and the rest of the line is ignored. "12x" has no blank before
         // its letter and is refused, as the malformed cases show.
         EXPECT_EQ(pattern_table[1].repeat_marker, 12);
         EXPECT_EQ(pattern_table[1].tempo, 40);
         EXPECT_EQ(pattern_table[1].steps[1], 3);
       }},
      {"an empty or blank line where an integer belongs reads as 0; the later values stay on their lines",
       [] { return with_lines({{pattern_line(1, 2), ""}, {pattern_line(1, 4), " \t "}, {pattern_line(1, 5), "7"}}); },
       [] {
         EXPECT_EQ(pattern_table[1].repeat_marker, 1);  // 0, into 1..32
         EXPECT_EQ(pattern_table[1].tempo, 34);
         EXPECT_EQ(pattern_table[1].steps[1], 1);  // 0, into 1..10
         EXPECT_EQ(pattern_table[1].steps[2], 7);
         // An unchanged second pattern shows that neither the empty nor the blank line moved the
         // later values up.
         EXPECT_EQ(pattern_table[2], EMPTY_PATTERN);
         EXPECT_EQ(song_table[1], library::EMPTY_SONG);  // its "Off" line is read as its repeat switch
         EXPECT_EQ(song_table[48], library::EMPTY_SONG);
       }},
      {"a hand-edited file: an empty marker line, then a pattern named \"909\"",
       [] {
         // The file ends after pattern 2, so no text line would have stopped a shift.
         std::vector<std::string> lines = {"Rock", "", "50"};
         // If the empty line were skipped, 50 would become the marker, the first "1" the tempo and
         // "909" the 32nd step. All of these are integers, so the shift would raise no error and
         // only the checks below would show it.
         lines.insert(lines.end(), 32, "1");
         lines.insert(lines.end(), {"909", "16", "40"});
         lines.insert(lines.end(), 32, "8");
         return join(lines);
       },
       [] {
         EXPECT_EQ(pattern_table[1].name, "Rock");
         EXPECT_EQ(pattern_table[1].repeat_marker, 1);
         EXPECT_EQ(pattern_table[1].tempo, 50);
         EXPECT_EQ(pattern_table[1].steps[32], 1);
         EXPECT_EQ(pattern_table[2].name, "909");
         EXPECT_EQ(pattern_table[2].repeat_marker, 16);
         EXPECT_EQ(pattern_table[2].tempo, 40);
         for (auto step : pattern_table[2].steps) EXPECT_EQ(step, 8);
         EXPECT_TRUE(pattern_table[3].name.empty());
       }},
      {"LF-only line ends read as CR LF", [] { return with_lines({{1, "Linux"}, {3, "50"}}, "\n"); },
       [] {
         EXPECT_EQ(pattern_table[1].name, "Linux");
         EXPECT_EQ(pattern_table[1].tempo, 50);
         // The last song is right only if all the lines before it were split correctly.
         EXPECT_EQ(song_table[48], library::EMPTY_SONG);
       }},
      {"a file that ends after the first pattern block",
       [] {
         auto lines = default_lines();
         lines[0] = "Only";
         // 35 lines are one whole pattern, so the cut falls between two records.
         lines.resize(35);
         return join(lines);
       },
       [] {
         EXPECT_EQ(pattern_table[1].name, "Only");
         // Past the end texts are empty and integers 0, which the ranges then raise to 1.
         for (int k : {2, 48}) {
           EXPECT_TRUE(pattern_table[k].name.empty());
           EXPECT_EQ(pattern_table[k].repeat_marker, 1);
           // It is 1 and not the default 34: a short file is not filled up with default data.
           EXPECT_EQ(pattern_table[k].tempo, 1);
           for (auto step : pattern_table[k].steps) EXPECT_EQ(step, 1);
           EXPECT_TRUE(song_table[k].name.empty());
           EXPECT_EQ(song_table[k].repeat_switch, "Off");  // an empty line reads as Off
           EXPECT_EQ(song_table[k].tempo, 1);
           // A free module may keep number 0 and cycles 0, so the ranges leave it as it was read.
           EXPECT_EQ(song_table[k].modules[1], library::ModuleRecord{});
         }
       }},
      {"Ctrl-Z ends the file, even inside a name",
       [] { return with_lines({{1, "Before\x1a" "After"}, {2, "9"}}); },
       [] {
         // The literal in the file is split after \x1a because the A of "After" is a hex digit and
         // would join the escape.
         EXPECT_EQ(pattern_table[1].name, "Before");
         EXPECT_EQ(pattern_table[1].repeat_marker, 1);
         EXPECT_EQ(song_table[1].tempo, 1);
       }},
      {"any byte but CR, LF and Ctrl-Z stays in a name",
       [] { return with_lines({{1, std::string("\x00\x1b[2J\x9b\xff ", 8)}}); },
       [] { EXPECT_EQ(pattern_table[1].name, std::string_view("\x00\x1b[2J\x9b\xff ", 8)); }},
      {"lines far longer than any value: a name, a number, blanks before a number",
       [] {
         // The name is cut at 20, the digits stop at the largest 16-bit value instead of wrapping
         // round, and the blanks are skipped up to the 40. The empty second pattern shows that the
         // long lines were consumed to their ends.
         return with_lines({{1, std::string(200'000, 'n')},
                            {2, std::string(150'000, '7')},
                            {3, std::string(170'000, ' ') + "40"}});
       },
       [] {
         EXPECT_EQ(pattern_table[1].name, std::string(20, 'n'));
         EXPECT_EQ(pattern_table[1].repeat_marker, 32);  // 32767, into 1..32
         EXPECT_EQ(pattern_table[1].tempo, 40);
         EXPECT_EQ(pattern_table[2], EMPTY_PATTERN);
       }},
      {"a file with no bytes", [] { return std::string(); },
       [] {
         EXPECT_TRUE(pattern_table[1].name.empty());
         // A file with no bytes is not a missing one: no default data is put in, which would give
         // 34.
         EXPECT_EQ(pattern_table[1].tempo, 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestMachine tm;
    write_bytes(DATA_FILE_NAME, c.file());
    try {
      library::load_library(pattern_table, song_table);
    } catch (const test::RuntimeErrorReported& e) {
      ADD_FAILURE() << e.report;
      // After a failed load the tables may be half filled, so checking them would only add
      // misleading failures.
      continue;
    }
    c.check();
    // A line end, a cut line or Ctrl-Z across the boundary of two blocks reads alike.
    static library::PatternTable patterns;
    // Being static, both tables still hold the previous case's values, so the parse must overwrite
    // all that differs for the comparison to succeed.
    static library::SongTable songs;
    parse_byte_by_byte(c.file(), patterns, songs);
    EXPECT_EQ(patterns, pattern_table);
    EXPECT_EQ(songs, song_table);
    // No time has passed, so the message for a missing file was not shown.
    EXPECT_EQ(tm.clock.position_ns(), 0);
  }
}

TEST(DataFile, ClampsHandEditedValuesIntoTheirRanges) {
  test::TestMachine tm;
  write_bytes(DATA_FILE_NAME,
              with_lines({{pattern_line(1, 2), "0"},      {pattern_line(1, 3), "68"},
                          {pattern_line(1, 4), "0"},      {pattern_line(1, 5), "11"},
                          {pattern_line(1, 6), "-40000"}, {pattern_line(2, 2), "33"},
                          {pattern_line(2, 3), "-1"},     {pattern_line(2, 4), "99999999999999999999"},
                          {song_line(1, 3), "0"},         {song_line(1, 5), "49"},
                          {song_line(1, 6), "100"},       {song_line(1, 8), "0"},
                          {song_line(1, 9), "5"},         {song_line(1, 11), "-3"},
                          {song_line(1, 12), "-7"},       {song_line(1, 14), "77"},
                          {song_line(1, 15), "0"},        {song_line(2, 3), "32767"}}));
  library::load_library(pattern_table, song_table);
  const auto& p1 = pattern_table[1];
  EXPECT_EQ(p1.repeat_marker, 1);
  EXPECT_EQ(p1.tempo, 67);
  EXPECT_EQ(p1.steps[1], 1);
  EXPECT_EQ(p1.steps[2], 10);
  // -40000 does not fit in 16 bits. Cut to them it would become 25536 and clamp to 10, so the 1
  // shows that the sign survives.
  EXPECT_EQ(p1.steps[3], 1);
  EXPECT_EQ(pattern_table[2].repeat_marker, 32);
  EXPECT_EQ(pattern_table[2].tempo, 1);
  // Twenty nines exceed even 64 bits and must still count as a large positive number.
  EXPECT_EQ(pattern_table[2].steps[1], 10);
  const auto& s1 = song_table[1];
  EXPECT_EQ(s1.tempo, 1);
  EXPECT_EQ(s1.modules[1].pattern_number, 48);
  EXPECT_EQ(s1.modules[1].cycles, 99);
  EXPECT_EQ(s1.modules[2].pattern_number, 1);  // in use: at least slot 1
  EXPECT_EQ(s1.modules[2].cycles, 5);
  EXPECT_EQ(s1.modules[3].pattern_number, 0);  // free: kept, within 0..48
  EXPECT_EQ(s1.modules[3].cycles, 0);
  // Cycles of 0 make this module free, yet its number 77 is still brought down to 48.
  EXPECT_EQ(s1.modules[4].pattern_number, 48);
  EXPECT_EQ(s1.modules[4].cycles, 0);
  EXPECT_EQ(song_table[2].tempo, 67);
}

TEST(DataFile, MalformedIntegerEndsTheProgramNamingItsLine) {
  struct Case {
    int line;
    std::string text;
    // The report quotes the text up to the first blank, so "1-2 steps" gives "1-2". It cuts after
    // 40 characters and adds dots, and it spells the byte 9B as \x9B instead of sending it to the
    // terminal.
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {2, "x12", "\"x12\""},
      {37, "12x", "\"12x\""},
      {3, "-", "\"-\""},
      {4, "1-2 steps", "\"1-2\""},
      {song_line(3, 5), "0x10", "\"0x10\""},
      {5, "9\x9b" "31m", "\"9\\x9B31m\""},
      {6, std::string(100'000, '1') + "x", "\"" + std::string(40, '1') + "...\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::TestMachine tm;
    const std::string file = with_lines({{c.line, c.text}});
    write_bytes(DATA_FILE_NAME, file);
    try {
      library::load_library(pattern_table, song_table);
      ADD_FAILURE() << "loaded";
    } catch (const test::RuntimeErrorReported& e) {
      EXPECT_EQ(e.code, platform::ERROR_BAD_NUMBER);
      EXPECT_EQ(e.report, "tambix: error 7: reading TAMBIX.DAT: line " + std::to_string(c.line) + ": " +
                              c.quoted + " is not a whole number");
    }
    // A load that fails must leave the file as it was and not save default data over it.
    EXPECT_EQ(read_bytes(DATA_FILE_NAME), file);
    // The same line number and quotation must come out when the text arrives in single bytes.
    try {
      parse_byte_by_byte(file, pattern_table, song_table);
      ADD_FAILURE() << "parsed";
    } catch (const test::RuntimeErrorReported& e) {
      EXPECT_NE(e.report.find(": line " + std::to_string(c.line) + ": " + c.quoted), std::string::npos) << e.report;
    }
  }
}

TEST(DataFile, ReadingStopsAfterTheLastValue) {
  test::TestMachine tm;
  pattern_table[1].name = "First";
  // The cycles of module 8 in song 48 are the very last value in the file.
  song_table[48].modules[8] = {library::Name("Last"), 1, 9};
  const std::string bytes = library::format_library(pattern_table, song_table);
  library::clear_tables(pattern_table, song_table);
  int blocks = 0;
  library::parse_library(
      [&]() -> std::string_view {
        // Whatever follows the last value is never asked for.
        if (++blocks > 1) ADD_FAILURE() << "a block after the last value";
        // A further request would get text and not an empty view, so reading on could not pass for
        // a normal end of the file.
        return blocks == 1 ? std::string_view(bytes) : std::string_view("x\r\n");
      },
      DATA_FILE_NAME, pattern_table, song_table);
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(pattern_table[1].name, "First");
  EXPECT_EQ(song_table[48].modules[8].cycles, 9);
}

// A library followed by 2 GB of nothing, as truncate makes it: loaded in the memory of a library.
TEST(DataFile, AHugeSparseFileLoadsInLittleMemory) {
  if (test::ADDRESS_SANITIZER) GTEST_SKIP() << "the address space limit leaves no room for AddressSanitizer";
  test::TestMachine tm;
  pattern_table[1].name = "Sparse";
  EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
  // This extends the file to 2,147,483,648 bytes; the added part reads as zero bytes.
  ASSERT_EQ(truncate(DATA_FILE_NAME, 2LL << 30), 0);
  // The limit stays with the process that sets it, so it is set in a child and the tests after
  // this one keep their memory.
  const int status = in_child([] {
    // 1.5 GB of address space is less than the file, so reading or mapping it whole would fail.
    const rlimit limit{1'500'000'000, 1'500'000'000};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 97;
    // The child starts with a copy of the parent's tables, which already hold "Sparse", so they
    // must be emptied for the check to mean anything.
    library::clear_tables(pattern_table, song_table);
    library::load_library(pattern_table, song_table);
    return pattern_table[1].name == "Sparse" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(DataFile, MalformedIntegerReportNamesTheFileRead) {
  test::TestMachine tm;
  try {
    // The bytes come from the string; the test creates no file at this path, which is there for
    // the report.
    library::parse_library("Name\r\n3x\r\n", "elsewhere/other.dat", pattern_table, song_table);
    ADD_FAILURE() << "parsed";
  } catch (const test::RuntimeErrorReported& e) {
    EXPECT_EQ(e.report, "tambix: error 7: reading elsewhere/other.dat: line 2: \"3x\" is not a whole number");
  }
}

TEST(DataFile, LineNumbersCountEveryKindOfLineEnd) {
  test::TestMachine tm;
  // A name ended by CR alone, an empty marker line, a blank tempo line ended by LF, step 1: step 2 is
  // on line 5.
  write_bytes(DATA_FILE_NAME, "Mixed\r\r\n \n12\nfast\r\n");
  try {
    library::load_library(pattern_table, song_table);
    ADD_FAILURE() << "loaded";
  } catch (const test::RuntimeErrorReported& e) {
    EXPECT_NE(e.report.find(": line 5: \"fast\""), std::string::npos) << e.report;
  }
}

TEST(DataFile, FindsTheFileAmongHundredsCreatedBeforeIt) {
  test::TestMachine tm;
  // With 600 similar names created first, finding the file cannot depend on its coming early in
  // the directory.
  for (int i = 0; i < 600; ++i) write_bytes("tambix" + std::to_string(i) + ".dat", "x");
  fs::create_directory("TAMBIX.DAT.d");
  // An empty file whose name differs only in case: if it were loaded instead, the pattern name
  // would be empty.
  write_bytes("tambix.dat", "");
  write_bytes(DATA_FILE_NAME, with_lines({{1, "Found"}}));
  library::load_library(pattern_table, song_table);
  EXPECT_EQ(pattern_table[1].name, "Found");
  EXPECT_EQ(tm.clock.position_ns(), 0);
}

TEST(DataFile, NameDifferingOnlyInCaseIsNotTheDataFile) {
  test::TestMachine tm;
  write_bytes("Tambix.dat", with_lines({{1, "Other"}}));
  library::load_library(pattern_table, song_table);
  EXPECT_TRUE(pattern_table[1].name.empty());
  EXPECT_EQ(read_bytes("Tambix.dat"), with_lines({{1, "Other"}}));
  // The load took the file for missing and wrote the default one beside "Tambix.dat", so both now
  // exist.
  EXPECT_EQ(read_bytes(DATA_FILE_NAME), join(default_lines()));
}

TEST(DataFile, UnlistableDirectoryStillFindsTheFile) {
  test::TestMachine tm;
  write_bytes(DATA_FILE_NAME, with_lines({{1, "Hidden"}}));
  // The child may run as another user, who needs the read permission for others to open the file.
  chmod(DATA_FILE_NAME, 0644);
  // Others may enter the directory but not list it; root would list it anyway, so the
  // child gives up root first.
  ASSERT_EQ(chmod(tm.directory().c_str(), geteuid() == 0 ? 0711 : 0311), 0);
  // Giving up root cannot be taken back, so it happens in a child.
  const int status = in_child([] {
    // The group must change first: once the user is no longer root, setgid would be refused.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 97;
    if (platform::list_regular_files()) return 96;  // listing must fail for this test to mean anything
    library::load_library(pattern_table, song_table);
    return pattern_table[1].name == "Hidden" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // The bytes are unchanged, so the child did not take the file for missing and save default data.
  EXPECT_EQ(read_bytes(DATA_FILE_NAME), with_lines({{1, "Hidden"}}));
}

}  // namespace
