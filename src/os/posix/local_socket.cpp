// Unix stream sockets.
#include "os/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os {
namespace {

// Fills a zeroed AF_UNIX address. The copy includes the terminating NUL, so an empty path is
// refused, and so is a path of sizeof sun_path bytes or more.
bool MakeAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// -1 marks a socket with no descriptor, so closing an empty handle does nothing.
void CloseDescriptor(intptr_t handle) {
    if (handle != -1) close(static_cast<int>(handle));
}

}  // namespace

CLocalSocket::~CLocalSocket() { Close(); }

// Self-assignment is skipped, since Close would otherwise shut the descriptor that is about to be
// taken over. In every other case the old descriptor is closed before other's is moved in.
CLocalSocket& CLocalSocket::operator=(CLocalSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_Handle = other.Release();
    }
    return *this;
}

void CLocalSocket::Close() { CloseDescriptor(Release()); }

bool CLocalSocket::Connect(const std::string& path) {
    // Any open descriptor is closed first, so a failed connect leaves this socket closed and not
    // still on its old peer.
    Close();
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int result;
    // A connect interrupted by a signal is retried. Any other failure closes the new descriptor
    // and leaves m_Handle unset.
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        close(fd);
        return false;
    }
    m_Handle = fd;
    return true;
}

// Loops until every byte is written, because send may write fewer bytes than asked. EINTR restarts
// the call. Any other error returns false, and some bytes may already have gone out.
bool CLocalSocket::SendAll(const void* data, size_t size) {
    if (!IsOpen()) return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // No SIGPIPE when the peer is gone: the caller sees the failure.
        ssize_t sent = send(static_cast<int>(m_Handle), bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads exactly size bytes and loops over short reads. A zero-byte recv means the peer closed
// early, so a partial message counts as failure.
bool CLocalSocket::ReceiveAll(void* data, size_t size) {
    if (!IsOpen()) return false;
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t received = recv(static_cast<int>(m_Handle), bytes, size, 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (received == 0) return false;
        bytes += received;
        size -= static_cast<size_t>(received);
    }
    return true;
}

bool CreateSocketPair(CLocalSocket* first, CLocalSocket* second) {
    if (first == nullptr || second == nullptr) return false;
    int fds[2];
    // Both ends are close-on-exec. If socketpair fails, neither argument is changed.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    *first = CLocalSocket(fds[0]);
    *second = CLocalSocket(fds[1]);
    return true;
}

CLocalListener::~CLocalListener() {
    CloseDescriptor(m_Handle);
    // m_Path is set only by a successful Listen, so the destructor removes only a socket file this
    // listener created.
    if (!m_Path.empty()) unlink(m_Path.c_str());
}

bool CLocalListener::Listen(const std::string& path) {
    // A listener that already holds a socket refuses a second Listen.
    if (m_Handle != -1) return false;
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return false;
    // Only a socket left behind by an earlier server is replaced, never
    // another kind of file.
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) return false;
        CLocalSocket probe;
        if (probe.Connect(path)) return false;  // someone still listens there
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The backlog is 16 pending connections. On a bind or listen failure the descriptor is closed
    // and m_Path stays empty, so the destructor will not unlink someone else's path.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return false;
    }
    m_Handle = fd;
    m_Path = path;
    return true;
}

bool CLocalListener::Accept(CLocalSocket* client) {
    if (client == nullptr || m_Handle == -1) return false;
    for (;;) {
        // accept4 sets close-on-exec at once. ECONNABORTED means a client gave up while queued, so
        // the loop waits for the next client.
        int fd = accept4(static_cast<int>(m_Handle), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            *client = CLocalSocket(fd);
            return true;
        }
        // A shut-down listener fails with EINVAL; a signal that did not shut
        // it down only interrupts the wait.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return false;
    }
}

void CLocalListener::Shutdown() {
    // shutdown() is async-signal-safe and wakes a blocked accept().
    if (m_Handle != -1) shutdown(static_cast<int>(m_Handle), SHUT_RDWR);
}

}  // namespace os
