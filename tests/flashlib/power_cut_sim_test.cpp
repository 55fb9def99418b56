// An update of the sample Beryl image that loses the controller's power at
// one moment: after each record in turn, at transactions of the unlock, the
// reset and the restore, and during the resume. The management processor's
// resume brings the power back; after the server restarts on the same state,
// a second run must leave the controller running the image, byte for byte,
// with the settings it had before the first run.
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "flashlib/kestrel_flash.h"
#include "flash_sim_fixture.h"
#include "sample_package.h"
#include "support/test_log.h"

namespace flashsim {
namespace {

enum class CutAt { AfterRecord, StepTransaction, DuringResume };

struct CPowerCut {
    std::string name;
    CutAt at;
    uint32_t record;         // AfterRecord: the record, from 1
    const char* step;        // StepTransaction: the engine's line that starts the step
    int transaction;         // the step's transaction, from 1; negative: from its end
    const wchar_t* message;  // the first run's error; null: the first run succeeds
};

const wchar_t* const FLASH_FAILED = L"Unable to flash the Power Management Controller!";
const wchar_t* const UNLOCK_FAILED = L"Could not unlock the Power Management Controller!";
const wchar_t* const RESET_FAILED = L"Unable to reset the Power Management Controller!";
const wchar_t* const RESTORE_FAILED = L"Unable to restore original configuration!";

const char* const UNLOCKING = "CKestrelFlash::DoFlash: Unlocking PIC";
const char* const RESETTING = "CKestrelFlash::DoFlash: Resetting PIC";
const char* const RESTORING = "CKestrelFlash::DoFlash: Restoring state";

void PrintTo(const CPowerCut& cut, std::ostream* out) { *out << cut.name; }

uint32_t SampleRecordCount() {
    uint32_t records = 0;
    const std::string text = ReadSampleFile("images/beryl.hex");
    for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1)) {
        if (text.compare(at + 7, 2, "00") == 0) ++records;
    }
    return records;
}

std::vector<CPowerCut> PowerCuts() {
    std::vector<CPowerCut> cuts;
    const uint32_t records = SampleRecordCount();
    for (uint32_t record = 1; record <= records; ++record) {
        cuts.push_back({"AfterRecord" + std::to_string(record), CutAt::AfterRecord, record, nullptr, 0, FLASH_FAILED});
    }
    // The unlock: its status read, the keyhole write (which then never
    // arrives), the poll right after the keyhole took the value, the poll
    // that shows the boot loader. The reset: its status read, the reset
    // packet, the first poll after it, the poll that shows the firmware.
    const struct {
        const char* name;
        const char* step;
        int transaction;
        const wchar_t* message;
    } steps[] = {
        {"UnlockFirst", UNLOCKING, 1, UNLOCK_FAILED},   {"UnlockKeyhole", UNLOCKING, 4, UNLOCK_FAILED},
        {"UnlockPending", UNLOCKING, 5, UNLOCK_FAILED}, {"UnlockLast", UNLOCKING, -1, UNLOCK_FAILED},
        {"ResetFirst", RESETTING, 1, RESET_FAILED},     {"ResetPacket", RESETTING, 2, RESET_FAILED},
        {"ResetPending", RESETTING, 3, RESET_FAILED},   {"ResetLast", RESETTING, -1, RESET_FAILED},
        {"RestoreFirst", RESTORING, 1, RESTORE_FAILED}, {"RestoreLast", RESTORING, -1, RESTORE_FAILED},
    };
    for (const auto& step : steps) {
        cuts.push_back({step.name, CutAt::StepTransaction, 0, step.step, step.transaction, step.message});
    }
    cuts.push_back({"Resume", CutAt::DuringResume, 0, nullptr, 0, nullptr});
    return cuts;
}

