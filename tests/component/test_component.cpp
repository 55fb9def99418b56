/*
 * Holds the shared record of host output calls and RecordOutput, which stores each call's format
 * and first text argument.
 */
#include "test_component.h"

#include <cstdarg>

OutputCalls g_Output;

int RecordOutput(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // Reads the first variadic argument as a wide string, so each caller must pass at least one
    // const wchar_t* after the format.
    const wchar_t* text = va_arg(args, const wchar_t*);
    va_end(args);
    ++g_Output.count;
    g_Output.format = format;
    g_Output.text = text;
    return 0;
}
