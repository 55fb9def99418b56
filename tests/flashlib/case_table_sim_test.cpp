// The install-state and step-failure tables of tests/cases, run in-process:
// each row that names the runner "in-process" sets up the server from its
// profile in examples/profiles and the sample package of examples/package,
// as the system tests do with separate processes, and checks what the
// component reports.
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "component/host_abi.h"
#include "component_sim_fixture.h"
#include "sample_package.h"
#include "support/test_log.h"

namespace flashsim {
namespace {

// A row of a table, its fields by column name; "-" reads as empty.
struct CCaseRow {
    // names and fields run in parallel: field i sits under column names[i]. A row shorter than the
    // header leaves its last columns empty.
    std::vector<std::string> names;
    std::vector<std::string> fields;

    std::string Get(const std::string& name) const {
        for (size_t i = 0; i < names.size(); ++i) {
            // A "-" and a missing field both read as empty.
            if (names[i] == name) return i < fields.size() && fields[i] != "-" ? fields[i] : std::string();
        }
        // An unknown column records a failure but lets the test go on with an empty value.
        ADD_FAILURE() << "no column " << name;
        return std::string();
    }
    bool TakenBy(const std::string& runner) const {
        // The runners column is split on commas and each name must match exactly, so
        // "x,in-process" is taken but " in-process" with a space is not.
        std::istringstream runners(Get("runners"));
        std::string one;
        while (std::getline(runners, one, ',')) {
            if (one == runner) return true;
        }
        return false;
    }
};

// gtest prints a parameter through this function, showing the row's first field instead of raw
// bytes.
void PrintTo(const CCaseRow& row, std::ostream* out) { *out << (row.fields.empty() ? "no row" : row.fields[0]); }

// getline splitting keeps empty fields between two separators but drops the one after a trailing
// separator: "a\t\tb" gives {"a","","b"}, while "a\t" gives {"a"}.
std::vector<std::string> SplitFields(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator)) fields.push_back(field);
    return fields;
}

