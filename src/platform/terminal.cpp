// Placeholder until the terminal lands.
#include "platform/terminal.h"

#include <cstdlib>

namespace platform {

void run_in_terminal(void (*program)()) {
  (void)program;
  std::exit(1);
}

}  // namespace platform
