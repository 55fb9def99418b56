// CComponent: the generic firmware-update component behind the exports. It
// answers the host's property queries, reads the package description for name
// and new version, parses the discovery switch, writes the discovery report
// and runs an installation on a worker thread. A subclass supplies the device:
// its Initialize sets the current version and install state, its
// InstallWorker performs the installation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "component/host_abi.h"
#include "foundation/wide_string.h"

class CComponent;
class CComponentXML;

// Handed to the worker thread; lives on the stack of the thread in Install.
struct InstallArgs {
    CComponent* component;
    uint32_t value;
    MrxOutputFunction output;
    wchar_t* message;  // the host's buffer of MRX_TEXT_CHARS characters
    uint32_t value2;
    void* pointer;
    uint32_t result;
    // Set by the worker as its very last access to the record (release);
    // the waiting thread reads it with acquire.
    std::atomic<uint32_t> done;
};

class CComponent {
public:
    CComponent();
    virtual ~CComponent();
    CComponent(const CComponent&) = delete;
    CComponent& operator=(const CComponent&) = delete;

    // The whole command line, ending in a space.
    virtual void ParseCmdLine(CWString commandLine);
    virtual bool Initialize();
    virtual void RunDiscovery();
    virtual uint32_t GetProperty(uint32_t property, void* buffer, uint32_t value, void* pointer);
    virtual uint32_t Install(uint32_t value, MrxOutputFunction output, wchar_t* message, uint32_t value2,
                             void* pointer);
    virtual void PostInstall(uint32_t value, uint32_t result);
    virtual uint32_t GetInstallState(MrxInstallState* record);
    virtual bool CanInstall();
    // Runs on the worker thread: stores args->result and, on failure, writes
    // a message into args->message. Must not touch args after returning.
    virtual void InstallWorker(InstallArgs* args);
    virtual bool CollectDiscoveryData();
    virtual bool WriteDiscoveryXml();

    void SetErrorMessage(const CWString& text);

protected:
    // The worker thread's procedure; argument is the InstallArgs record.
    static void InstallThread(void* argument);

    CWString m_Name;
    CWString m_Description;
    CWString m_VersionCurrent;
    CWString m_VersionNew;
    uint32_t m_SupportSilentInstall;
    uint32_t m_SupportSilentUpdate;
    uint32_t m_SupportDowngrade;
    std::unique_ptr<CComponentXML> m_pComponentXML;
    uint32_t m_InitFailed;
    uint32_t m_InstallState;
    uint32_t m_SupportDiscovery;
    uint32_t m_DiscoveryRequested;
    uint32_t m_DiscoveryFailed;
    CWString m_DiscoveryXmlFile;
    CWString m_DeviceID;
    CWString m_ProductID;
    uint32_t m_Duration;
    CWString m_InstallMessage;

private:
    uint32_t ReportDiscovery(MrxOutputFunction output, wchar_t* message);
};
