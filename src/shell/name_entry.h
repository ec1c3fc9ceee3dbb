// The name entry field: the only place where the user types text.
#pragma once

#include "library/records.h"

namespace shell {

// Opens a 21-cell field at (column, row) and returns when RETURN ends an entry of at least one
// character; the target then holds the name padded with blanks to 20 characters.
void enter_name(int column, int row, library::Name& target);

}  // namespace shell
