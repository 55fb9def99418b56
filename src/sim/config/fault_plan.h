// The fault plan: failures the simulated server injects on purpose. It comes
// from the profile's "faults" object, can be changed while the server runs
// (kestrel-sim fault, or a test through CMachine), and is kept in the state
// so that counters carry on across a restart. Every count is in requests,
// never in time.
//
// Names and values (JSON; a fault that is absent is off):
//   "silent": true                 the management processor's firmware answers
//                                  no request at all.
//   "errorCodes": [{"command": 140, "code": 1, "count": 2}, ...]
//                                  the response to that SMIF command carries
//                                  the error code, for the next `count`
//                                  requests of it (no count: every one).
//                                  Text form: "0x8C:1:2" or "0x8C:1".
//   "outOfSequence": N             the next request is answered by N responses
//                                  with an earlier sequence number before its
//                                  own.
//   "runt": N                      the next N responses claim 8 bytes more in
//                                  their length field than are delivered.
//   "sendQueueFull": N             generation 2: the next N writes fail with
//                                  170 (busy). Generation 1: the firmware
//                                  answers the requests of the next N doorbells
//                                  but keeps their send descriptors; it frees
//                                  them at its first run after that. A client
//                                  whose descriptors are all kept cannot ring
//                                  again, so its channel stays full until it
//                                  makes the driver run (arm, wait, driver
//                                  information) or reopens the channel.
//   "receiveTimeout": N            the next N requests get no response.
//   "channelDriverWedged": true    generation 2: the driver completes no
//                                  request (controls, reads and writes stay
//                                  pending) and lets none go when it is
//                                  cancelled, until the fault is cleared.
//   "adapterReset": true           generation 1: every open channel, and each
//                                  one opened while this is set, has its
//                                  adapter-reset words set.
//   "channelsInUse": true          generation 1: opening a channel reports 12.
//   "sendRingFull": true           generation 1: at each run of a channel's
//                                  firmware (open, arm, wait, driver
//                                  information) the entry after the send
//                                  ring's producer holds a stale posted
//                                  entry, so the client can still take a free
//                                  descriptor but cannot give it back: the
//                                  ring is full. Cleared, the stale entry goes
//                                  at the next run.
//   "recordTailScribbled": true    generation 1: an open request's answer
//                                  fills the bytes past the driver's part of
//                                  the record (the client's own) with 0xA5.
//   "driverMissing": true          the channel driver does not load: its
//                                  devices are absent even when installed.
//   "updateDriverError": code      installing a driver fails with this error.
//   "updateDriverHangs": true      installing a driver does not answer until
//                                  the fault is cleared (then it goes on) or
//                                  the client goes away.
//   "updateDriverNeedsReboot": true  an installation reports a restart.
//   "instanceIdUnreadable": ["PCI\\...", ...]  these devices' instance ids
//                                  cannot be read.
//   "removeNeedsRestart": true     removing a device asks for a restart.
//   "uninstallOemInfMissing": true SetupUninstallOEMInfW is not available.
//   "serviceStartPending": N       the next service start stays pending for N
//                                  status queries; the one after says running.
//   "serviceStopPending": N        the same for the next stop.
//   "serviceStopRefused": ["mrxsysio", ...]  these services refuse the stop
//                                  control (1052).
//   "serviceNeverStops": ["mrxsysio", ...]  these services take the stop
//                                  control but stay stop-pending at every
//                                  status query while the fault holds.
//   "serviceDatabaseLocked": N     another process holds the service database
//                                  lock for the next N lock requests (1055).
//   "registryDeleteDenied": ["HKLM\System\...", ...]  these keys refuse
//                                  deletion (5) until their access list was
//                                  replaced by a null one.
//   "registryDeleteRefused": ["HKLM\...", ...]  these keys refuse deletion (5)
//                                  whatever their access list.
//   "privilegeNotHeld": true       the process's token lacks the privileges it
//                                  asks for (1300), so restarts fail too.
//   "healthLogRefuses": N          the health driver refuses the next N health
//                                  log records (reply byte 1 non-zero).
//   "variableOverlong": N          every variable the health driver reads out
//                                  claims N bytes more than it holds.
//   "variableUnanswered": N        the health driver completes the next N
//                                  variable reads without writing anything
//                                  into the record.
//   "firmwareTableResizes": N      the next N firmware table requests each see
//                                  a table of another size than the request
//                                  before (16 or 32 bytes more), so a size
//                                  query and the read after it disagree.
//
// The power controller on the I2C bus (sim/board/power_controller.h). A controller
// transaction is any I2C transaction a powered controller takes; a register
// access is one of its register reads or writes; a record is a record it
// takes in its boot loader, other than the reset packet.
//   "controllerNakAt": N           the Nth controller transaction from now is
//                                  not acknowledged (once).
//   "controllerNakEvery": N        every Nth controller transaction is not
//                                  acknowledged. Text "N:K": the next one is
//                                  the Kth from now (how a saved state keeps
//                                  its place in the cycle).
//   "controllerBadChecksumAt": N   the Nth register access from now answers
//                                  with a wrong checksum (a read's checksum
//                                  byte, a write's echo); it is carried out.
//   "controllerBadChecksumEvery": N  the same for every Nth one ("N:K" as
//                                  above).
//   "unlockNeverTakes": true       the keyhole register ignores the unlock value.
//   "programmingStuck": true       after a record the programming status stays
//                                  7 (in progress).
//   "programmingError": "S:C"      the next C records fail with programming
//                                  status S (1-7) once programming ends;
//                                  nothing of them is stored. "S" or a number:
//                                  every record.
//   "resetNoReturn": true          the reset packet leaves the controller in
//                                  its boot loader.
//   "flashDoesNotTake": true       the boot loader takes every record as
//                                  usual, but its flash keeps what it held
//                                  before: the reset starts the old firmware.
//   "powerCutAfterRecord": N       right after the Nth record from now the
//                                  controller loses power: it acknowledges
//                                  nothing until the management processor's
//                                  access is resumed, then it is back in its
//                                  boot loader with what it had programmed.
//   "powerCutAtTransaction": N     the controller loses power as the Nth
//                                  controller transaction from now arrives:
//                                  that one and every later one is not
//                                  acknowledged until the management
//                                  processor's access is resumed; then it
//                                  runs what it ran when the power went (the
//                                  boot loader, or its firmware without an
//                                  unlock that was still pending).
//   "controllerNakRate": P         each controller transaction is not
//                                  acknowledged with a chance of P percent
//                                  (0-100, up to four decimals; "2.5%" too).
//   "controllerBadChecksumRate": P each register access answers with a wrong
//                                  checksum with a chance of P percent, as
//                                  "controllerBadChecksumAt" does.
//   "faultSeed": S                 the seed of the random faults (sim/
//                                  fault_rate.h); it moves on with each draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

