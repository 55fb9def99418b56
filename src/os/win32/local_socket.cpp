// Named pipes in byte mode, both ways on one handle. Every handle is opened
// for overlapped I/O and each transfer waits for its own completion, so one
// thread can send while another has a receive outstanding on the same pipe
// (a synchronous pipe handle would queue the send behind the receive).
#include "os/local_socket.h"

#include <atomic>
#include <cstdio>

#include "os/win32/handle.h"
#include "os/win32/windows_api.h"

namespace os {
namespace {

constexpr DWORD PIPE_BUFFER = 64 * 1024;
// How long Connect waits for a free instance while all are busy.
constexpr DWORD BUSY_WAIT_MILLISECONDS = 2000;
constexpr int BUSY_ATTEMPTS = 5;
// The largest piece handed to one ReadFile or WriteFile.
constexpr size_t MAX_TRANSFER = 1u << 20;

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t AsInteger(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

HANDLE CreateInstance(const std::string& name, bool first) {
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return CreateNamedPipeA(name.c_str(), openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER, PIPE_BUFFER, 0, nullptr);
}

// Runs one overlapped read or write to its end. False when the peer went
// away or the transfer failed otherwise.
bool Transfer(HANDLE pipe, bool write, void* data, DWORD size, DWORD* done) {
    win32::CHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.IsValid()) return false;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.Get();
    BOOL ok =
        write ? WriteFile(pipe, data, size, nullptr, &overlapped) : ReadFile(pipe, data, size, nullptr, &overlapped);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(pipe, &overlapped, done, TRUE) != 0;
}

// Waits for a client on a pipe instance, or for the shutdown event. True
// once a client is connected.
bool WaitForClient(HANDLE pipe, HANDLE shutdown) {
    win32::CHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.IsValid()) return false;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.Get();
    if (ConnectNamedPipe(pipe, &overlapped)) return true;
    switch (GetLastError()) {
        case ERROR_PIPE_CONNECTED:
            return true;
        case ERROR_NO_DATA:
            // A client came and went before the wait began: nobody to serve.
            return false;
        case ERROR_IO_PENDING:
            break;
        default:
            return false;
    }
    HANDLE waits[2] = {event.Get(), shutdown};
    DWORD count = shutdown != nullptr ? 2 : 1;
    DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    DWORD ignored = 0;
    if (woken == WAIT_OBJECT_0) return GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != 0;
    // Shut down (or the wait failed): the connect must end before its
    // OVERLAPPED goes out of scope.
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    return false;
}

// Whether a server has the pipe name, without connecting to it.
bool PipeExists(const std::string& name) {
    if (WaitNamedPipeA(name.c_str(), 1)) return true;
    return GetLastError() == ERROR_SEM_TIMEOUT;
}

HANDLE OpenClientEnd(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

}  // namespace

CLocalSocket::~CLocalSocket() { Close(); }

CLocalSocket& CLocalSocket::operator=(CLocalSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_Handle = other.Release();
    }
    return *this;
}

void CLocalSocket::Close() {
    intptr_t handle = Release();
    if (handle != -1) CloseHandle(AsHandle(handle));
}

bool CLocalSocket::Connect(const std::string& path) {
    Close();
    if (path.empty()) return false;
    for (int attempt = 0; attempt < BUSY_ATTEMPTS; ++attempt) {
        HANDLE pipe = OpenClientEnd(path);
        if (pipe != INVALID_HANDLE_VALUE) {
            // A name that opened some other kind of file is nobody listening.
            if (GetFileType(pipe) != FILE_TYPE_PIPE) {
                CloseHandle(pipe);
                return false;
            }
            m_Handle = AsInteger(pipe);
            return true;
        }
        // Every instance serves a client until the server makes the next one.
        if (GetLastError() != ERROR_PIPE_BUSY) return false;
        if (!WaitNamedPipeA(path.c_str(), BUSY_WAIT_MILLISECONDS) && GetLastError() != ERROR_SEM_TIMEOUT) return false;
    }
    return false;
}

