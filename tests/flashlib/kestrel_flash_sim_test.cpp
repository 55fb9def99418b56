// CKestrelFlash against the simulated server: the update of each controller
// family from running firmware and from its boot loader, a failure at each
// step of the sequence with its message, an update cut short by a power
// loss that a second run completes with the settings the first one kept,
// and the checks on a file of kept settings. Steps are named through
// FLASH_STEPS; a few golden logs keep the exact wording.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flashlib/kestrel_flash.h"
#include "flashlib/kestrel_image.h"
#include "flashlib/saved_settings_file.h"
#include "flash_sim_fixture.h"
#include "powermicro/power_micro.h"
#include "support/test_log.h"

namespace flashsim {
namespace {

const char* const DO_FLASH = "CKestrelFlash::DoFlash";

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

    std::vector<std::string> DoFlashLines(const CTestLog& log) { return LinesStartingWith(log.Text(), DO_FLASH); }

    std::unique_ptr<CKestrelFlash> m_pEngine;
};

std::vector<std::string> Lines(std::initializer_list<const char*> steps) {
    std::vector<std::string> lines;
    for (const char* step : steps) lines.push_back(std::string(DO_FLASH) + step);
    return lines;
}

TEST_F(KestrelFlashSimTest, EveryFamilyIsUpdatedFromRunningFirmwareAndFromItsBootLoader) {
    struct Case {
        const char* family;
        const char* actingAs;
        const char* subtype;
        bool bootLoader;
    } cases[] = {
        {"alder", nullptr, "Alder", false},   {"beryl", nullptr, "Beryl", false},  {"beryl", nullptr, "Beryl", true},
        {"cinder", "alder", "Cinder", false}, {"cinder", "beryl", "Cinder", true}, {"dunlin", "beryl", "Dunlin", false},
        {"dunlin", "alder", "Dunlin", true},
    };
    const std::vector<std::string> running = Lines(
        {"()", ": Halting Orla access to the PIC", ": Saving state", ": Unlocking PIC", ": Flashing PIC",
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
    return json::array(
        {{{"command", 0x8C}, {"code", 1}, {"count", count}}, {{"command", 0x8B}, {"code", 1}, {"count", count}}});
}

// The halt goes through; the resume after it is refused.
json RefuseOnlyTheResume() {
    return json::array({{{"command", 0x8C}, {"code", 0}, {"count", 1}},
                        {{"command", 0x8C}, {"code", 1}, {"count", 1}},
                        {{"command", 0x8B}, {"code", 1}, {"count", 1}}});
}

// The DoFlash lines of a sequence that reaches the step that fails and stops
// there (Resuming: every step before it passed), as the table words them.
std::vector<std::string> FailedSequenceLines(FlashStep failing, bool resumeFails) {
    std::vector<std::string> lines = {GetFlashStep(FlashStep::Checking).logLine};
    for (size_t i = static_cast<size_t>(FlashStep::Halting); i <= static_cast<size_t>(failing); ++i) {
        lines.push_back(FLASH_STEPS[i].logLine);
    }
    const FlashStepText& resuming = GetFlashStep(FlashStep::Resuming);
    if (failing != FlashStep::Resuming) {
        lines.push_back(GetFlashStep(failing).failureLine);
        lines.push_back(resuming.logLine);
    }
    if (resumeFails) lines.push_back(resuming.failureLine);
    lines.push_back(GetFlashStep(FlashStep::Failed).logLine);
    return lines;
}

TEST_F(KestrelFlashSimTest, AFailureAtEachStepEndsTheSequenceAndTheAccessIsResumed) {
    enum class Extra { None, FailRestore };
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, json>> faults;
        Extra extra;
        FlashStep failing;  // its message is the one the user sees
        bool resumeFails;
        bool haltedAfter;  // the management processor's access stays halted
        uint32_t resumes;  // resumes it carried out
    } cases[] = {
        {"halt", {{"errorCodes", RefuseDeviceControl(1)}}, Extra::None, FlashStep::Halting, false, false, 1},
        {"save", {{"controllerNakEvery", 1}}, Extra::None, FlashStep::SavingSettings, false, false, 1},
        {"unlock", {{"unlockNeverTakes", true}}, Extra::None, FlashStep::Unlocking, false, false, 1},
        {"flash", {{"programmingError", "3"}}, Extra::None, FlashStep::Flashing, false, false, 1},
        {"reset", {{"resetNoReturn", true}}, Extra::None, FlashStep::Resetting, false, false, 1},
        {"restore", {}, Extra::FailRestore, FlashStep::RestoringSettings, false, false, 1},
        {"resume", {{"errorCodes", RefuseOnlyTheResume()}}, Extra::None, FlashStep::Resuming, true, true, 0},
        {"unlock, then the resume",
         {{"unlockNeverTakes", true}, {"errorCodes", RefuseOnlyTheResume()}},
         Extra::None,
         FlashStep::Unlocking,
         true,
         true,
         0},
        {"halt, then the resume",
         {{"errorCodes", RefuseDeviceControl(2)}},
         Extra::None,
         FlashStep::Halting,
         true,
         false,
         0},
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
                if (!restoring && log.Contains(LogLine(FlashStep::RestoringSettings))) {
                    restoring = true;
                    Fault("controllerNakEvery", 1);
                }
            };
        }

        EXPECT_FALSE(m_pEngine->DoFlash());
        m_Clock.m_OnSleep = nullptr;
        EXPECT_EQ(FailedSequenceLines(c.failing, c.resumeFails), DoFlashLines(log)) << log.Text();
        EXPECT_STREQ(GetFlashStep(c.failing).message, m_pEngine->m_ErrorString.GetBuffer());
        EXPECT_EQ(1u, log.Count("CFwFlash Error: "));
        // The access is given back whenever the halt was tried and the
        // management processor takes the resume.
        const sim::CProcessorState processor = m_pServer->Machine().Processor();
        EXPECT_EQ(c.haltedAfter, processor.halted);
        EXPECT_EQ(c.resumes, processor.resumeCount);
    }
}

