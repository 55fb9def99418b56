/*
 * Keeps one handler per operation number in an ordered map; adding a number twice fails and
 * remembers the first clash, and Find returns null for unhandled numbers.
 */
#include "sim/wire/op_table.h"

namespace sim {

bool COpTable::Add(uint16_t op, WireHandler handler) {
    if (!m_Handlers.emplace(op, std::move(handler)).second) {
        if (m_Clash == 0) m_Clash = op;
        return false;
    }
    return true;
}

const WireHandler* COpTable::Find(uint16_t op) const {
    auto found = m_Handlers.find(op);
    return found == m_Handlers.end() ? nullptr : &found->second;
}

}  // namespace sim
