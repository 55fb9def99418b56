// The power controller's component against the in-process simulated server:
// a fresh server and package for each start, and the component initialised
// against them.
#pragma once

#include <memory>
#include <string>

#include "component/host_abi.h"
#include "flash_sim_fixture.h"
#include "flashlib/kestrel_component.h"

namespace flashsim {

// The component with what a test reads of it in the open.
class CProbeComponent : public CKestrelComponent {
public:
    using CKestrelComponent::m_DeviceID;
    using CKestrelComponent::m_Duration;
    using CKestrelComponent::m_InstallMessage;
    using CKestrelComponent::m_ProductID;
    using CKestrelComponent::m_SupportDiscovery;
    using CKestrelComponent::m_VersionCurrent;
    using CKestrelComponent::m_VersionNew;

    bool m_NoEngine = false;  // the engine cannot be allocated

protected:
    CFwFlash* CreateFlash() override { return m_NoEngine ? nullptr : CKestrelComponent::CreateFlash(); }
};

class KestrelComponentSimTest : public FlashSimTest {
protected:
    void ReleaseProduct() override { m_pComponent.reset(); }

    // A fresh server, the package, and the component initialised against them.
    void Start(const json& profile, const std::string& ini, const char* version, const std::string* hex,
               bool noEngine = false) {
        Serve(profile);
        const std::string versionText = version != nullptr ? version : "";
        WritePackage(ini, version != nullptr ? &versionText : nullptr, hex);
        m_pComponent.reset(new CProbeComponent);
        m_pComponent->m_NoEngine = noEngine;
        m_pComponent->Initialize();
    }

    MrxInstallState State() {
        MrxInstallState record{};
        m_pComponent->GetInstallState(&record);
        return record;
    }

    std::unique_ptr<CProbeComponent> m_pComponent;
};

}  // namespace flashsim
