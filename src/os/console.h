// The process's console.
#pragma once

namespace os {

// True when standard output is an interactive terminal (a console window on
// Windows), where a line may be redrawn in place; false for a file or a pipe.
bool IsStandardOutputTerminal();
// The same for standard error.
bool IsStandardErrorTerminal();

}  // namespace os
