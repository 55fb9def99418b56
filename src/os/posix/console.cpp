/*
 * Tells whether standard output and standard error are terminals, using isatty.
 */
#include "os/console.h"

#include <unistd.h>

namespace os {

bool IsStandardOutputTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool IsStandardErrorTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace os
