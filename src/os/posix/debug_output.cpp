#include <unistd.h>

#include <cstring>

#include "os/backend.h"

namespace os {
namespace backend {

// There is no debugger channel here: the text goes to standard error.
void WriteDebugOutput(const char* text) {
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

}  // namespace backend
}  // namespace os
