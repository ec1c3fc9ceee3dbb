// What a save that did not simply go through shows where its question stood.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "library/data_file.h"

namespace shell {

// How long a notice stands: as long as the pattern directory's refusal of a deletion.
inline constexpr std::uint16_t NOTICE_MS = 2000;
// The cells of a notice, from where the question began: the help line of the editors' and the
// directories' boxes.
inline constexpr int NOTICE_WIDTH = 33;

// The notice for the outcome, NOTICE_WIDTH cells of plain ASCII: why the save failed, or that the
// data file had been changed by someone else and is kept; empty after a plain save.
std::string save_notice(const library::SaveResult& result);

// Shows the outcome's notice, if it has one, at place in highlight colours for NOTICE_MS with the
// cursor parked; the caller then puts back what stood there. Ends in normal colours.
void show_save_notice(const library::SaveResult& result, console::Place place);

}  // namespace shell
