// CKestrelFlash against the simulated server: the update of each controller
// family from running firmware and from its boot loader, a failure at each
// step of the sequence with its message, and an update cut short by a power
// loss that a second run completes.
#include <memory>
#include <string>
#include <vector>

#include "flashlib/kestrel_flash.h"
#include "flashlib/kestrel_image.h"
#include "flash_sim_fixture.h"
#include "powermicro/power_micro.h"
#include "support/test_log.h"

namespace flashsim {
namespace {

const char* const kDoFlash = "CKestrelFlash::DoFlash";

class KestrelFlashSimTest : public FlashSimTest {
protected:
    void ReleaseProduct() override { m_pEngine.reset(); }

    // A fresh server with the controller, the package beside the host and an
    // engine initialised against them.
    void Prepare(const json& controller, const std::string& ini, const CImage& image) {
        Serve(Profile(controller));
        const std::string hex = image.text;
        WritePackage(ini, nullptr, &hex);
        InitializeEngine();
    }

    void InitializeEngine() {
        m_pEngine.reset(new CKestrelFlash);
        CTestLog log;
        ASSERT_TRUE(m_pEngine->Initialize()) << log.Text();
        ASSERT_TRUE(m_pEngine->IsCompatible()) << log.Text();
    }

    std::vector<std::string> DoFlashLines(const CTestLog& log) { return LinesStartingWith(log.Text(), kDoFlash); }

