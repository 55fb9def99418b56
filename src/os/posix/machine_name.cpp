/*
 * Decides whether a computer name means this host: the name is compared with gethostname's result,
 * case-insensitively and after any leading "\\" is dropped. A dotted name must match the full host
 * name. An undotted one is compared with the host's first label only, so "build" matches a host
 * "build.lab".
 */
#include "os/posix/machine_name.h"

#include <unistd.h>

#include <cctype>
#include <string>

#include "os/posix/convert.h"

namespace os {
namespace posix {

bool IsLocalMachine(const wchar_t* machine) {
    if (machine == nullptr || *machine == L'\0') return true;
    std::string name = ToUtf8(machine);
    if (name.compare(0, 2, "\\\\") == 0) name.erase(0, 2);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return false;
    std::string local(host);
    // A host name with its domain still names this machine.
    if (name.find('.') == std::string::npos) local = local.substr(0, local.find('.'));
    if (name.size() != local.size() || name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(local[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace posix
}  // namespace os
