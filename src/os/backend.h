// What each backend provides to the port's shared code. Used only inside
// src/os.
#pragma once

#include <cstdint>

#include "os/clock.h"

namespace os {
namespace backend {

uint32_t SystemTickCount();
void SystemSleep(uint32_t milliseconds);
LocalTime SystemLocalTime();

// The system's own debugger channel.
void WriteDebugOutput(const char* text);

}  // namespace backend
}  // namespace os