    std::unique_ptr<CKestrelFlash> m_pEngine;
};

std::vector<std::string> Lines(std::initializer_list<const char*> steps) {
    std::vector<std::string> lines;
    for (const char* step : steps) lines.push_back(std::string(kDoFlash) + step);
    return lines;
}

TEST_F(KestrelFlashSimTest, EveryFamilyIsUpdatedFromRunningFirmwareAndFromItsBootLoader) {
    struct Case {
        const char* family;
        const char* actingAs;
        const char* subtype;
        bool bootLoader;
    } cases[] = {
        {"alder", nullptr, "Alder", false},  {"beryl", nullptr, "Beryl", false},
        {"beryl", nullptr, "Beryl", true},   {"cinder", "alder", "Cinder", false},
        {"cinder", "beryl", "Cinder", true}, {"dunlin", "beryl", "Dunlin", false},
        {"dunlin", "alder", "Dunlin", true},
    };
    const std::vector<std::string> running =
        Lines({"()", ": Halting Orla access to the PIC", ": Saving state", ": Unlocking PIC", ": Flashing PIC",
               ": Resetting PIC", ": Restoring state", ": Resuming Orla access to the PIC", ": All done (Result = TRUE)"});
    const std::vector<std::string> fromBootLoader =
        Lines({"()", ": Halting Orla access to the PIC", ": Unlocking PIC", ": Flashing PIC", ": Resetting PIC",
               ": Resuming Orla access to the PIC", ": All done (Result = TRUE)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + (c.bootLoader ? " in its boot loader" : " running"));
        json controller = Controller(c.family);
        if (c.actingAs != nullptr) controller["actingAs"] = c.actingAs;
        controller["bootLoader"] = c.bootLoader;
        std::vector<uint16_t> settings;
        Configure(&controller, &settings);
        const CImage image = MakeImage(3, 4, static_cast<uint8_t>(c.family[0]));
        Prepare(controller, Ini(std::string("type=Kestrel\nsubtype=") + c.subtype + "\n"), image);
        if (HasFatalFailure()) return;
        EXPECT_EQ(c.bootLoader ? 1u : 0u, m_pEngine->m_BootLoaderMode);
        if (!c.bootLoader) {
            EXPECT_EQ(settings, ConfigValues());
        }

        CTestLog log;
        EXPECT_TRUE(m_pEngine->DoFlash()) << log.Text();
        EXPECT_EQ(c.bootLoader ? fromBootLoader : running, DoFlashLines(log));
        EXPECT_TRUE(m_pEngine->m_ErrorString.IsEmpty());
        EXPECT_TRUE(Flash() == image.program);
        const json status = ControllerStatus();
        EXPECT_EQ("running firmware", status["mode"]);
        EXPECT_EQ("3.4", status["version"]);
        // What the controller was set to before comes back; a controller
        // that ran its boot loader had nothing to keep.
        if (!c.bootLoader) {
            EXPECT_EQ(settings, ConfigValues());
        }
        const sim::CProcessorState processor = m_pServer->Machine().Processor();
        EXPECT_FALSE(processor.halted);
        EXPECT_EQ(1u, processor.haltCount);
        EXPECT_EQ(1u, processor.resumeCount);
    }
}

// Halt and resume: the management processor refuses the long form of the
// device control command and then the short one.
json RefuseDeviceControl(uint32_t count) {
    return json::array({{{"command", 0x8C}, {"code", 1}, {"count", count}},
                        {{"command", 0x8B}, {"code", 1}, {"count", count}}});
}

// The halt goes through; the resume after it is refused.
json RefuseOnlyTheResume() {
    return json::array({{{"command", 0x8C}, {"code", 0}, {"count", 1}},
                        {{"command", 0x8C}, {"code", 1}, {"count", 1}},
                        {{"command", 0x8B}, {"code", 1}, {"count", 1}}});
}

TEST_F(KestrelFlashSimTest, AFailureAtEachStepEndsTheSequenceAndTheAccessIsResumed) {
    enum class Extra { None, FailRestore };
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, json>> faults;
        Extra extra;
        const wchar_t* message;
        std::vector<std::string> lines;
        bool haltedAfter;  // the management processor's access stays halted
        uint32_t resumes;  // resumes it carried out
    } cases[] = {
        {"halt", {{"errorCodes", RefuseDeviceControl(1)}}, Extra::None,
         L"Unable to halt access to the Power Management Controller!",
         Lines({"()", ": Halting Orla access to the PIC", ": Halt failed", ": Resuming Orla access to the PIC",
                ": All done (Result = FALSE)"}),
         false, 1},
        {"save", {{"controllerNakEvery", 1}}, Extra::None, L"Unable to save current configuration!",
         Lines({"()", ": Halting Orla access to the PIC", ": Saving state", ": SaveState failed",
                ": Resuming Orla access to the PIC", ": All done (Result = FALSE)"}),
         false, 1},
        {"unlock", {{"unlockNeverTakes", true}}, Extra::None, L"Could not unlock the Power Management Controller!",
         Lines({"()", ": Halting Orla access to the PIC", ": Saving state", ": Unlocking PIC", ": Unlock failed",
                ": Resuming Orla access to the PIC", ": All done (Result = FALSE)"}),
         false, 1},
        {"flash", {{"programmingError", "3"}}, Extra::None, L"Unable to flash the Power Management Controller!",
         Lines({"()", ": Halting Orla access to the PIC", ": Saving state", ": Unlocking PIC", ": Flashing PIC",
                ": Flash failed", ": Resuming Orla access to the PIC", ": All done (Result = FALSE)"}),
         false, 1},
        {"reset", {{"resetNoReturn", true}}, Extra::None, L"Unable to reset the Power Management Controller!",
         Lines({"()", ": Halting Orla access to the PIC", ": Saving state", ": Unlocking PIC", ": Flashing PIC",
                ": Resetting PIC", ": Reset failed", ": Resuming Orla access to the PIC",
                ": All done (Result = FALSE)"}),
         false, 1},
        {"restore", {}, Extra::FailRestore, L"Unable to restore original configuration!",
         Lines({"()", ": Halting Orla access to the PIC", ": Saving state", ": Unlocking PIC", ": Flashing PIC",
                ": Resetting PIC", ": Restoring state", ": RestoreState failed", ": Resuming Orla access to the PIC",
                ": All done (Result = FALSE)"}),
         false, 1},
        {"resume", {{"errorCodes", RefuseOnlyTheResume()}}, Extra::None,
         L"Unable to resume access to the Power Management Controller!",
         Lines({"()", ": Halting Orla access to the PIC", ": Saving state", ": Unlocking PIC", ": Flashing PIC",
                ": Resetting PIC", ": Restoring state", ": Resuming Orla access to the PIC", ": Resume failed",
                ": All done (Result = FALSE)"}),
         true, 0},
        {"unlock, then the resume", {{"unlockNeverTakes", true}, {"errorCodes", RefuseOnlyTheResume()}}, Extra::None,
         L"Could not unlock the Power Management Controller!",
         Lines({"()", ": Halting Orla access to the PIC", ": Saving state", ": Unlocking PIC", ": Unlock failed",
                ": Resuming Orla access to the PIC", ": Resume failed", ": All done (Result = FALSE)"}),
         true, 0},
        {"halt, then the resume", {{"errorCodes", RefuseDeviceControl(2)}}, Extra::None,
         L"Unable to halt access to the Power Management Controller!",
         Lines({"()", ": Halting Orla access to the PIC", ": Halt failed", ": Resuming Orla access to the PIC",
                ": Resume failed", ": All done (Result = FALSE)"}),
         false, 0},
    };
    const CImage image = MakeImage(2, 1, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(Controller("beryl"), Ini(), image);
        if (HasFatalFailure()) return;
        for (const auto& fault : c.faults) Fault(fault.first, fault.second);
        CTestLog log;
        bool restoring = false;
        if (c.extra == Extra::FailRestore) {
            // Every second controller transaction is refused, which the
            // retries ride out; from the restore's first retry on, every
            // one is refused.
            Fault("controllerNakEvery", 2);
            m_Clock.m_OnSleep = [this, &log, &restoring] {
                if (!restoring && log.Contains("CKestrelFlash::DoFlash: Restoring state\n")) {
                    restoring = true;
                    Fault("controllerNakEvery", 1);
                }
            };
        }

        EXPECT_FALSE(m_pEngine->DoFlash());
        m_Clock.m_OnSleep = nullptr;
        EXPECT_EQ(c.lines, DoFlashLines(log)) << log.Text();
        EXPECT_STREQ(c.message, m_pEngine->m_ErrorString.GetBuffer());
        EXPECT_EQ(1u, log.Count("CFwFlash Error: "));
        // The access is given back whenever the halt was tried and the
        // management processor takes the resume.
        const sim::CProcessorState processor = m_pServer->Machine().Processor();
        EXPECT_EQ(c.haltedAfter, processor.halted);
        EXPECT_EQ(c.resumes, processor.resumeCount);
    }
}

TEST_F(KestrelFlashSimTest, NothingIsTouchedWhenTheEngineIsNotReadyOrTheProcessorIsGone) {
    // Not listed in firmware.ini: not ready, no error.
    Serve(Profile(Controller("beryl")));
    const std::string hex = MakeImage(2, 1, 7).text;
    WritePackage(Ini("type=Kestrel\nsubtype=Beryl\n", "Other Server\n"), nullptr, &hex);
    m_pEngine.reset(new CKestrelFlash);
    ASSERT_TRUE(m_pEngine->Initialize());
    EXPECT_FALSE(m_pEngine->IsCompatible());
    EXPECT_TRUE(m_pEngine->m_ErrorString.IsEmpty());
    EXPECT_EQ(nullptr, m_pEngine->m_pImage.get());
    CTestLog notReady;
    EXPECT_FALSE(m_pEngine->DoFlash());
    EXPECT_EQ(Lines({"()", ": All done (Result = FALSE)"}), DoFlashLines(notReady));
    EXPECT_EQ(0u, m_pServer->Machine().Processor().haltCount);

    // Ready, but the management processor stops answering before the flash.
    Prepare(Controller("beryl"), Ini(), MakeImage(2, 1, 7));
    if (HasFatalFailure()) return;
    Fault("silent", true);
    CTestLog silent;
    EXPECT_FALSE(m_pEngine->DoFlash());
    EXPECT_EQ(Lines({"()", ": All done (Result = FALSE)"}), DoFlashLines(silent));
    EXPECT_STREQ(L"Unable to communicate with the Orla management processor!", m_pEngine->m_ErrorString.GetBuffer());
    EXPECT_EQ(0u, m_pServer->Machine().Processor().haltCount);
}

// The power goes after the third record: the controller comes back in its
// boot loader with part of the image. After the server restarts on the same
// state, a new engine finds the boot loader and completes the update.
TEST_F(KestrelFlashSimTest, AnUpdateCutShortByPowerLossIsCompletedByTheNextEngine) {
    const std::string state = m_Scratch.Native("state").string();
    const CImage image = MakeImage(5, 2, 3);
    Serve(Profile(Controller("beryl")), state);
    const std::string hex = image.text;
    WritePackage(Ini(), nullptr, &hex);
    InitializeEngine();
    if (HasFatalFailure()) return;
    Fault("powerCutAfterRecord", 3);
    CTestLog first;
    EXPECT_FALSE(m_pEngine->DoFlash());
    EXPECT_STREQ(L"Unable to flash the Power Management Controller!", m_pEngine->m_ErrorString.GetBuffer());
    EXPECT_TRUE(first.Contains("CKestrelFlash::DoFlash: Resuming Orla access to the PIC\n"));
    EXPECT_TRUE(Flash() != image.program);

    Serve(json(), state);
    CTestLog second;
    InitializeEngine();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(second.Contains("CKestrelFlash::GetCurrentFirmwareVersion: In boot loader mode\n"));
    EXPECT_EQ(1u, m_pEngine->m_BootLoaderMode);
    EXPECT_EQ(0, m_pEngine->m_CurrentVersion.Major);
    EXPECT_EQ(0, m_pEngine->m_CurrentVersion.Minor);
    EXPECT_TRUE(m_pEngine->DoFlash()) << second.Text();
    EXPECT_EQ(Lines({"()", ": Halting Orla access to the PIC", ": Unlocking PIC", ": Flashing PIC", ": Resetting PIC",
                     ": Resuming Orla access to the PIC", ": All done (Result = TRUE)"}),
              DoFlashLines(second));
    EXPECT_TRUE(Flash() == image.program);
    EXPECT_EQ("5.2", ControllerStatus()["version"]);
}

}  // namespace
}  // namespace flashsim
