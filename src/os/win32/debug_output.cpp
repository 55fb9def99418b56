#include "os/backend.h"
#include "os/win32/windows_api.h"

namespace os {
namespace backend {

void WriteDebugOutput(const char* text) { OutputDebugStringA(text); }

}  // namespace backend
}  // namespace os