// One controller transaction of the power micro-controller's, as it logs it
// when the transaction went through.
bool IsTransactionLine(const std::string& line) {
    auto startsWith = [&line](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    if (startsWith("CPowerMicro::ReadRegister: ")) return line.find(" = ") != std::string::npos;
    if (startsWith("CPowerMicro::WriteRegister: ")) return line.find(" - ") == std::string::npos;
    if (startsWith("CPowerMicro::WriteData: ")) return line.find(" bytes") != std::string::npos;
    return line == "CPowerMicro::Reset: Sending reset packet";
}

class PowerCutSimTest : public FlashSimTest, public ::testing::WithParamInterface<CPowerCut> {
protected:
    void ReleaseProduct() override { m_pEngine.reset(); }

    void StartServer(const json& profile) { Serve(profile, m_Scratch.Native("state").string()); }

    void InitializeEngine() {
        m_pEngine.reset(new CKestrelFlash);
        CTestLog log;
        ASSERT_TRUE(m_pEngine->Initialize()) << log.Text();
        ASSERT_TRUE(m_pEngine->IsCompatible()) << log.Text();
    }

    uint64_t Transactions() { return ControllerStatus()["transactions"].get<uint64_t>(); }

    // An update without faults on a fresh server: the number of the step's
    // transaction among the update's transactions, from 1.
    uint32_t TransactionOfStep(const json& profile, const char* step, int transaction) {
        StartServer(profile);
        InitializeEngine();
        if (HasFatalFailure()) return 0;
        const uint64_t before = Transactions();
        CTestLog log;
        EXPECT_TRUE(m_pEngine->DoFlash()) << log.Text();
        std::vector<std::string> lines = LinesStartingWith(log.Text(), "C");
        uint32_t total = 0, stepStart = 0, stepCount = 0;
        bool inStep = false, stepSeen = false;
        for (const std::string& line : lines) {
            if (line == step) {
                inStep = stepSeen = true;
                stepStart = total;
                continue;
            }
            if (inStep && (line.rfind("CKestrelFlash::", 0) == 0 || line.rfind("CSavedSettingsFile::", 0) == 0)) {
                inStep = false;
            }
            if (!IsTransactionLine(line)) continue;
            ++total;
            if (inStep) ++stepCount;
        }
        EXPECT_TRUE(stepSeen) << step;
        EXPECT_EQ(Transactions() - before, total) << "every transaction of the update is one line of the log";
        const int index = transaction > 0 ? transaction : static_cast<int>(stepCount) + 1 + transaction;
        EXPECT_TRUE(index >= 1 && index <= static_cast<int>(stepCount))
            << step << " has " << stepCount << " transactions, not " << transaction;
        // The server's state goes with it: the case starts afresh.
        ReleaseProduct();
        StopServer();
        std::filesystem::remove_all(m_Scratch.Native("state"));
        std::filesystem::remove(SettingsFile());
        return stepStart + static_cast<uint32_t>(index);
    }

    std::unique_ptr<CKestrelFlash> m_pEngine;
};

TEST_P(PowerCutSimTest, TheNextRunCompletesTheUpdateWithTheSettings) {
    const CPowerCut& cut = GetParam();
    const CSampleImage image = SampleBerylImage();
    json controller = Controller("beryl", "1.6");
    std::vector<uint16_t> settings;
    Configure(&controller, &settings);
    const json profile = Profile(controller);
    WritePackage(ReadSampleFile("firmware.ini"), nullptr, &image.text);

    uint32_t transaction = 0;
    if (cut.at == CutAt::StepTransaction) {
        transaction = TransactionOfStep(profile, cut.step, cut.transaction);
        if (HasFailure()) return;
    }

    StartServer(profile);
    InitializeEngine();
    if (HasFatalFailure()) return;
    if (cut.at == CutAt::AfterRecord) Fault("powerCutAfterRecord", cut.record);
    if (cut.at == CutAt::StepTransaction) Fault("powerCutAtTransaction", transaction);
    CTestLog first;
    const bool firstResult = m_pEngine->DoFlash();
    if (cut.at == CutAt::DuringResume) {
        // The resume is the management processor's alone: the controller
        // sees the power go after its last transaction and come back with
        // the resume.
        Fault("powerCutAtTransaction", 1);
        WithController([](sim::CPowerController& pic) {
            uint8_t answer[3] = {};
            const uint8_t readStatus[2] = {0x00, 0x00};
            EXPECT_FALSE(pic.Transfer(readStatus, 2, answer, 3));
            pic.AccessResumed();
        });
    }
    if (cut.message == nullptr) {
        EXPECT_TRUE(firstResult) << first.Text();
    } else {
        EXPECT_FALSE(firstResult);
        EXPECT_STREQ(cut.message, m_pEngine->m_ErrorString.GetBuffer()) << first.Text();
    }
    EXPECT_TRUE(ControllerStatus()["powered"].get<bool>()) << "the resume brings the power back";
    EXPECT_FALSE(m_pServer->Machine().Processor().halted);

    Serve(json(), m_Scratch.Native("state").string());
    CTestLog second;
    InitializeEngine();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(m_pEngine->DoFlash()) << second.Text();
    EXPECT_TRUE(Flash() == image.program) << second.Text();
    const json status = ControllerStatus();
    EXPECT_EQ("running firmware", status["mode"]);
    EXPECT_EQ("3.4", status["version"]);
    EXPECT_EQ(settings, ConfigValues()) << "first run:\n" << first.Text() << "second run:\n" << second.Text();
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, PowerCutSimTest, ::testing::ValuesIn(PowerCuts()),
                         [](const ::testing::TestParamInfo<CPowerCut>& info) { return info.param.name; });

}  // namespace
}  // namespace flashsim