// The rows of tests/cases/TABLE that the in-process runner takes. A table
// that cannot be read gives one row without fields, which fails its test.
std::vector<CCaseRow> InProcessRows(const std::string& table) {
    std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/tests/cases/" + table);
    std::vector<CCaseRow> rows;
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and '#' lines are skipped wherever they appear, even before the header.
        if (line.empty() || line[0] == '#') continue;
        // The first remaining line is the header, and every row after it copies its column names.
        if (names.empty()) {
            names = SplitFields(line, '\t');
            continue;
        }
        CCaseRow row{names, SplitFields(line, '\t')};
        if (row.TakenBy("in-process")) rows.push_back(row);
    }
    // A placeholder row keeps the suite from having no instances, so a missing table fails through
    // the test's ASSERT instead of running nothing.
    if (rows.empty()) rows.push_back(CCaseRow{});
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<CCaseRow>& info) {
    // Only hyphens are replaced in the test name: "older-version" becomes "older_version".
    if (info.param.fields.empty()) return "unreadable_table";
    std::string name = info.param.fields[0];
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

json ReadProfile(const std::string& name) {
    std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/examples/profiles/" + name + ".json");
    // With exceptions off, a missing file or bad JSON gives a discarded value, which the callers
    // check with is_discarded.
    return json::parse(in, nullptr, false);
}

// Indexed by the row's state number. ASSERT_LT keeps that number below the array's size of nine
// before STATE_NAMES[state] is read.
const char* const STATE_NAMES[] = {"",
                                   "MRXSTATE_INSTALLEDSAME",
                                   "MRXSTATE_INSTALLEDOLDER",
                                   "MRXSTATE_INSTALLEDNEWER",
                                   "MRXSTATE_INSTALLEDNOTNEEDED",
                                   "MRXSTATE_NOTINSTALLEDNEEDED",
                                   "MRXSTATE_NOTINSTALLEDNOTNEEDED",
                                   "MRXSTATE_INSTALLNOTALLOWED",
                                   "MRXSTATE_UNKNOWN"};

class CaseTableSimTest : public KestrelComponentSimTest, public ::testing::WithParamInterface<CCaseRow> {
protected:
    // The sample package for FAMILY as scripts/make-package assembles it,
    // with the table's CHANGE made to it; *offered gets the version the
    // description offers.
    void WriteSamplePackage(const std::string& family, const std::string& change, std::string* offered) {
        std::string ini = ReadSampleFile("firmware.ini");
        const std::string berylLine = "subtype=Beryl\n";
        const size_t at = ini.find(berylLine);
        ASSERT_NE(std::string::npos, at);
        std::string subtype = family;
        // The family's first letter is capitalised for the subtype line, so "beryl" gives
        // "subtype=Beryl".
        subtype[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subtype[0])));
        ini.replace(at, berylLine.size(), "subtype=" + subtype + "\n");
        std::string xml = ReadSampleFile("vq012345.xml");
        std::string hex = ReadSampleFile("images/" + family + ".hex");
        ASSERT_FALSE(xml.empty() || hex.empty());
        *offered = "3.4";

        // rfind with position 0 tests for a prefix. "version=3.5" makes the offered version "3.5"
        // and rewrites the description's version element to match.
        if (change.rfind("version=", 0) == 0) {
            *offered = change.substr(8);
            const std::string from = "<version value=\"3.4\"/>";
            const size_t version = xml.find(from);
            ASSERT_NE(std::string::npos, version);
            xml.replace(version, from.size(), "<version value=\"" + *offered + "\"/>");
        } else if (change == "damaged-image") {
            // The third line claims 0x11 bytes.
            size_t line = 0;
            // Skips two newlines to reach the start of the third line. That line must begin with
            // ":10", and the change to ":11" makes its byte count disagree with its data.
            for (int i = 0; i < 2; ++i) line = hex.find('\n', line) + 1;
            ASSERT_EQ(0, hex.compare(line, 3, ":10"));
            hex.replace(line, 3, ":11");
        } else {
            ASSERT_TRUE(change.empty() || change == "no-description" || change == "no-image")
                << "unknown package change " << change;
        }
        m_Scratch.Write("pkg/firmware.ini", ini);
        // The no-description and no-image changes work by leaving that file out of pkg.
        if (change != "no-description") m_Scratch.Write("pkg/vq012345.xml", xml);
        if (change != "no-image") m_Scratch.Write("pkg/" + family + ".hex", hex);
    }

    // The row's server and package, and the component initialised against them.
    void StartSample(const json& profile, const std::string& family, const std::string& change, std::string* offered) {
        ASSERT_FALSE(profile.is_discarded()) << "the row's profile is not JSON";
        Serve(profile);
        // An ASSERT inside a helper only returns from the helper, so each call is followed by a
        // check for a fatal failure.
        if (HasFatalFailure()) return;
        WriteSamplePackage(family, change, offered);
        if (HasFatalFailure()) return;
        m_pComponent.reset(new CProbeComponent);
        // Initialize's result is not checked here; the tests read the install state afterwards.
        m_pComponent->Initialize();
    }
};

using InstallStateTableTest = CaseTableSimTest;