// The wording itself, which the system's tests and its users read: a failed
// unlock followed by a refused resume.
TEST_F(KestrelFlashSimTest, AFailedUnlockLogsAndReportsInTheseWords) {
    Prepare(Controller("beryl"), Ini(), MakeImage(2, 1, 7));
    if (HasFatalFailure()) return;
    Fault("unlockNeverTakes", true);
    Fault("errorCodes", RefuseOnlyTheResume());
    CTestLog log;
    EXPECT_FALSE(m_pEngine->DoFlash());
    EXPECT_EQ(Lines({"()", ": Halting Orla access to the PIC", ": Saving state", ": Unlocking PIC", ": Unlock failed",
                     ": Resuming Orla access to the PIC", ": Resume failed", ": All done (Result = FALSE)"}),
              DoFlashLines(log));
    EXPECT_STREQ(L"Could not unlock the Power Management Controller!", m_pEngine->m_ErrorString.GetBuffer());
    EXPECT_TRUE(log.Contains("CFwFlash Error: Could not unlock the Power Management Controller!\n"));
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
// boot loader with part of the image and its settings at their defaults.
// After the server restarts on the same state, a new engine finds the boot
// loader, completes the update and puts back the settings the first one
// kept in its file.
TEST_F(KestrelFlashSimTest, AnUpdateCutShortByPowerLossIsCompletedByTheNextEngine) {
    struct Case {
        const char* family;
        const char* actingAs;
        const char* subtype;
    } cases[] = {
        {"beryl", nullptr, "Beryl"},
        // A dual-mode controller shows its layout again only once its
        // firmware runs.
        {"dunlin", "alder", "Dunlin"},
        {"cinder", "beryl", "Cinder"},
    };
    const CImage image = MakeImage(5, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const std::string state = m_Scratch.Native(std::string("state-") + c.family).string();
        json controller = Controller(c.family);
        if (c.actingAs != nullptr) controller["actingAs"] = c.actingAs;
        std::vector<uint16_t> settings;
        Configure(&controller, &settings);
        Serve(Profile(controller), state);
        const std::string hex = image.text;
        WritePackage(Ini(std::string("type=Kestrel\nsubtype=") + c.subtype + "\n"), nullptr, &hex);
        InitializeEngine();
        if (HasFatalFailure()) return;
        Fault("powerCutAfterRecord", 3);
        CTestLog first;
        EXPECT_FALSE(m_pEngine->DoFlash());
        EXPECT_STREQ(GetFlashStep(FlashStep::Flashing).message, m_pEngine->m_ErrorString.GetBuffer());
        EXPECT_TRUE(first.Contains(LogLine(FlashStep::Resuming)));
        EXPECT_TRUE(Flash() != image.program);
        EXPECT_NE(settings, ConfigValues()) << "the programming session set them back to their defaults";
        EXPECT_TRUE(std::filesystem::exists(SettingsFile()));

        Serve(json(), state);
        CTestLog second;
        InitializeEngine();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(second.Contains("CKestrelFlash::GetCurrentFirmwareVersion: In boot loader mode\n"));
        EXPECT_EQ(1u, m_pEngine->m_BootLoaderMode);
        EXPECT_EQ(0, m_pEngine->m_CurrentVersion.Major);
        EXPECT_EQ(0, m_pEngine->m_CurrentVersion.Minor);
        EXPECT_TRUE(m_pEngine->DoFlash()) << second.Text();
        EXPECT_EQ(
            Lines({"()", ": Halting Orla access to the PIC", ": Unlocking PIC", ": Flashing PIC", ": Resetting PIC",
                   ": Restoring state", ": Resuming Orla access to the PIC", ": All done (Result = TRUE)"}),
            DoFlashLines(second));
        EXPECT_TRUE(Flash() == image.program);
        EXPECT_EQ("5.2", ControllerStatus()["version"]);
        EXPECT_EQ(settings, ConfigValues());
        EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "the settings are back: the file goes";
    }
}

// A controller found in its boot loader beside a file of kept settings: only
// settings kept for this server's controller, in the layout its firmware
// uses, and in a sound file are put back.
TEST_F(KestrelFlashSimTest, OnlySettingsKeptForThisControllerAreApplied) {
    CSettingsKey self;
    self.m_ProductName = L"TX360 Gen9";
    self.m_SerialNumber = L"TXS3920A0F";
    self.m_Bus = 3;
    self.m_Address = 0x30;
    self.m_ControllerType = PWRMICRO_TYPE_BERYL;
    CSavedState beryl;
    beryl.m_RegisterSet = PWRMICRO_REGSET_BERYL;
    beryl.m_Count = SAVED_REGISTERS_BERYL_COUNT;
    for (uint32_t i = 0; i < beryl.m_Count; ++i) beryl.m_Values[i] = static_cast<uint16_t>(0x1111 * (i + 1));
    CSavedState alderLayout;
    alderLayout.m_RegisterSet = PWRMICRO_REGSET_ALDER;
    alderLayout.m_Count = SAVED_REGISTERS_ALDER_COUNT;
    auto changed = [&self](void (*change)(CSettingsKey*)) {
        CSettingsKey key = self;
        change(&key);
        return key;
    };
    auto damaged = [](std::vector<uint8_t> bytes, size_t at) {
        bytes[at] = static_cast<uint8_t>(bytes[at] ^ 0x01);
        return bytes;
    };
    const std::vector<uint8_t> sound = EncodeSavedSettings(self, beryl);
    std::vector<uint8_t> cut(sound.begin(), sound.end() - 1);

    struct Case {
        const char* what;
        std::vector<uint8_t> file;  // empty: none
        bool applied;
        const char* logLine;
    } cases[] = {
        {"kept for this controller", sound, true, "CSavedSettingsFile::Read: 5 values saved for this controller in "},
        {"no file", {}, false, "CSavedSettingsFile::Read: No saved settings in "},
        {"another product",
         EncodeSavedSettings(changed([](CSettingsKey* k) { k->m_ProductName = L"TX360 Gen10"; }), beryl), false,
         "holds the settings of another server; not used\n"},
        {"another serial number",
         EncodeSavedSettings(changed([](CSettingsKey* k) { k->m_SerialNumber = L"TXS3920A0G"; }), beryl), false,
         "holds the settings of another server; not used\n"},
        {"another bus", EncodeSavedSettings(changed([](CSettingsKey* k) { k->m_Bus = 2; }), beryl), false,
         "holds the settings of another controller; not used\n"},
        {"another address", EncodeSavedSettings(changed([](CSettingsKey* k) { k->m_Address = 0x32; }), beryl), false,
         "holds the settings of another controller; not used\n"},
        {"another family",
         EncodeSavedSettings(changed([](CSettingsKey* k) { k->m_ControllerType = PWRMICRO_TYPE_CINDER; }), beryl),
         false, "holds the settings of another controller; not used\n"},
        {"another register layout", EncodeSavedSettings(self, alderLayout), false,
         "CPowerMicro::SetSavedState: Saved in register set 1, not in register set 2\n"},
        {"a value changed", damaged(sound, sound.size() - 6), false, "is damaged; not used\n"},
        {"the checksum changed", damaged(sound, sound.size() - 1), false, "is damaged; not used\n"},
        {"another format version", damaged(sound, 8), false, "is damaged; not used\n"},
        {"cut short", cut, false, "is damaged; not used\n"},
    };
    const CImage image = MakeImage(2, 1, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json controller = Controller("beryl");
        controller["bootLoader"] = true;
        Prepare(controller, Ini(), image);
        if (HasFatalFailure()) return;
        if (!c.file.empty()) {
            m_Scratch.Write("flash.pmc.settings", std::string(c.file.begin(), c.file.end()));
        }
        const std::vector<uint16_t> before = ConfigValues();
        CTestLog log;
        EXPECT_TRUE(m_pEngine->DoFlash()) << log.Text();
        EXPECT_TRUE(log.Contains(c.logLine)) << log.Text();
        EXPECT_EQ(c.applied, log.Contains(LogLine(FlashStep::RestoringSettings)));
        const std::vector<uint16_t> applied(beryl.m_Values, beryl.m_Values + beryl.m_Count);
        EXPECT_EQ(c.applied ? applied : before, ConfigValues());
        // A file that was not used stays for whom it may concern.
        EXPECT_EQ(!c.applied && !c.file.empty(), std::filesystem::exists(SettingsFile()));
    }
}

}  // namespace
}  // namespace flashsim
