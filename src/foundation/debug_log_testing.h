// Test support for the debug log; not for the product's code.
#pragma once

// Closes the log without its closing line and forgets everything: the next
// message resolves the path again and writes a new banner.
void ResetDebugLogForTesting();
