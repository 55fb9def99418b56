// CKestrelComponent: the plug-in's one component. It joins the generic
// component to the Power Management Controller's flash engine: its
// initialisation finds out what the host may do (the install state), its
// installation worker runs the flash and records a success in the server's
// health log.
#pragma once

#include <cstdint>
#include <memory>

#include "component/component.h"
#include "flashlib/fw_flash.h"

class CKestrelComponent : public CComponent {
public:
    CKestrelComponent();
    ~CKestrelComponent() override;

    bool Initialize() override;
    void InstallWorker(InstallArgs* args) override;

    // The last step of Initialize.
    void SetInstallState();

    std::unique_ptr<CFwFlash> m_pFlash;
    uint32_t m_Compatible;
    uint32_t m_VersionCompare;

protected:
    // The engine; tests put one of their own in its place.
    virtual CFwFlash* CreateFlash();
};
