#include "foundation/caught_exception.h"

#include <exception>

#include "foundation/debug_log.h"

void LogCaughtException(const char* where) noexcept {
    // Rethrown to learn its type; what() lives as long as the handler that
    // called us.
    const char* what = "unknown";
    if (std::current_exception()) {
        try {
            throw;
        } catch (const std::exception& caught) {
            what = caught.what();
        } catch (...) {
        }
    }
    DebugLog("%s: C++ exception: %s\n", where, what);
}
