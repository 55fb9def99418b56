// The requests that ask a console server to stop: Ctrl-C and termination
// (SIGINT and SIGTERM on POSIX; the console control events on Windows).
#pragma once

namespace os {

// Takes the requests away from their default handling (ending the process
// at once) so that WaitForStopSignal receives them. Call it on the main
// thread before any other thread starts: the threads it starts afterwards
// inherit the setting.
bool BlockStopSignals();

// Blocks until a stop request arrives.
void WaitForStopSignal();

// Delivers a stop request to this process, as Ctrl-C would.
void RaiseStopSignal();

}  // namespace os
