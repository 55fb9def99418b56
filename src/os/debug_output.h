// The debugger's output channel (OutputDebugStringA).
#pragma once

namespace os {

void OutputDebugString(const char* text);

// Tests watch the channel: while an observer is set, texts go to it instead.
using DebugOutputObserver = void (*)(const char* text);
void SetDebugOutputObserver(DebugOutputObserver observer);

}  // namespace os
