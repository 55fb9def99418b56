// CKestrelComponent against the simulated server: what the host sees after
// initialisation for each cause (install state, message, current version),
// the installation worker's outcome and health log record, the check of the
// firmware the controller runs afterwards, and the discovery report.
#include <cwchar>
#include <memory>
#include <string>

#include "component/host_abi.h"
#include "component_sim_fixture.h"
#include "flashlib/kestrel_flash.h"
#include "support/test_log.h"

namespace flashsim {
namespace {

// The message for a controller that cannot be reached or set up; the silent controller and the
// Cinder in flags mode 3 both end with it under MRXSTATE_INSTALLNOTALLOWED.
const wchar_t* const LONG_MESSAGE =
    L"Unable to communicate with the Power Management Controller.  You may be able to correct this problem by "
    L"cycling power.  You must physically disconnect all power, not just press the power button.  If this is a "
    L"blade server, you must remove and reinsert the blade.";
// Goes with MRXSTATE_NOTINSTALLEDNOTNEEDED when a requirement of the server's section or the
// controller's current firmware rules the update out; a server that is merely not listed gets an
// empty message instead.
const wchar_t* const NOT_SUPPORTED =
    L"The Power Management Controller on this system does not support firmware updates.";
// The message for every firmware.ini that cannot be used: no file at all, a type or subtype that
// is refused, or a bus or address that is not a byte.
const wchar_t* const NO_CONFIGURATION = L"Unable to load configuration file (firmware.ini).";

// Each case starts a fresh server and package, lets Initialize decide, and reads back the install
// state, its message and m_VersionCurrent, plus one log line that shows which check decided. Most
// cases offer 3.4 to a Beryl at 1.6, so a case that passes every check ends as
// MRXSTATE_INSTALLEDOLDER with current version 1.6; each case changes one thing from there.
TEST_F(KestrelComponentSimTest, InstallStateForEachCause) {
    const std::string image = MakeImage(3, 4, 1).text;
    // The default family's [firmware] lines, for cases that vary only [systems] or the sections
    // after it. Type and subtype are matched with their letter case, so kestrel and alder are
    // refused, and a missing subtype means Alder.
    const std::string beryl = "type=Kestrel\nsubtype=Beryl\n";
    // The default place plus a section for ROM family P70 that requires G step; the chipset cases
    // list only SYSROM:P70 under [systems], so this section is the one matched and its requirement
    // applies.
    const std::string gstep = "[default]\nbus=3\naddress=0x30\n[SYSROM:P70]\nrequire=GSTEP\n";
    // A controller that answers from its boot loader: no version is read, so the current version
    // shows as Unknown and counts as older than a numeric offer such as 0.1, while an offered x1.2
    // ends as MRXSTATE_UNKNOWN with the internal error message.
    auto withBootLoader = [](json controller) {
        controller["bootLoader"] = true;
        return controller;
    };
    // Sets the simulated controller's flagsMode; with mode 3 a Cinder is refused in InitPowerMicro
    // at SetController, as its case's log line shows.
    auto withFlagsMode = [](json controller, int mode) {
        controller["flagsMode"] = mode;
        return controller;
    };
    // The profile member for the server itself; the chipset cases give only its chipset revision.
    auto system = [](const json& members) { return json{{"system", members}}; };
    // A management processor of the given type and firmware text; the cases label types 3, 4 and 5
    // as generations 1, 2 and 3. Generation 1 is refused outright, generation 2 needs at least
    // 1.78, and generation 3 passes even at 0.1.
    auto processor = [](int type, const char* firmware) {
        return json{{"managementProcessor", {{"type", type}, {"firmware", firmware}}}};
    };

    // A server is listed only by a [systems] line equal to its product name or to SYSROM: and its
    // ROM family, letter case and inner blanks included; tx360 gen9, TX360  Gen9 and SYSROM:P71
    // all leave it unlisted, with an empty message. The log names each line as it is checked.
    struct Case {
        const char* what;
        json controller;      // null: nothing answers on the bus
        json members;         // other profile members
        std::string ini;      // empty: no firmware.ini
        const char* version;  // the package's version; null: no package description
        // false: the package has no image.hex, and the refusal carries the image's own error text.
        bool image;
        // As the cases show, versions compare by number: a controller at 3.10 is newer than the
        // offered 3.4 because minor 10 exceeds 4, and Orla firmware 0.90 is refused against 1.78
        // although 90 exceeds 78.
        uint32_t state;
        // Empty for the INSTALLED states and for a server that is not listed; otherwise the text
        // the host shows.
        const wchar_t* message;
        const wchar_t* current;
        // The chipset revision is logged in hexadecimal without its 0x: 0x94 logs 94 and passes
        // like 0x14 because its top bit does not count, while 0x93 is refused like 0x13.
        const char* logLine;  // null: none asked for
    } cases[] = {
        // Ready: the versions decide.
        {"device older", Controller("beryl", "1.6"), json::object(), Ini(), "3.4", true, MRXSTATE_INSTALLEDOLDER, L"",
         L"1.6", "CKestrelComponent::SetInstallState: MRXSTATE_INSTALLEDOLDER\n"},
        {"same version", Controller("beryl", "3.4"), json::object(), Ini(), "3.4", true, MRXSTATE_INSTALLEDSAME, L"",
         L"3.4", "CKestrelComponent::SetInstallState: MRXSTATE_INSTALLEDSAME\n"},
        {"device newer", Controller("beryl", "3.10"), json::object(), Ini(), "3.4", true, MRXSTATE_INSTALLEDNEWER, L"",
         L"3.10", "CKestrelComponent::SetInstallState: MRXSTATE_INSTALLEDNEWER\n"},
        {"boot loader: version unknown, older than any", withBootLoader(Controller("beryl")), json::object(), Ini(),
         "0.1", true, MRXSTATE_INSTALLEDOLDER, L"", L"Unknown",
         "CKestrelFlash::GetCurrentFirmwareVersion: In boot loader mode\n"},
        {"boot loader against a package without a number", withBootLoader(Controller("cinder")), json::object(),
         Ini("type=Kestrel\nsubtype=Cinder\n"), "x1.2", true, MRXSTATE_UNKNOWN, L"Internal component error!",
         L"Unknown", "CKestrelComponent::SetInstallState: MRXSTATE_UNKNOWN\n"},

        // The package and its configuration.
        {"no package description", Controller("beryl"), json::object(), Ini(), nullptr, true,
         MRXSTATE_INSTALLNOTALLOWED, L"The component is incomplete or damaged.", L"Unknown",
         "CComponent::Initialize: CComponentXML::Initialize failed\n"},
        {"no firmware.ini", Controller("beryl"), json::object(), "", "3.4", true, MRXSTATE_INSTALLNOTALLOWED,
         NO_CONFIGURATION, L"Unknown", "CKestrelComponent::Initialize: CKestrelFlash::Initialize failed\n"},
        {"type in other letter case", Controller("beryl"), json::object(), Ini("type=kestrel\nsubtype=Beryl\n"), "3.4",
         true, MRXSTATE_INSTALLNOTALLOWED, NO_CONFIGURATION, L"Unknown",
         "CKestrelFlash::LoadIniFile: [firmware].type != Kestrel\n"},
        {"subtype in lower case", Controller("alder"), json::object(), Ini("type=Kestrel\nsubtype=alder\n"), "3.4",
         true, MRXSTATE_INSTALLNOTALLOWED, NO_CONFIGURATION, L"Unknown",
         "CKestrelFlash::LoadIniFile: Invalid [firmware].subtype (alder)\n"},
        {"no subtype means Alder", Controller("alder"), json::object(), Ini("type=Kestrel\n"), "3.4", true,
         MRXSTATE_INSTALLEDOLDER, L"", L"1.6", "CKestrelFlash::LoadIniFile: m_ControllerType = Alder\n"},
        {"no image", Controller("beryl"), json::object(), Ini(), "3.4", false, MRXSTATE_INSTALLNOTALLOWED,
         L"Can't find firmware image file (*.hex)", L"Unknown",
         "CFwImage Error: Can't find firmware image file (*.hex)\n"},

        // Which servers.
        {"server not listed", Controller("beryl"), json::object(), Ini(beryl, "Other Server\nSYSROM:P71\n"), "3.4",
         true, MRXSTATE_NOTINSTALLEDNOTNEEDED, L"", L"Unknown",
         "CKestrelFlash::CheckSystem: System not listed in firmware.ini\n"},
        {"product name in other letter case", Controller("beryl"), json::object(), Ini(beryl, "tx360 gen9\n"), "3.4",
         true, MRXSTATE_NOTINSTALLEDNOTNEEDED, L"", L"Unknown",
         "CKestrelFlash::CheckSystem: [systems].1 = tx360 gen9\n"},
        {"product name with other inner blanks", Controller("beryl"), json::object(), Ini(beryl, "TX360  Gen9\n"),
         "3.4", true, MRXSTATE_NOTINSTALLEDNOTNEEDED, L"", L"Unknown",
         "CKestrelFlash::CheckSystem: System not listed in firmware.ini\n"},
        {"listed by ROM family", Controller("beryl"), json::object(), Ini(beryl, "Other Server\nSYSROM:P70\n"), "3.4",
         true, MRXSTATE_INSTALLEDOLDER, L"", L"1.6", "CKestrelFlash::CheckSystem: [systems].2 = SYSROM:P70\n"},

        // Requirements of the server's section.
        {"chipset 0x13", Controller("beryl"), system({{"chipsetRevision", 0x13}}), Ini(beryl, "SYSROM:P70\n", gstep),
         "3.4", true, MRXSTATE_NOTINSTALLEDNOTNEEDED, NOT_SUPPORTED, L"Unknown",
         "CKestrelFlash::CheckSystem: ChipsetRev = 13\nCKestrelFlash::CheckIfUpdateAllowed: Chipset is not G Step or "
         "above\n"},
        {"chipset 0x14", Controller("beryl"), system({{"chipsetRevision", 0x14}}), Ini(beryl, "SYSROM:P70\n", gstep),
         "3.4", true, MRXSTATE_INSTALLEDOLDER, L"", L"1.6",
         "CKestrelFlash::CheckSystem: ChipsetRev = 14\nCKestrelFlash::CheckIfUpdateAllowed: OK to update\n"},
        {"chipset 0x94: the top bit does not count", Controller("beryl"), system({{"chipsetRevision", 0x94}}),
         Ini(beryl, "SYSROM:P70\n", gstep), "3.4", true, MRXSTATE_INSTALLEDOLDER, L"", L"1.6",
         "CKestrelFlash::CheckSystem: ChipsetRev = 94\n"},
        {"chipset 0x93", Controller("beryl"), system({{"chipsetRevision", 0x93}}), Ini(beryl, "SYSROM:P70\n", gstep),
         "3.4", true, MRXSTATE_NOTINSTALLEDNOTNEEDED, NOT_SUPPORTED, L"Unknown",
         "CKestrelFlash::CheckIfUpdateAllowed: Chipset is not G Step or above\n"},
        {"requirement in other letter case", Controller("beryl"), system({{"chipsetRevision", 0x20}}),
         Ini(beryl, "SYSROM:P70\n", "[default]\nbus=3\naddress=0x30\n[SYSROM:P70]\nrequire=gstep\n"), "3.4", true,
         MRXSTATE_NOTINSTALLEDNOTNEEDED, NOT_SUPPORTED, L"Unknown",
         "CKestrelFlash::CheckIfUpdateAllowed: SYSROM:P70.require = gstep\n"
         "CKestrelFlash::CheckIfUpdateAllowed: Unknown requirement\n"},

        // The management processor.
        {"no management processor", Controller("beryl"), json{{"devices", json::array()}}, Ini(), "3.4", true,
         MRXSTATE_INSTALLNOTALLOWED, L"This system does not appear to have an Orla management processor.", L"Unknown",
         nullptr},
        {"generation 1", Controller("beryl"), processor(3, "9.0"), Ini(), "3.4", true, MRXSTATE_INSTALLNOTALLOWED,
         L"Power Management Controller flash is not supported on this version of the Orla firmware.", L"Unknown",
         nullptr},
        {"generation 2 at 1.77", Controller("beryl"), processor(4, "1.77"), Ini(), "3.4", true,
         MRXSTATE_INSTALLNOTALLOWED,
         L"You must upgrade the Orla 2 firmware to version 1.78 (or later) before flashing the Power Management "
         L"Controller.",
         L"Unknown", nullptr},
        {"generation 2 at 0.90", Controller("beryl"), processor(4, "0.90"), Ini(), "3.4", true,
         MRXSTATE_INSTALLNOTALLOWED,
         L"You must upgrade the Orla 2 firmware to version 1.78 (or later) before flashing the Power Management "
         L"Controller.",
         L"Unknown", nullptr},
        {"generation 2 at 1.78", Controller("beryl"), processor(4, "1.78"), Ini(), "3.4", true, MRXSTATE_INSTALLEDOLDER,
         L"", L"1.6", nullptr},
        {"generation 2 at 2.00", Controller("beryl"), processor(4, "2.0"), Ini(), "3.4", true, MRXSTATE_INSTALLEDOLDER,
         L"", L"1.6", nullptr},
        {"generation 3 at 0.01", Controller("beryl"), processor(5, "0.1"), Ini(), "3.4", true, MRXSTATE_INSTALLEDOLDER,
         L"", L"1.6", nullptr},

        // The controller.
        {"controller silent", nullptr, json::object(), Ini(), "3.4", true, MRXSTATE_INSTALLNOTALLOWED, LONG_MESSAGE,
         L"Unknown", "CKestrelFlash::GetCurrentFirmwareVersion: GetVersion failed\n"},
        {"cinder with flags mode 3", withFlagsMode(Controller("cinder"), 3), json::object(),
         Ini("type=Kestrel\nsubtype=Cinder\n"), "3.4", true, MRXSTATE_INSTALLNOTALLOWED, LONG_MESSAGE, L"Unknown",
         "CKestrelFlash::InitPowerMicro: SetController failed\n"},
        {"image for another family", Controller("alder"), json::object(), Ini(), "3.4", true,
         MRXSTATE_INSTALLNOTALLOWED, L"This firmware image is not intended for this controller type", L"Unknown",
         nullptr},
        {"alder too old", Controller("alder", "0.5"), json::object(), Ini("type=Kestrel\nsubtype=Alder\n"), "3.4", true,
         MRXSTATE_NOTINSTALLEDNOTNEEDED, NOT_SUPPORTED, L"Unknown",
         "CKestrelFlash::CheckIfUpdateAllowed: Current firmware is too old\n"},
        {"alder at 0.6", Controller("alder", "0.6"), json::object(), Ini("type=Kestrel\nsubtype=Alder\n"), "3.4", true,
         MRXSTATE_INSTALLEDOLDER, L"", L"0.6", nullptr},
        {"alder in its boot loader: stranded, not too old", withBootLoader(Controller("alder")), json::object(),
         Ini("type=Kestrel\nsubtype=Alder\n"), "3.4", true, MRXSTATE_NOTINSTALLEDNOTNEEDED, NOT_SUPPORTED, L"Unknown",
         "CKestrelFlash::CheckIfUpdateAllowed: The Alder controller is stranded in its boot loader (an earlier update "
         "did not finish); an Alder controller cannot be updated from its boot loader\n"},
        {"cinder at 1.1 too old", Controller("cinder", "1.1"), json::object(), Ini("type=Kestrel\nsubtype=Cinder\n"),
         "3.4", true, MRXSTATE_NOTINSTALLEDNOTNEEDED, NOT_SUPPORTED, L"Unknown",
         "CKestrelFlash::CheckIfUpdateAllowed: Current firmware is too old\n"},
        {"cinder at 1.2", Controller("cinder", "1.2"), json::object(), Ini("type=Kestrel\nsubtype=Cinder\n"), "3.4",
         true, MRXSTATE_INSTALLEDOLDER, L"", L"1.2", nullptr},
        {"cinder at 0.9 is not too old", Controller("cinder", "0.9"), json::object(),
         Ini("type=Kestrel\nsubtype=Cinder\n"), "3.4", true, MRXSTATE_INSTALLEDOLDER, L"", L"0.9", nullptr},
    };
    // The family floors come from the cases: Alder needs 0.6 (0.5 is too old); a Cinder at 1.1 is
    // too old while 0.9 and 1.2 pass; an Alder in its boot loader is refused as stranded, not as
    // too old.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Profile puts the controller in the i2c list, or leaves the list empty for a null
        // controller, so nothing answers on the bus.
        json profile = Profile(c.controller, c.members);
        CTestLog log;
        // Start replaces the server, which removes the settings file and the previous component,
        // so no case sees another's state; a null version writes no package description, and image
        // false writes no image.hex.
        Start(profile, c.ini, c.version, c.image ? &image : nullptr);
        // Serve asserts that the server runs; after a fatal failure the remaining cases would have
        // no server, so the test ends.
        if (HasFatalFailure()) return;
        const MrxInstallState record = State();
        // The whole log goes with a wrong state, as it shows which check decided.
        EXPECT_EQ(c.state, record.state) << log.Text();
        EXPECT_STREQ(c.message, record.message);
        // A version appears only with an INSTALLED state; every refusal, even an Alder refused as
        // too old after its 0.5 was read, leaves Unknown.
        EXPECT_STREQ(c.current, m_pComponent->m_VersionCurrent.GetBuffer());
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log.Contains(c.logLine)) << log.Text();
        }
    }
}

