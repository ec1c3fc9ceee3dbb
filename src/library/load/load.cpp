// The start-up's load: the file read, or the notice that it is missing and the default data written.
#include "library/load/load.h"

#include "console/console.h"
#include "library/data_file.h"

namespace library {

void load_library(PatternTable& patterns, SongTable& songs) {
  if (!read_data_file(patterns, songs)) {
    console::move_cursor(17, 11);
    console::write_text("File ");
    console::use_highlight_colours();
    console::write_text("TAMBIX.DAT");
    console::use_normal_colours();
    console::write_text(" not found...using default data.");
    console::park_cursor();
    console::wait_ms(4000);
    console::clear_screen();
    write_default_library(patterns, songs);
  }
  set_instrument_names();
}

}  // namespace library