bool CLocalSocket::SendAll(const void* data, size_t size) {
    if (!IsOpen()) return false;
    char* bytes = const_cast<char*>(static_cast<const char*>(data));
    while (size > 0) {
        DWORD piece = static_cast<DWORD>(size < MAX_TRANSFER ? size : MAX_TRANSFER);
        DWORD sent = 0;
        if (!Transfer(AsHandle(m_Handle), true, bytes, piece, &sent) || sent == 0) return false;
        bytes += sent;
        size -= sent;
    }
    return true;
}

bool CLocalSocket::ReceiveAll(void* data, size_t size) {
    if (!IsOpen()) return false;
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        DWORD piece = static_cast<DWORD>(size < MAX_TRANSFER ? size : MAX_TRANSFER);
        DWORD received = 0;
        // A closed peer ends the read with ERROR_BROKEN_PIPE.
        if (!Transfer(AsHandle(m_Handle), false, bytes, piece, &received) || received == 0) return false;
        bytes += received;
        size -= received;
    }
    return true;
}

bool CreateSocketPair(CLocalSocket* first, CLocalSocket* second) {
    if (first == nullptr || second == nullptr) return false;
    static std::atomic<unsigned long> s_Serial{0};
    char name[96];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\kestrel-pair-%lu-%lu-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(GetTickCount()),
                  ++s_Serial);
    // The first instance of a fresh name: nobody else can have made it.
    HANDLE serverPipe = CreateInstance(name, true);
    CLocalSocket server(AsInteger(serverPipe));
    if (!server.IsOpen()) return false;
    CLocalSocket client(AsInteger(OpenClientEnd(name)));
    if (!client.IsOpen() || !WaitForClient(serverPipe, nullptr)) return false;
    *first = std::move(server);
    *second = std::move(client);
    return true;
}

CLocalListener::~CLocalListener() {
    if (m_Handle != -1) CloseHandle(AsHandle(m_Handle));
    if (m_Shutdown != 0) CloseHandle(AsHandle(m_Shutdown));
}

bool CLocalListener::Listen(const std::string& path) {
    if (m_Handle != -1 || path.empty()) return false;
    // Only the first instance of a name may be made this way, so a second
    // server of the same pipe is refused while the first one lives. Wine
    // does not enforce that; there the waiting instance shows the name taken.
    if (PipeExists(path)) return false;
    HANDLE pipe = CreateInstance(path, true);
    if (pipe == INVALID_HANDLE_VALUE) return false;
    HANDLE shutdown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (shutdown == nullptr) {
        CloseHandle(pipe);
        return false;
    }
    m_Handle = AsInteger(pipe);
    m_Shutdown = AsInteger(shutdown);
    m_Path = path;
    return true;
}

bool CLocalListener::Accept(CLocalSocket* client) {
    if (client == nullptr || m_Shutdown == 0) return false;
    HANDLE shutdown = AsHandle(m_Shutdown);
    for (;;) {
        if (WaitForSingleObject(shutdown, 0) == WAIT_OBJECT_0) return false;
        if (m_Handle == -1) {
            // The next instance could not be made after the last client.
            HANDLE pipe = CreateInstance(m_Path, false);
            if (pipe == INVALID_HANDLE_VALUE) return false;
            m_Handle = AsInteger(pipe);
        }
        HANDLE pipe = AsHandle(m_Handle);
        if (!WaitForClient(pipe, shutdown)) {
            if (WaitForSingleObject(shutdown, 0) == WAIT_OBJECT_0) return false;
            // That client left at once: serve the instance afresh, or a new
            // one when this one cannot be reset.
            if (!DisconnectNamedPipe(pipe)) {
                CloseHandle(pipe);
                m_Handle = -1;
            }
            continue;
        }
        // The next instance exists before this one is handed out, so the
        // name never lapses and clients that come meanwhile wait in it.
        HANDLE next = CreateInstance(m_Path, false);
        m_Handle = next == INVALID_HANDLE_VALUE ? -1 : AsInteger(next);
        *client = CLocalSocket(AsInteger(pipe));
        return true;
    }
}

void CLocalListener::Shutdown() {
    if (m_Shutdown != 0) SetEvent(AsHandle(m_Shutdown));
}

}  // namespace os