// m_NoEngine makes CreateFlash return null, so Initialize has no engine: the state is refused with
// the out-of-memory message and m_pFlash stays empty.
TEST_F(KestrelComponentSimTest, EngineThatCannotBeCreated) {
    const std::string image = MakeImage(3, 4, 1).text;
    CTestLog log;
    Start(Profile(Controller("beryl")), Ini(), "3.4", &image, true);
    EXPECT_EQ(MRXSTATE_INSTALLNOTALLOWED, State().state);
    EXPECT_STREQ(L"Out of memory.", State().message);
    EXPECT_TRUE(log.Contains("CKestrelComponent::Initialize: Can't allocate CKestrelFlash object\n"));
    EXPECT_EQ(nullptr, m_pComponent->m_pFlash.get());
}

// The controller's place comes from the first matching line's section, else
// from [default]; numbers are read in the base their text gives.
TEST_F(KestrelComponentSimTest, BusAndAddressOfTheMatchedServer) {
    const std::string image = MakeImage(3, 4, 1).text;
    const std::string beryl = "type=Kestrel\nsubtype=Beryl\n";
    // Three sections with distinct places: [default] at 5/0x36, [SYSROM:P70] at 4/0x34, [TX360
    // Gen9] at 3/0x30. The server matches both [systems] lines, so the first one listed picks the
    // section; a line without a section falls back to [default], and a section without a key takes
    // only that key from [default], as bus 4 with address 0x36 shows.
    const std::string sections =
        "[default]\nbus=5\naddress=0x36\n[SYSROM:P70]\nbus=4\naddress=0x34\n[TX360 Gen9]\nbus=3\naddress=0x30\n";
    // Numbers follow their prefix: 0x2 is hexadecimal, 060 is octal 48, 0377 is 255 and +0 is 0;
    // in "2 ; second bus" and "0x30h" reading stops at the blank and at the h, leaving 2 and 0x30.
    struct Case {
        const char* what;
        std::string ini;
        uint32_t bus;
        uint32_t address;
        const char* busLine;
        const char* addressLine;
    } cases[] = {
        {"ROM family line first", Ini(beryl, "SYSROM:P70\nTX360 Gen9\n", sections), 4, 0x34,
         "CPowerMicro::SetBus: I2C bus = 4\n", "CPowerMicro::SetAddress: I2C address = 0x34\n"},
        {"product name line first", Ini(beryl, "TX360 Gen9\nSYSROM:P70\n", sections), 3, 0x30,
         "CPowerMicro::SetBus: I2C bus = 3\n", "CPowerMicro::SetAddress: I2C address = 0x30\n"},
        {"matched line without a section", Ini(beryl, "SYSROM:P70\n", "[default]\nbus=5\naddress=0x36\n"), 5, 0x36,
         "CPowerMicro::SetBus: I2C bus = 5\n", "CPowerMicro::SetAddress: I2C address = 0x36\n"},
        {"section without address", Ini(beryl, "TX360 Gen9\n", "[default]\nbus=5\naddress=0x36\n[TX360 Gen9]\nbus=4\n"),
         4, 0x36, "CPowerMicro::SetBus: I2C bus = 4\n", "CPowerMicro::SetAddress: I2C address = 0x36\n"},
        {"hexadecimal", Ini(beryl, "TX360 Gen9\n", "[TX360 Gen9]\nbus=0x2\naddress=0x30\n"), 2, 48,
         "CPowerMicro::SetBus: I2C bus = 2\n", "CPowerMicro::SetAddress: I2C address = 0x30\n"},
        {"octal", Ini(beryl, "TX360 Gen9\n", "[TX360 Gen9]\nbus=02\naddress=060\n"), 2, 48,
         "CPowerMicro::SetBus: I2C bus = 2\n", "CPowerMicro::SetAddress: I2C address = 0x30\n"},
        {"decimal", Ini(beryl, "TX360 Gen9\n", "[TX360 Gen9]\nbus=2\naddress=48\n"), 2, 48,
         "CPowerMicro::SetBus: I2C bus = 2\n", "CPowerMicro::SetAddress: I2C address = 0x30\n"},
        {"reading stops at the first character that does not fit",
         Ini(beryl, "TX360 Gen9\n", "[TX360 Gen9]\nbus=2 ; second bus\naddress=0x30h\n"), 2, 48,
         "CPowerMicro::SetBus: I2C bus = 2\n", "CPowerMicro::SetAddress: I2C address = 0x30\n"},
        {"the largest byte", Ini(beryl, "TX360 Gen9\n", "[TX360 Gen9]\nbus=+0\naddress=0377\n"), 0, 255,
         "CPowerMicro::SetBus: I2C bus = 0\n", "CPowerMicro::SetAddress: I2C address = 0xFF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestLog log;
        // The controller sits at the case's expected bus and address and nothing else answers, so
        // MRXSTATE_INSTALLEDOLDER shows the engine reached it there; the SetBus and SetAddress
        // lines show the values it read.
        Start(Profile(Controller("beryl", "1.6", c.bus, c.address)), c.ini, "3.4", &image);
        if (HasFatalFailure()) return;
        EXPECT_EQ(MRXSTATE_INSTALLEDOLDER, State().state) << log.Text();
        EXPECT_TRUE(log.Contains(c.busLine)) << log.Text();
        EXPECT_TRUE(log.Contains(c.addressLine)) << log.Text();
    }
}

// A bus or address that is not a byte would reach another device if it were
// cut to its low byte: the package is damaged, and nothing is asked of the
// management processor or the controller.
TEST_F(KestrelComponentSimTest, BusOrAddressThatIsNotAByte) {
    const std::string image = MakeImage(3, 4, 1).text;
    const std::string beryl = "type=Kestrel\nsubtype=Beryl\n";
    // Cut to its low byte, each value would reach the controller's own bus 3 or address 0x30:
    // 0x103 is 259 with low byte 3, 18446744073709551619 is 2 to the 64th plus 3, and 0460 is
    // octal 304, or 0x130, with low byte 0x30. Negative and non-numeric texts are refused as well,
    // and the log quotes each text as written.
    struct Case {
        const char* sections;
        const char* logLine;
    } cases[] = {
        {"[TX360 Gen9]\nbus=-1\naddress=0x30\n", "Invalid [TX360 Gen9].bus (-1)"},
        {"[TX360 Gen9]\nbus=256\naddress=0x30\n", "Invalid [TX360 Gen9].bus (256)"},
        {"[TX360 Gen9]\nbus=0x103\naddress=0x30\n", "Invalid [TX360 Gen9].bus (0x103)"},
        {"[TX360 Gen9]\nbus=18446744073709551619\naddress=0x30\n", "Invalid [TX360 Gen9].bus (18446744073709551619)"},
        {"[TX360 Gen9]\nbus=three\naddress=0x30\n", "Invalid [TX360 Gen9].bus (three)"},
        {"[TX360 Gen9]\nbus=3\naddress=-0x30\n", "Invalid [TX360 Gen9].address (-0x30)"},
        {"[TX360 Gen9]\nbus=3\naddress=0460\n", "Invalid [TX360 Gen9].address (0460)"},
        {"[default]\nbus=3\naddress=0x130\n[TX360 Gen9]\nbus=3\n", "Invalid [default].address (0x130)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sections);
        CTestLog log;
        // The TX360 Gen9 line matches, so its section is read; in the last case that section has
        // no address, and the address from [default] is the one checked and named.
        Start(Profile(Controller("beryl")), Ini(beryl, "TX360 Gen9\n", c.sections), "3.4", &image);
        if (HasFatalFailure()) return;
        EXPECT_EQ(MRXSTATE_INSTALLNOTALLOWED, State().state);
        EXPECT_STREQ(NO_CONFIGURATION, State().message);
        EXPECT_TRUE(log.Contains(std::string("CKestrelFlash::ReadControllerLocation: ") + c.logLine + "\n"))
            << log.Text();
        // No CPowerMicro is constructed and the server counts no transactions: the refusal came
        // before any request to the management processor or the controller.
        EXPECT_FALSE(log.Contains("CPowerMicro::CPowerMicro()"));
        EXPECT_EQ(0u, ControllerStatus()["transactions"].get<uint64_t>());
    }
}

// An address record must hold exactly the two bytes of its address: the boot
// loader refuses any other only after it has erased the flash, so the image
// check refuses it first, and the controller is never halted.
TEST_F(KestrelComponentSimTest, AnAddressRecordOfThreeBytesIsRefusedByTheImageCheck) {
    // A record of type 0x04 with three data bytes goes before the image's records, so it is the
    // first record, at offset 0000 as the log names it.
    CImage image = MakeImage(3, 4, 1);
    image.text = Record(0x04, 0, {0x00, 0x00, 0x00}) + "\r\n" + image.text;
    CTestLog log;
    Start(Profile(Controller("beryl")), Ini(), "3.4", &image.text);
    EXPECT_EQ(MRXSTATE_INSTALLNOTALLOWED, State().state);
    EXPECT_STREQ(L"The firmware image (.hex file) is invalid or damaged.", State().message);
    EXPECT_TRUE(log.Contains("CPowerMicro::HexWorker: Invalid record size (offset 0000)\n")) << log.Text();
    // A halt count of 0 and the controller still at 1.6 show the refusal came at initialisation,
    // before anything was written.
    EXPECT_EQ(0u, m_pServer->Machine().Processor().haltCount);
    EXPECT_EQ("1.6", ControllerStatus()["version"]);
}

// Success is a controller that runs its firmware at the version the package
// offers, as far as its version word (four bits each for major and minor)
// can hold it. Otherwise the update fails with what the controller reports,
// and the health log says nothing; the settings are put back all the same.
TEST_F(KestrelComponentSimTest, AnUpdateSucceedsOnlyWithTheOfferedFirmwareRunning) {
    // With an offered minor of 18, more than four bits hold, an image at 3.2 counts as the offered
    // version while 4.2 fails on its major; an offer without a number, such as new, accepts the
    // 3.4 it finds running.
    struct Case {
        const char* what;
        const char* offered;
        CImage image;
        bool flashDoesNotTake;
        const wchar_t* message;  // null: updated
        const char* logLine;
    } cases[] = {
        {"the offered version", "3.4", MakeImage(3, 4, 2), false, nullptr,
         "CKestrelFlash::VerifyFirmware: Running version 3.4\n"},
        {"an image of another version", "3.4", MakeImage(2, 1, 2), false,
         L"The Power Management Controller reports firmware version 2.1 after the update instead of version 3.4!",
         "CKestrelFlash::VerifyFirmware: Version 2.1 is not the offered 3.4\n"},
        {"a flash that does not take", "3.4", MakeImage(3, 4, 2), true,
         L"The Power Management Controller reports firmware version 1.6 after the update instead of version 3.4!",
         "CKestrelFlash::VerifyFirmware: Version 1.6 is not the offered 3.4\n"},
        {"a minor the word cannot hold", "3.18", MakeImage(3, 2, 2), false, nullptr,
         "CKestrelFlash::VerifyFirmware: Offered 3.18 compared as far as the version word holds it\n"},
        {"a major that differs beside such a minor", "3.18", MakeImage(4, 2, 2), false,
         L"The Power Management Controller reports firmware version 4.2 after the update instead of version 3.18!",
         "CKestrelFlash::VerifyFirmware: Version 4.2 is not the offered 3.18\n"},
        {"no offered version to hold it to", "new", MakeImage(3, 4, 2), false, nullptr,
         "CKestrelFlash::VerifyFirmware: Version 3.4, no offered version to compare\n"},
    };
    // Each case sets every register away from its default, starts, checks that installation is
    // possible and runs the worker; whatever the outcome, the registers hold their values again
    // and the processor is not left halted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json controller = Controller("beryl");
        std::vector<uint16_t> settings;
        Configure(&controller, &settings);
        Start(Profile(controller), Ini(), c.offered, &c.image.text);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_pComponent->CanInstall()) << State().state;
        // flashDoesNotTake is set after initialisation, so 1.6 is still read then, and after the
        // flash the controller still reports 1.6.
        if (c.flashDoesNotTake) Fault("flashDoesNotTake", true);

        wchar_t message[MRX_TEXT_CHARS] = L"";
        InstallArgs args{m_pComponent.get(), 0, nullptr, message, 0, nullptr, MRXINSTALL_FAILED, {0}};
        CTestLog log;
        m_pComponent->InstallWorker(&args);
        EXPECT_TRUE(log.Contains(c.logLine)) << log.Text();
        EXPECT_EQ(settings, ConfigValues());
        EXPECT_FALSE(m_pServer->Machine().Processor().halted);
        // Success: UPDATED, an empty message and exactly one health record.
        if (c.message == nullptr) {
            EXPECT_EQ(MRXINSTALL_UPDATED, args.result);
            EXPECT_STREQ(L"", message);
            EXPECT_EQ(1u, m_pServer->Machine().HealthRecords().size());
            continue;
        }
        // A failure returns FAILED with the reported version in the message, logs the same text as
        // an engine error along with the Failed step's line, and writes no health record.
        EXPECT_EQ(MRXINSTALL_FAILED, args.result);
        EXPECT_STREQ(c.message, message);
        EXPECT_TRUE(log.Contains(std::string("CFwFlash Error: ") + CWString(c.message).GetNarrow() + "\n"));
        EXPECT_TRUE(log.Contains(LogLine(FlashStep::Failed)));
        EXPECT_TRUE(m_pServer->Machine().HealthRecords().empty());
    }
}

