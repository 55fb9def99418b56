// A component whose state the tests set directly and whose installation
// worker they choose, and a host output function that records its calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "component/component.h"

class CTestComponent : public CComponent {
public:
    using CComponent::m_Description;
    using CComponent::m_DeviceID;
    using CComponent::m_DiscoveryFailed;
    using CComponent::m_DiscoveryRequested;
    using CComponent::m_DiscoveryXmlFile;
    using CComponent::m_Duration;
    using CComponent::m_InitFailed;
    using CComponent::m_InstallMessage;
    using CComponent::m_InstallState;
    using CComponent::m_Name;
    using CComponent::m_ProductID;
    using CComponent::m_SupportDiscovery;
    using CComponent::m_SupportDowngrade;
    using CComponent::m_SupportSilentInstall;
    using CComponent::m_SupportSilentUpdate;
    using CComponent::m_VersionCurrent;
    using CComponent::m_VersionNew;

    // Runs on the worker thread; by default it succeeds with result 2.
    std::function<void(InstallArgs*)> worker = [](InstallArgs* args) { args->result = 2; };
    int workerCalls = 0;
    int postInstallCalls = 0;
    uint32_t postInstallValue = 0;
    uint32_t postInstallResult = 0;
    bool collectResult = true;

    void InstallWorker(InstallArgs* args) override {
        ++workerCalls;
        worker(args);
    }
    void PostInstall(uint32_t value, uint32_t result) override {
        ++postInstallCalls;
        postInstallValue = value;
        postInstallResult = result;
    }
    bool CollectDiscoveryData() override { return collectResult; }
};

// The host's output function: records each call's format and text.
struct OutputCalls {
    int count = 0;
    std::wstring format;
    std::wstring text;
};
extern OutputCalls g_Output;
int RecordOutput(const wchar_t* format, ...);
