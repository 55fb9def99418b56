// What the plug-in benchmarks share: a clock that keeps the real time but
// adds up every pause the product asks for, and a rig that runs the plug-in
// in this process against the in-process simulated server, with the sample
// package assembled in a scratch directory as the host program's directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "os/clock.h"
#include "sim/wire/in_process_server.h"

namespace bench {

// Forwards to the system clock, so every sleep really passes, and counts the
// sleeps by length and by thread: those of the thread that called MarkHost
// apart from those of every other thread (the installation worker).
class CCountingClock : public os::IClock {
public:
    CCountingClock();

    uint32_t GetTickCount() override { return m_System.GetTickCount(); }
    void Sleep(uint32_t milliseconds) override;
    os::LocalTime GetLocalTime() override { return m_System.GetLocalTime(); }

    // Forgets the counts; the calling thread becomes the host's.
    void MarkHost();

    // Sleep length in ms: how many times it was asked for.
    std::map<uint32_t, uint64_t> HostSleeps() const;
    std::map<uint32_t, uint64_t> OtherSleeps() const;
    uint64_t HostSleptMs() const;
    uint64_t OtherSleptMs() const;
    // How much longer than asked the other threads' sleeps really took (the
    // system's timer), in ms.
    double OtherOvershootMs() const;

private:
    os::IClock& m_System;
    mutable std::mutex m_Lock;
    std::thread::id m_Host;
    std::map<uint32_t, uint64_t> m_HostSleeps;
    std::map<uint32_t, uint64_t> m_OtherSleeps;
    double m_OtherOvershootMs = 0.0;
};

uint64_t SumMs(const std::map<uint32_t, uint64_t>& sleeps);

// The sample package for one controller family, the simulated server of one
// sample profile, the counting clock installed and the debug log in the
// scratch directory. One per process.
class CPluginRig {
public:
    CPluginRig();
    ~CPluginRig();
    CPluginRig(const CPluginRig&) = delete;
    CPluginRig& operator=(const CPluginRig&) = delete;

    // Before Start: the package's image instead of the sample one, lines
    // added to its [firmware] section, and members laid over the profile's
    // first I2C device.
    void Vary(const std::string& image, const std::string& firmwareLines, const std::string& controllerJson);
    // family: "beryl"; profile: a file of examples/profiles without ".json".
    bool Start(const std::string& family, const std::string& profile);
    const std::string& Error() const { return m_Error; }

    CCountingClock& Clock() { return m_Clock; }
    sim::CInProcessServer& Server() { return *m_pServer; }
    // Data records of the package's image (the end-of-file record is not sent).
    uint32_t ImageDataRecords() const { return m_DataRecords; }
    const std::string& LogPath() const { return m_LogPath; }

private:
    bool AssemblePackage(const std::string& family);

    CCountingClock m_Clock;
    std::string m_Scratch;
    std::string m_Package;
    std::string m_LogPath;
    std::string m_Error;
    uint32_t m_DataRecords = 0;
    std::string m_Image;  // empty: the sample's
    std::string m_FirmwareLines;
    std::string m_ControllerJson;
    std::unique_ptr<sim::CInProcessServer> m_pServer;
};

}  // namespace bench