// An empty image.hex is refused at initialisation: the validation line directly follows the image
// load, and the state is refused with the invalid-image message.
TEST_F(KestrelComponentSimTest, AnEmptyImageIsInvalid) {
    const std::string empty;
    CTestLog log;
    Start(Profile(Controller("beryl")), Ini(), "3.4", &empty);
    EXPECT_EQ(MRXSTATE_INSTALLNOTALLOWED, State().state);
    EXPECT_STREQ(L"The firmware image (.hex file) is invalid or damaged.", State().message);
    EXPECT_TRUE(log.Contains("CKestrelImage::LoadImage()\nCKestrelFlash::ValidateFirmwareImage()\n")) << log.Text();
}

TEST_F(KestrelComponentSimTest, SuccessfulInstallationIsRecordedInTheHealthLog) {
    const CImage image = MakeImage(3, 4, 2);
    Start(Profile(Controller("beryl")), Ini(), "3.4", &image.text);
    ASSERT_EQ(MRXSTATE_INSTALLEDOLDER, State().state);

    wchar_t message[MRX_TEXT_CHARS] = L"";
    InstallArgs args{m_pComponent.get(), 0, nullptr, message, 0, nullptr, MRXINSTALL_FAILED, {0}};
    CTestLog log;
    m_pComponent->InstallWorker(&args);
    EXPECT_EQ(MRXINSTALL_UPDATED, args.result);
    EXPECT_STREQ(L"", message);
    EXPECT_TRUE(log.Contains("CKestrelComponent::InstallWorker: Entry\n"));
    // Result 2 in the exit line matches the MRXINSTALL_UPDATED the worker returned.
    EXPECT_TRUE(log.Contains("CKestrelComponent::InstallWorker: Exit (Result = 2)\n"));
    // All 64 KiB of program memory equal the image, including the bytes left at 0xFF between
    // records.
    EXPECT_TRUE(Flash() == image.program);

    // The single record names the offered version; its class and code are checked as given.
    const std::vector<sim::CHealthRecord> records = m_pServer->Machine().HealthRecords();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Updated Power Management Controller firmware to version 3.4", records[0].text);
    EXPECT_EQ(0x21, records[0].recordClass);
    EXPECT_EQ(2, records[0].code);
    // The state found at initialisation stands.
    EXPECT_EQ(MRXSTATE_INSTALLEDOLDER, State().state);
}