struct CErrorCodeFault {
    uint16_t command = 0;
    uint32_t code = 0;
    int64_t remaining = -1;  // -1: every request of the command
};

// Every Nth event: `left` counts down to the next one.
struct CEveryFault {
    uint32_t every = 0;  // 0: off
    uint32_t left = 0;   // 1..every
};

struct CProgrammingErrorFault {
    uint8_t status = 0;      // 0: off
    int64_t remaining = -1;  // -1: every record
};

struct CFaultPlan {
    bool silent = false;
    std::vector<CErrorCodeFault> errorCodes;
    uint32_t outOfSequence = 0;
    uint32_t runt = 0;
    uint32_t sendQueueFull = 0;
    uint32_t receiveTimeout = 0;
    bool channelDriverWedged = false;
    bool adapterReset = false;
    bool channelsInUse = false;
    bool sendRingFull = false;
    bool recordTailScribbled = false;
    bool driverMissing = false;
    uint32_t updateDriverError = 0;
    bool updateDriverHangs = false;
    bool updateDriverNeedsReboot = false;
    std::vector<std::string> instanceIdUnreadable;
    bool removeNeedsRestart = false;
    bool uninstallOemInfMissing = false;
    uint32_t serviceStartPending = 0;
    uint32_t serviceStopPending = 0;
    std::vector<std::string> serviceStopRefused;
    std::vector<std::string> serviceNeverStops;
    uint32_t serviceDatabaseLocked = 0;
    std::vector<std::string> registryDeleteDenied;
    std::vector<std::string> registryDeleteRefused;
    bool privilegeNotHeld = false;
    uint32_t healthLogRefuses = 0;
    uint32_t variableOverlong = 0;
    uint32_t variableUnanswered = 0;
    uint32_t firmwareTableResizes = 0;
    uint32_t controllerNakAt = 0;
    CEveryFault controllerNakEvery;
    uint32_t controllerBadChecksumAt = 0;
    CEveryFault controllerBadChecksumEvery;
    bool unlockNeverTakes = false;
    bool programmingStuck = false;
    CProgrammingErrorFault programmingError;
    bool resetNoReturn = false;
    bool flashDoesNotTake = false;
    uint32_t powerCutAfterRecord = 0;
    uint32_t powerCutAtTransaction = 0;
    uint32_t controllerNakRate = 0;  // parts per million
    uint32_t controllerBadChecksumRate = 0;
    uint64_t faultSeed = 0;

    // Sets one fault by name. The value may also be given as text (as a
    // command line does): "true", "3", "0xE000020B", "0x8C:1:2". A null
    // value turns the fault off. False, with *error, for an unknown name or
    // a value of the wrong kind; the plan is unchanged then.
    bool Set(const std::string& name, const nlohmann::json& value, std::string* error);

    // The error code the next response to `command` carries (0: none);
    // counts the use.
    uint32_t TakeErrorCode(uint16_t command);
    // The programming status the next record fails with (0: none); counts
    // the use.
    uint8_t TakeProgrammingError();

    // The active faults only, as the profile writes them.
    nlohmann::json ToJson() const;
    // Replaces the plan with the faults of a "faults" object.
    static bool FromJson(const nlohmann::json& faults, CFaultPlan* plan, std::string* error);

    // The names a fault can be set by.
    static std::vector<std::string> Names();
};

// Uses one unit of a "next N" counter: true when the fault applies now.
inline bool TakeCount(uint32_t* counter) {
    if (*counter == 0) return false;
    --*counter;
    return true;
}

// Counts one event of an "the Nth from now" counter: true for the Nth.
inline bool ReachCount(uint32_t* counter) {
    if (*counter == 0) return false;
    return --*counter == 0;
}

// Counts one event of an "every Nth" fault: true for each Nth.
inline bool TakeEvery(CEveryFault* fault) {
    if (fault->every == 0) return false;
    if (fault->left == 0 || fault->left > fault->every) fault->left = fault->every;
    if (--fault->left != 0) return false;
    fault->left = fault->every;
    return true;
}

}  // namespace sim
