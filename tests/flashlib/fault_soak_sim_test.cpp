// Whole updates of the sample package through the component while the
// controller refuses transactions and spoils checksums at random: 10 % of
// its transactions are not acknowledged and 5 % of its register accesses
// answer with a wrong checksum. The register and record retries must ride
// every one of them out: each update, one seed each, ends with the image's
// digest in the controller's flash and its settings back. Every failure
// names its seed, which replays it ("faultSeed" in a profile's faults, or
// kestrel-sim fault faultSeed N).
#include <string>
#include <vector>

#include "component/host_abi.h"
#include "flashlib/kestrel_component.h"
#include "foundation/debug_log.h"
#include "flash_sim_fixture.h"
#include "sample_package.h"
#include "sim/board/sha256.h"
#include "support/test_log.h"

#ifndef KESTREL_SOAK_SEEDS
#define KESTREL_SOAK_SEEDS 100
#endif

namespace flashsim {
namespace {

constexpr uint64_t SOAK_SEEDS = KESTREL_SOAK_SEEDS;

class FaultSoakSimTest : public FlashSimTest {
protected:
    void ReleaseProduct() override { m_pComponent.reset(); }
    std::unique_ptr<CKestrelComponent> m_pComponent;
};

TEST_F(FaultSoakSimTest, EveryUpdateRidesOutRandomNaksAndWrongChecksums) {
    const CSampleImage image = SampleBerylImage();
    const std::string digest = sim::Sha256Hex(image.program.data(), image.program.size());
    const std::string version = "3.4";
    WritePackage(ReadSampleFile("firmware.ini"), &version, &image.text);
    uint32_t failures = 0;
    // One mark for the whole soak: the log is read again only for a failure.
    CTestLog soak;
    for (uint64_t seed = 1; seed <= SOAK_SEEDS; ++seed) {
        const std::string named = "fault seed " + std::to_string(seed);
        SCOPED_TRACE(named);
        json controller = Controller("beryl", "1.6");
        std::vector<uint16_t> settings;
        Configure(&controller, &settings);
        const json faults = {{"controllerNakRate", 10}, {"controllerBadChecksumRate", 5}, {"faultSeed", seed}};
        Serve(Profile(controller, {{"faults", faults}}));
        if (HasFatalFailure()) return;
        DebugLog("FaultSoakSimTest: %s\n", named.c_str());

        m_pComponent.reset(new CKestrelComponent);
        m_pComponent->Initialize();
        MrxInstallState state{};
        m_pComponent->GetInstallState(&state);
        wchar_t message[MRX_TEXT_CHARS] = L"";
        InstallArgs args{m_pComponent.get(), 0, nullptr, message, 0, nullptr, MRXINSTALL_FAILED, {0}};
        if (state.state == MRXSTATE_INSTALLEDOLDER) m_pComponent->InstallWorker(&args);

        const json status = ControllerStatus();
        const bool updated = state.state == MRXSTATE_INSTALLEDOLDER && args.result == MRXINSTALL_UPDATED &&
                             status["flashSha256"] == digest && status["mode"] == "running firmware" &&
                             ConfigValues() == settings;
        if (!updated) {
            ++failures;
            const std::string text = soak.Text();
            const size_t from = text.rfind("FaultSoakSimTest: " + named + "\n");
            ADD_FAILURE() << named << ": install state " << state.state << ", result " << args.result << ", message \""
                          << CWString(message).GetNarrow() << "\", flash " << status["flashSha256"]
                          << " (the image: " << digest << "), " << status["mode"] << "\n"
                          << (from == std::string::npos ? text : text.substr(from));
        }
    }
    EXPECT_EQ(0u, failures) << "of " << SOAK_SEEDS << " updates";
    // The faults struck: the retries had something to ride out.
    EXPECT_GT(soak.Count(" - I2C problem\n") + soak.Count(" - Bad checksum ("), SOAK_SEEDS * 10);
}

}  // namespace
}  // namespace flashsim
