// Placeholder until the pattern directory lands.
#include "patterns/directory.h"

namespace patterns {

void pattern_directory(library::PatternTable&) {}

}  // namespace patterns