TEST_P(InstallStateTableTest, ReportsTheRowsStateMessageAndVersions) {
    const CCaseRow& row = GetParam();
    ASSERT_FALSE(row.fields.empty()) << "tests/cases/install_states.tsv has no in-process row";
    const std::string change = row.Get("package");
    // stoul throws on an empty or non-numeric state column, which gtest reports as a failure of
    // this row.
    const unsigned state = static_cast<unsigned>(std::stoul(row.Get("state")));
    ASSERT_LT(state, std::size(STATE_NAMES));

    CTestLog log;
    std::string offered;
    StartSample(ReadProfile(row.Get("profile")), row.Get("family"), change, &offered);
    if (HasFatalFailure()) return;
    const MrxInstallState record = State();
    EXPECT_EQ(state, record.state) << log.Text();
    EXPECT_STREQ(CWString(row.Get("message").c_str()).GetBuffer(), record.message);
    EXPECT_EQ(row.Get("current"), m_pComponent->m_VersionCurrent.GetNarrow());
    // Without a description no version is offered, so the new version is only compared when one
    // exists.
    if (change != "no-description") EXPECT_EQ(offered, m_pComponent->m_VersionNew.GetNarrow());

    const std::string text = log.Text();
    EXPECT_TRUE(log.Contains(std::string("CKestrelComponent::SetInstallState: ") + STATE_NAMES[state] + "\n")) << text;
    // The log column holds several expected lines separated by '^', and each must appear somewhere
    // in the log.
    for (const std::string& line : SplitFields(row.Get("log"), '^')) {
        EXPECT_TRUE(log.Contains(line + "\n")) << line << "\n--- log:\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, InstallStateTableTest, ::testing::ValuesIn(InProcessRows("install_states.tsv")),
                         RowName);

using StepFailureTableTest = CaseTableSimTest;

// The DoFlash lines of an update from running firmware that fails at the
// step of that progress name: each step's line up to it, its failure line,
// then the resume unless the resume failed.
std::vector<std::string> FailedUpdateLines(const std::string& failing) {
    // Starts from the Checking line, then walks the steps from Halting to Resuming in enum order.
    // At the failing step it adds that step's failure line, then the Resuming line unless Resuming
    // itself failed, then the Failed line: a failure at Halting gives Checking, Halting, its
    // failure line, Resuming, Failed.
    std::vector<std::string> lines{GetFlashStep(FlashStep::Checking).logLine};
    for (int step = static_cast<int>(FlashStep::Halting); step <= static_cast<int>(FlashStep::Resuming); ++step) {
        const FlashStepText& text = GetFlashStep(static_cast<FlashStep>(step));
        lines.push_back(text.logLine);
        if (failing != text.progressName) continue;
        lines.push_back(text.failureLine);
        if (text.step != FlashStep::Resuming) lines.push_back(GetFlashStep(FlashStep::Resuming).logLine);
        lines.push_back(GetFlashStep(FlashStep::Failed).logLine);
        return lines;
    }
    // A step name that matches nothing records a failure and returns every step's line with no
    // failure line.
    ADD_FAILURE() << "no step is called " << failing;
    return lines;
}

TEST_P(StepFailureTableTest, EndsTheUpdateWithTheStepsMessage) {
    const CCaseRow& row = GetParam();
    ASSERT_FALSE(row.fields.empty()) << "tests/cases/step_failures.tsv has no in-process row";
    json profile = ReadProfile("beryl");
    ASSERT_FALSE(profile.is_discarded());
    const json faults = json::parse(row.Get("faults"), nullptr, false);
    ASSERT_TRUE(faults.is_object()) << row.Get("faults");
    // Each key of the row's faults object overrides the key of the same name in the beryl
    // profile's faults.
    for (const auto& [name, value] : faults.items()) profile["faults"][name] = value;

    std::string offered;
    CTestLog log;
    StartSample(profile, "beryl", std::string(), &offered);
    if (HasFatalFailure()) return;
    // The update path is only taken when the package is newer than what is installed, so the row
    // is stopped here if the state is not INSTALLEDOLDER.
    ASSERT_EQ(static_cast<uint32_t>(MRXSTATE_INSTALLEDOLDER), State().state) << log.Text();

    wchar_t message[MRX_TEXT_CHARS] = L"";
    InstallArgs args{m_pComponent.get(), 0, nullptr, message, 0, nullptr, MRXINSTALL_UPDATED, {0}};
    // The worker is called directly on this thread, without an output function.
    m_pComponent->InstallWorker(&args);
    const std::string text = log.Text();
    EXPECT_EQ(MRXINSTALL_FAILED, args.result);
    EXPECT_STREQ(CWString(row.Get("message").c_str()).GetBuffer(), message);
    EXPECT_EQ(FailedUpdateLines(row.Get("step")), LinesStartingWith(text, "CKestrelFlash::DoFlash")) << text;
    EXPECT_TRUE(log.Contains(row.Get("own") + "\n")) << text;
    EXPECT_TRUE(log.Contains("CFwFlash Error: " + row.Get("message") + "\n")) << text;
    EXPECT_TRUE(log.Contains("CKestrelComponent::InstallWorker: Exit (Result = 0)\n")) << text;

    const auto processor = m_pServer->Machine().Processor();
    EXPECT_EQ(std::stoul(row.Get("halts")), processor.haltCount);
    EXPECT_EQ(std::stoul(row.Get("resumes")), processor.resumeCount);
    // The halted column counts as true only when it reads exactly "true".
    EXPECT_EQ(row.Get("halted") == "true", processor.halted);
    // No health records may be left on the server after a failed update.
    EXPECT_TRUE(m_pServer->Machine().HealthRecords().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, StepFailureTableTest, ::testing::ValuesIn(InProcessRows("step_failures.tsv")), RowName);

}  // namespace
}  // namespace flashsim
