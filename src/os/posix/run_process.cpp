// Starting a program and waiting for it with a time limit, the way
// CreateProcess and WaitForSingleObject do it.
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "os/command_line.h"
#include "os/no_destructor.h"
#include "os/posix/convert.h"
#include "os/process.h"

extern char** environ;

namespace os {
namespace {

constexpr uint32_t WIN_INFINITE = 0xFFFFFFFF;

bool DirectoryExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

uint32_t StartError(int error, const std::string& path) {
    switch (error) {
        case ENOENT: {
            size_t slash = path.rfind('/');
            std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            return DirectoryExists(directory) ? WIN_ERROR_FILE_NOT_FOUND : WIN_ERROR_PATH_NOT_FOUND;
        }
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return WIN_ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return WIN_ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return WIN_ERROR_BAD_EXE_FORMAT;
        case ENOMEM:
        case EAGAIN:
            return WIN_ERROR_NOT_ENOUGH_MEMORY;
        case E2BIG:
        case EINVAL:
            return WIN_ERROR_INVALID_PARAMETER;
        default:
            return WIN_ERROR_GEN_FAILURE;
    }
}

// A child that exited by a signal reports 128 plus the signal number, as
// shells do; Windows has no signals and gives such a process no code of its
// own.
uint32_t ExitCode(int status) {
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return WIN_ERROR_GEN_FAILURE;
}

bool Reap(pid_t pid, int* status) {
    for (;;) {
        pid_t result = waitpid(pid, status, 0);
        if (result == pid) return true;
        if (result < 0 && errno != EINTR) return false;
    }
}

// Programs left running after their time limit, reaped once they have
// ended by a later RunProcess or the library's unload. No thread waits for
// them: it would run this library's code after the caller has returned,
// when the library may be gone. One that ends after the unload stays a
// zombie until the process that loaded us ends.
class CLeftRunning {
public:
    void Add(pid_t pid) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ReapEndedLocked();
        for (pid_t& slot : m_Pids) {
            if (slot == 0) {
                slot = pid;
                return;
            }
        }
    }
    void ReapEnded() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ReapEndedLocked();
    }

private:
    void ReapEndedLocked() {
        for (pid_t& slot : m_Pids) {
            int status;
            if (slot != 0 && waitpid(slot, &status, WNOHANG) != 0) slot = 0;
        }
    }

    std::mutex m_Mutex;
    pid_t m_Pids[16] = {};
};

// Never destroyed: the unload below still uses it.
CLeftRunning& LeftRunning() {
    static CNoDestructor<CLeftRunning> s_LeftRunning;
    return s_LeftRunning.Get();
}

__attribute__((destructor)) void ReapAtUnload() { LeftRunning().ReapEnded(); }

// Waits on a process descriptor where the kernel has them; otherwise polls.
// Real time: the limit protects against a hung program, not product timing.
bool WaitForExit(pid_t pid, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto remaining = [&]() {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? left : 0;
    };
#ifdef SYS_pidfd_open
    int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) {
        for (;;) {
            auto left = remaining();
            struct pollfd entry = {descriptor, POLLIN, 0};
            int ready = poll(&entry, 1, static_cast<int>(left < INT_MAX ? left : INT_MAX));
            if (ready > 0 || (ready == 0 && remaining() == 0)) {
                close(descriptor);
                return ready > 0;
            }
            if (ready < 0 && errno != EINTR) break;
        }
        close(descriptor);
    }
#endif
    long intervalMs = 1;
    for (;;) {
        siginfo_t info = {};
        int result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result == 0 && info.si_pid == pid) return true;
        if (result < 0 && errno != EINTR) return true;  // the reaping reports it
        auto left = remaining();
        if (left == 0) return false;
        long step = intervalMs < left ? intervalMs : static_cast<long>(left);
        struct timespec pause = {step / 1000, (step % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
        if (intervalMs < 20) intervalMs *= 2;
    }
}

struct SpawnActions {
    posix_spawn_file_actions_t value;
    bool valid = posix_spawn_file_actions_init(&value) == 0;
    ~SpawnActions() {
        if (valid) posix_spawn_file_actions_destroy(&value);
    }
};

}  // namespace

uint32_t RunProcess(const wchar_t* applicationName, const wchar_t* commandLine, uint32_t timeoutMs) {
    LeftRunning().ReapEnded();
    bool hasApplication = applicationName != nullptr && *applicationName != L'\0';
    std::vector<std::wstring> arguments = SplitCommandLine(commandLine);
    std::wstring program = hasApplication      ? std::wstring(applicationName)
                           : arguments.empty() ? std::wstring()
                                               : arguments[0];
    if (program.empty()) return WIN_ERROR_INVALID_PARAMETER;
    if (arguments.empty()) arguments.push_back(program);

    // A bare name is taken from the current directory, never from PATH.
    std::string path = posix::MapPath(program.c_str());
    if (path.find('/') == std::string::npos) path = "./" + path;

    std::vector<std::string> narrow;
    narrow.reserve(arguments.size());
    for (const std::wstring& argument : arguments) narrow.push_back(posix::ToNarrow(argument.c_str()));
    std::vector<char*> argv;
    for (std::string& argument : narrow) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    SpawnActions actions;
    if (!actions.valid) return WIN_ERROR_NOT_ENOUGH_MEMORY;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // No handle inheritance: the child gets only the standard streams.
    posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
#endif

    // posix_spawn reports a failed exec as its own result.
    pid_t pid;
    int error = posix_spawn(&pid, path.c_str(), &actions.value, nullptr, argv.data(), environ);
    if (error != 0) return StartError(error, path);

    if (timeoutMs != WIN_INFINITE && !WaitForExit(pid, timeoutMs)) {
        LeftRunning().Add(pid);
        return WIN_ERROR_TIMEOUT;
    }
    int status = 0;
    if (!Reap(pid, &status)) return WIN_ERROR_GEN_FAILURE;
    return ExitCode(status);
}

}  // namespace os
