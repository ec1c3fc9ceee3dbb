// The pattern directory: the 48 pattern slots in three columns, open, new, rename and delete.
#pragma once

#include "library/records.h"

namespace patterns {

void pattern_directory(library::PatternTable& patterns);

}  // namespace patterns