TEST_F(KestrelComponentSimTest, FailedInstallationLeavesTheMessageForTheHost) {
    const CImage image = MakeImage(3, 4, 2);
    Start(Profile(Controller("beryl", "3.4")), Ini(), "3.4", &image.text);
    ASSERT_EQ(MRXSTATE_INSTALLEDSAME, State().state);
    // The controller already runs the offered version, so the state is SAME, yet the worker still
    // runs the update; resetNoReturn then makes it fail at the reset step.
    Fault("resetNoReturn", true);

    wchar_t message[MRX_TEXT_CHARS];
    // The buffer is filled with # and the result preset to UPDATED, so the checks show the worker
    // writes both: a terminated message and FAILED.
    std::wmemset(message, L'#', MRX_TEXT_CHARS);
    InstallArgs args{m_pComponent.get(), 0, nullptr, message, 0, nullptr, MRXINSTALL_UPDATED, {0}};
    CTestLog log;
    m_pComponent->InstallWorker(&args);
    EXPECT_EQ(MRXINSTALL_FAILED, args.result);
    // The message is the one the Resetting step carries, and the exit line gives Result = 0.
    EXPECT_STREQ(GetFlashStep(FlashStep::Resetting).message, message);
    EXPECT_TRUE(log.Contains("CKestrelComponent::InstallWorker: DoFlash failed\n"));
    EXPECT_TRUE(log.Contains("CKestrelComponent::InstallWorker: Exit (Result = 0)\n"));
    EXPECT_TRUE(m_pServer->Machine().HealthRecords().empty());
}

