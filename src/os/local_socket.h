// A local stream socket between processes (a Unix socket on POSIX; a byte
// mode, duplex named pipe on Windows, where paths are pipe names such as
// \\.\pipe\kestrel-sim), and a connected pair for a server running inside
// the same process. One thread may send while another receives on the same
// socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

class CLocalSocket {
public:
    CLocalSocket() = default;
    explicit CLocalSocket(intptr_t handle) : m_Handle(handle) {}
    ~CLocalSocket();
    CLocalSocket(CLocalSocket&& other) noexcept : m_Handle(other.Release()) {}
    CLocalSocket& operator=(CLocalSocket&& other) noexcept;
    CLocalSocket(const CLocalSocket&) = delete;
    CLocalSocket& operator=(const CLocalSocket&) = delete;

    bool IsOpen() const { return m_Handle != -1; }
    void Close();
    intptr_t Release() {
        intptr_t handle = m_Handle;
        m_Handle = -1;
        return handle;
    }

    // Connects to a listening path (a native path). False when nobody listens.
    bool Connect(const std::string& path);
    // Whole buffers or failure (the peer went away).
    bool SendAll(const void* data, size_t size);
    bool ReceiveAll(void* data, size_t size);

private:
    intptr_t m_Handle = -1;
};

// Two connected ends.
bool CreateSocketPair(CLocalSocket* first, CLocalSocket* second);

class CLocalListener {
public:
    CLocalListener() = default;
    ~CLocalListener();
    CLocalListener(const CLocalListener&) = delete;
    CLocalListener& operator=(const CLocalListener&) = delete;

    // Listens on a native path, replacing a stale socket file. False when
    // another listener is there (on Windows: any server of that pipe name).
    bool Listen(const std::string& path);
    // Blocks until a client connects; false once the listener was shut down.
    bool Accept(CLocalSocket* client);
    // Makes a blocked Accept return false (from another thread or a signal).
    void Shutdown();

private:
    intptr_t m_Handle = -1;  // the socket; on Windows the pipe instance that waits for the next client
    [[maybe_unused]] intptr_t m_Shutdown = 0;  // Windows: the event that Shutdown sets; unused on POSIX
    std::string m_Path;
};

}  // namespace os
