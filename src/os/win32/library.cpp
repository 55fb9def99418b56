/*
 * Loads a dynamic library by wide path, frees it on Unload or on destruction, and looks up symbols
 * in it, turning load failures into text from the system's message table. Load unloads any earlier
 * module first, so one CLibrary holds at most one module.
 */
#include "os/library.h"

#include <cstdio>

#include "os/win32/windows_api.h"

namespace os {
namespace {

// Gives "error N" alone when the system has no text for the code, else "error N: " followed by the
// text with trailing newlines and spaces cut off.
std::string DescribeError(DWORD code) {
    char* text = nullptr;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) {
        message.assign(text, length);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so it must be released
    // with LocalFree.
    if (text != nullptr) LocalFree(text);
    char prefix[32];
    snprintf(prefix, sizeof prefix, "error %lu", static_cast<unsigned long>(code));
    return message.empty() ? std::string(prefix) : std::string(prefix) + ": " + message;
}

}  // namespace

CLibrary::~CLibrary() { Unload(); }

bool CLibrary::Load(const wchar_t* path, std::string* error) {
    // The earlier module is freed before anything is checked, so a failed load leaves the object
    // empty.
    Unload();
    if (path == nullptr) {
        if (error != nullptr) *error = "no library path";
        return false;
    }
    HMODULE module = LoadLibraryW(path);
    if (module == nullptr) {
        if (error != nullptr) *error = DescribeError(GetLastError());
        return false;
    }
    m_pHandle = module;
    return true;
}

void CLibrary::Unload() {
    if (m_pHandle == nullptr) return;
    FreeLibrary(static_cast<HMODULE>(m_pHandle));
    m_pHandle = nullptr;
}

void* CLibrary::GetSymbol(const char* name) const {
    if (m_pHandle == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_pHandle), name));
}

}  // namespace os
