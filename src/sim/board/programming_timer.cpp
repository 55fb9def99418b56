#include "sim/board/programming_timer.h"

#include "os/clock.h"
#include "sim/config/json_values.h"

namespace sim {

bool CProgrammingTimer::FromJson(const nlohmann::json& entry, std::string* error) {
    uint64_t programMs = 0;
    bool stall = false;
    // A minute per record is far past any part; the bound keeps tick arithmetic whole.
    if (!ReadMember(entry, "programMs", 60000, &programMs, error) ||
        !ReadMember(entry, "programStall", &stall, error)) {
        return false;
    }
    if (stall && programMs == 0) {
        *error = "\"programStall\" needs a \"programMs\" above 0";
        return false;
    }
    m_ProgramMs = static_cast<uint32_t>(programMs);
    m_Stall = stall;
    return true;
}

void CProgrammingTimer::Start() {
    m_Started = true;
    m_StartTick = os::GetTickCount();
}

bool CProgrammingTimer::Running() const {
    // Unsigned difference: a tick count that wraps in between still counts right.
    return m_Started && os::GetTickCount() - m_StartTick < m_ProgramMs;
}

}  // namespace sim