// The channel driver wedges while the image is being written: the update
// ends as a failure with the engine's message within the driver's time
// limits. Should it wait for the driver instead, the driver comes back
// after an hour of virtual time and the test says so.
TEST_F(KestrelComponentSimTest, AWedgedChannelDriverFailsTheUpdate) {
    const CImage image = MakeImage(3, 4, 2);
    Start(Profile(Controller("beryl")), Ini(), "3.4", &image.text);
    ASSERT_EQ(MRXSTATE_INSTALLEDOLDER, State().state);

    CTestLog log;
    bool wedged = false;
    bool rescued = false;
    uint64_t wedgedAt = 0;
    // Runs at each sleep of this thread: wedges the driver at the first sleep after the Flashing
    // step's line is logged, and frees it at the first sleep an hour of virtual time (3600000 ms)
    // later.
    m_Clock.m_OnSleep = [&] {
        if (!wedged && log.Contains(LogLine(FlashStep::Flashing))) {
            wedged = true;
            wedgedAt = m_Clock.TotalSlept();
            Fault("channelDriverWedged", true);
        } else if (wedged && !rescued && m_Clock.TotalSlept() - wedgedAt >= 3600000) {
            rescued = true;
            Fault("channelDriverWedged", false);
        }
    };
    wchar_t message[MRX_TEXT_CHARS] = L"";
    InstallArgs args{m_pComponent.get(), 0, nullptr, message, 0, nullptr, MRXINSTALL_UPDATED, {0}};
    m_pComponent->InstallWorker(&args);
    // Cleared before the checks, as the hook refers to this test's locals.
    m_Clock.m_OnSleep = nullptr;

    // Wedged but never rescued means the worker gave up within the hour.
    EXPECT_TRUE(wedged);
    EXPECT_FALSE(rescued);
    EXPECT_EQ(MRXINSTALL_FAILED, args.result);
    // The message is the Flashing step's, and the Resuming step's failure line is logged as well.
    EXPECT_STREQ(GetFlashStep(FlashStep::Flashing).message, message);
    EXPECT_TRUE(log.Contains("CChannelInterface::Send: The adapter is not responding to a channel request.\n"))
        << log.Text();
    EXPECT_TRUE(log.Contains(std::string(GetFlashStep(FlashStep::Resuming).failureLine) + "\n"));
    EXPECT_TRUE(m_pServer->Machine().HealthRecords().empty());
}

