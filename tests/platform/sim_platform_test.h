// A fixture for the platform services against the in-process simulated
// server, with a virtual clock; the program lives beside a stand-in for the
// system I/O driver's file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "os/clock.h"
#include "platform/platform_testing.h"
#include "platform/sysio_driver.h"
#include "platform/system_paths.h"
#include "sim/wire/in_process_server.h"

namespace simplatform {

using nlohmann::json;

// Narrow text of a wide one (ASCII here).
inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
inline std::string Narrow(const CWString& text) { return Narrow(std::wstring(text.GetBuffer())); }

// The native path of a Windows-form path on this machine's drive C:.
inline std::filesystem::path NativePath(const CWString& path) {
    std::string text = Narrow(path);
    if (text.size() >= 2 && text[1] == ':') text.erase(0, 2);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

class SimPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetClock(&m_Clock);
        g_SysioInstalled = false;
        ResetSysioRecordForTesting();
        ResetSystemRomFamilyForTesting();
    }
    void TearDown() override {
        m_pServer.reset();
        os::SetClock(nullptr);
        g_SysioInstalled = false;
        ResetSysioRecordForTesting();
        ResetSystemRomFamilyForTesting();
    }

    void Serve(const json& profile) {
        // One server at a time: the old one gives the port back when it goes.
        // A fresh machine has no driver installed.
        m_pServer.reset();
        g_SysioInstalled = false;
        ResetSysioRecordForTesting();
        m_pServer.reset(new sim::CInProcessServer(profile));
        ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
    }
    sim::CMachine& Machine() { return m_pServer->Machine(); }

    // The service's status entry, null when there is none.
    json Service(const std::string& name) {
        const json status = Machine().Status();
        for (const json& service : status["services"]) {
            if (service["name"] == name) return service;
        }
        return json();
    }
    bool KeyExists(const std::string& path) {
        bool exists = false;
        Machine().WithWindowsServices(
            [&](sim::CWindowsServices& windows) { exists = windows.Registry().Exists(0, path); });
        return exists;
    }
    bool Dword(const std::string& path, const std::string& name, uint32_t* value) {
        bool found = false;
        Machine().WithWindowsServices(
            [&](sim::CWindowsServices& windows) { found = windows.Registry().Dword(0, path, name, value); });
        return found;
    }

    // The driver file beside this program, and its place in the machine's
    // drivers directory.
    CWString Source() { return GetModuleDirectory() + L"\\mrxsysio64.sys"; }
    CWString Target() { return GetSystemDirectoryPath() + L"\\drivers\\mrxsysio64.sys"; }

    os::CVirtualClock m_Clock;
    std::unique_ptr<sim::CInProcessServer> m_pServer;
};

}  // namespace simplatform
