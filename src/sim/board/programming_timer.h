// How long the power controller takes to program a record, in time rather
// than in status reads: the clock of this process (a test's virtual clock for
// the in-process server, the real one for kestrel-sim serve), and whether the
// controller leaves its bus unanswered meanwhile, as some parts do.
//
// Profile keys of a "powerController" entry:
//   "programMs": 0        milliseconds each record takes; above 0 it replaces
//                         "programPolls": status reads in that time answer 7
//   "programStall": false true: no transaction is acknowledged while a record
//                         is being programmed (needs "programMs")
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

class CProgrammingTimer {
public:
    // From a profile entry; false with *error for a bad one.
    bool FromJson(const nlohmann::json& entry, std::string* error);

    bool Timed() const { return m_ProgramMs != 0; }
    uint32_t ProgramMs() const { return m_ProgramMs; }
    bool Stalls() const { return m_Stall; }
    void Start();
    // Whether the record started last is still being programmed.
    bool Running() const;
    // Whether the bus goes unanswered now.
    bool Stalling() const { return m_Stall && Running(); }

private:
    uint32_t m_ProgramMs = 0;
    bool m_Stall = false;
    bool m_Started = false;
    uint32_t m_StartTick = 0;
};

}  // namespace sim