TEST_F(KestrelComponentSimTest, DiscoveryReport) {
    const std::string image = MakeImage(3, 4, 1).text;
    Serve(Profile(Controller("beryl", "1.6")));
    const std::string version = "3.4";
    WritePackage(Ini(), &version, &image);
    m_pComponent.reset(new CProbeComponent);
    const std::wstring report = m_Scratch.DrivePath("report.xml");
    // Called before Initialize: /d names the file that RunDiscovery writes the report to.
    m_pComponent->ParseCmdLine((L"host.exe /d " + report + L" ").c_str());
    m_pComponent->Initialize();
    m_pComponent->RunDiscovery();

    EXPECT_EQ(1u, m_pComponent->m_SupportDiscovery);
    EXPECT_STREQ(L"Power Management Controller", m_pComponent->m_ProductID.GetBuffer());
    EXPECT_STREQ(L"PowerMgmtController", m_pComponent->m_DeviceID.GetBuffer());
    EXPECT_EQ(240u, m_pComponent->m_Duration);
    std::string text;
    ASSERT_TRUE(m_Scratch.Read("report.xml", &text));
    // The report gives the package's 3.4, the controller's 1.6 as the active version, the upgrade
    // action for an older device, the install state as a number in a comment, and the duration
    // m_Duration holds, each line ending in CRLF.
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
        "<zv_rom_discovery version=\"2.0.1.0\">\r\n"
        "  <type value=\"QLOGIC\"/>\r\n"
        "  <alt_name value=\"PMC Firmware\"/>\r\n"
        "  <version value=\"3.4\"/>\r\n"
        "  <takes_effect value=\"deferred\"/>\r\n"
        "  <devices>\r\n"
        "    <device>\r\n"
        "      <device_id value=\"PowerMgmtController\"/>\r\n"
        "      <product_id value=\"Power Management Controller\"/>\r\n"
        "      <busnumber value=\"\"/>\r\n"
        "      <devicenumber value=\"\"/>\r\n"
        "      <funcnumber value=\"\"/>\r\n"
        "      <fw_item>\r\n"
        "        <!-- InstallState = 2 -->\r\n"
        "        <type value=\"PowerMgmtController\"/>\r\n"
        "        <firmware_id value=\"\"/>\r\n"
        "        <version value=\"3.4\"/>\r\n"
        "        <active_version value=\"1.6\"/>\r\n"
        "        <action value=\"upgrade\"/>\r\n"
        "        <duration value=\"240\"/>\r\n"
        "        <message value=\"\"/>\r\n"
        "        <shared value=\"no\"/>\r\n"
        "      </fw_item>\r\n"
        "    </device>\r\n"
        "  </devices>\r\n"
        "</zv_rom_discovery>\r\n",
        text);
}

}  // namespace
}  // namespace flashsim
