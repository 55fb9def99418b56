/*
 * Builds the rig the plug-in benchmarks run on and the clock that tallies their sleeps. The
 * counting clock passes each sleep to the system clock, then, under one mutex, files the requested
 * length under the host thread or the other threads; MarkHost resets these tallies and SumMs turns
 * them into milliseconds. Start makes a scratch directory and assembles the package there from the
 * sample. It can lay Vary's controller members over the profile, then points the log, the module
 * file name and the process clock at the rig before starting the simulated server. Vary must come
 * before Start.
 */
#include "plugin_rig.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "os/process.h"

namespace bench {

namespace fs = std::filesystem;

// The constructing thread counts as the host until MarkHost names another.
CCountingClock::CCountingClock() : m_System(os::Clock()), m_Host(std::this_thread::get_id()) {}

// The real length is measured around the system sleep, but only the other threads' overshoot is
// kept. The lock is taken afterwards, so a sleeping thread never holds it.
void CCountingClock::Sleep(uint32_t milliseconds) {
    const auto start = std::chrono::steady_clock::now();
    m_System.Sleep(milliseconds);
    const double slept = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard<std::mutex> guard(m_Lock);
    if (std::this_thread::get_id() == m_Host) {
        // Keyed by requested length: three Sleep(10) calls and one Sleep(50) give {10: 3, 50: 1}.
        ++m_HostSleeps[milliseconds];
    } else {
        ++m_OtherSleeps[milliseconds];
        m_OtherOvershootMs += slept - milliseconds;
    }
}

// Call this from the measuring thread before each round, so that round's totals start at zero.
void CCountingClock::MarkHost() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Host = std::this_thread::get_id();
    m_HostSleeps.clear();
    m_OtherSleeps.clear();
    m_OtherOvershootMs = 0.0;
}

std::map<uint32_t, uint64_t> CCountingClock::HostSleeps() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_HostSleeps;
}

std::map<uint32_t, uint64_t> CCountingClock::OtherSleeps() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_OtherSleeps;
}

double CCountingClock::OtherOvershootMs() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_OtherOvershootMs;
}

uint64_t CCountingClock::HostSleptMs() const { return SumMs(HostSleeps()); }
uint64_t CCountingClock::OtherSleptMs() const { return SumMs(OtherSleeps()); }

// Multiplies each length by its count in 64 bits: {10: 3, 50: 1} sums to 80 ms.
uint64_t SumMs(const std::map<uint32_t, uint64_t>& sleeps) {
    uint64_t total = 0;
    for (const auto& sleep : sleeps) total += uint64_t{sleep.first} * sleep.second;
    return total;
}

namespace {

bool ReadText(const fs::path& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

// Returns the stream's state after the write, so a path that cannot be opened and a failed write
// both give false.
bool WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The sample firmware.ini with its [firmware] subtype set to the family, as
// the package tool writes it.
std::string WithSubtype(const std::string& ini, const std::string& subtype, const std::string& extra) {
    // Matches headers and keys case-insensitively, after leading blanks. Inside [firmware], the
    // first subtype key becomes subtype=<family> plus extra, and every later one is dropped; with
    // no such key, the pair goes before the next header or at the end. So '[Firmware]',
    // 'Version=2', '[Other]' becomes '[Firmware]', 'Version=2', 'subtype=Beryl', '[Other]'.
    std::istringstream in(ini);
    std::string out, line;
    bool inFirmware = false, written = false;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        const std::string trimmed = start == std::string::npos ? std::string() : Lower(line.substr(start));
        if (!trimmed.empty() && trimmed[0] == '[') {
            if (inFirmware && !written) {
                out += "subtype=" + subtype + "\n" + extra;
                written = true;
            }
            inFirmware = trimmed.rfind("[firmware]", 0) == 0;
        } else if (inFirmware && trimmed.rfind("subtype", 0) == 0 && trimmed.find('=') != std::string::npos) {
            if (!written) out += "subtype=" + subtype + "\n" + extra;
            written = true;
            continue;
        }
        out += line + "\n";
    }
    if (inFirmware && !written) out += "subtype=" + subtype + "\n" + extra;
    return out;
}

// Lines of the image that are data records (type 00).
uint32_t CountDataRecords(const std::string& image) {
    std::istringstream in(image);
    std::string line;
    uint32_t count = 0;
    while (std::getline(in, line)) {
        // The type sits at characters 7 and 8, after the colon, the count and the address, so
        // ':10000000…' counts as a data record.
        if (line.size() >= 9 && line[0] == ':' && line.compare(7, 2, "00") == 0) ++count;
    }
    return count;
}

// The Windows form of a native path, as the port hands paths to the product.
std::wstring WindowsForm(const std::string& path) {
    std::wstring wide;
    // Slashes become backslashes and each byte is widened as unsigned: '/tmp/p/package' becomes
    // '\tmp\p\package'.
    for (char c : path) wide.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

}  // namespace

CPluginRig::CPluginRig() = default;

// Destroys the server first, then unsets the clock and the module name, and only then deletes the
// scratch directory with its package and log.
CPluginRig::~CPluginRig() {
    m_pServer.reset();
    os::SetClock(nullptr);
    os::SetModuleFileNameForTesting(std::wstring());
    if (!m_Scratch.empty()) {
        std::error_code ignored;
        fs::remove_all(m_Scratch, ignored);
    }
}

// m_Error names whichever step failed.
bool CPluginRig::AssemblePackage(const std::string& family) {
    const fs::path source = fs::path(KESTREL_SOURCE_DIR) / "examples" / "package";
    std::error_code error;
    fs::create_directories(m_Package, error);
    for (const char* name : {"vq012345.xml", "mrxsysio64.sys", "amd64"}) {
        fs::copy(source / name, fs::path(m_Package) / name, fs::copy_options::recursive, error);
        if (error) {
            m_Error = "cannot copy " + (source / name).string() + ": " + error.message();
            return false;
        }
    }
    std::string ini, image;
    // Both sample files must exist, even when Vary supplies an image.
    if (!ReadText(source / "firmware.ini", &ini) || !ReadText(source / "images" / (family + ".hex"), &image)) {
        m_Error = "the sample package has no firmware.ini or no " + family + ".hex";
        return false;
    }
    if (!m_Image.empty()) image = m_Image;
    std::string subtype = family;
    // The family with its first letter capitalised: 'beryl' becomes 'Beryl'.
    subtype[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subtype[0])));
    if (!WriteText(fs::path(m_Package) / "firmware.ini", WithSubtype(ini, subtype, m_FirmwareLines)) ||
        !WriteText(fs::path(m_Package) / (family + ".hex"), image)) {
        m_Error = "cannot write the package in " + m_Package;
        return false;
    }
    // Counted over the image actually written, so a varied image is counted too.
    m_DataRecords = CountDataRecords(image);
    return true;
}

void CPluginRig::Vary(const std::string& image, const std::string& firmwareLines, const std::string& controllerJson) {
    m_Image = image;
    m_FirmwareLines = firmwareLines;
    m_ControllerJson = controllerJson;
}

bool CPluginRig::Start(const std::string& family, const std::string& profile) {
    std::error_code error;
    // A random number names the directory. create_directory returns false if it already exists,
    // and that fails the start.
    fs::path scratch =
        fs::temp_directory_path(error) / ("kestrel-plugin-bench-" + std::to_string(std::random_device()()));
    if (error || !fs::create_directory(scratch, error)) {
        m_Error = "cannot make a scratch directory";
        return false;
    }
    m_Scratch = scratch.string();
    m_Package = (scratch / "package").string();
    m_LogPath = (scratch / "kestrel.log").string();
    if (!AssemblePackage(family)) return false;

    std::string profileText;
    const fs::path profilePath = fs::path(KESTREL_SOURCE_DIR) / "examples" / "profiles" / (profile + ".json");
    if (!ReadText(profilePath, &profileText)) {
        m_Error = "cannot read " + profilePath.string();
        return false;
    }
    // Parsing without exceptions turns bad JSON into an error message. update then merges the
    // members over the first i2c element: a key present in both takes the overlay's value, and the
    // other keys stay.
    if (!m_ControllerJson.empty()) {
        nlohmann::json profileJson = nlohmann::json::parse(profileText, nullptr, false);
        const nlohmann::json members = nlohmann::json::parse(m_ControllerJson, nullptr, false);
        if (profileJson.is_discarded() || members.is_discarded() || !profileJson["i2c"].is_array() ||
            profileJson["i2c"].empty()) {
            m_Error = "cannot lay " + m_ControllerJson + " over " + profilePath.string();
            return false;
        }
        profileJson["i2c"][0].update(members);
        profileText = profileJson.dump();
    }
    // The log's file is chosen at its first line: before anything logs.
    os::SetEnvironmentVariable("ZVFLASHLOG", m_LogPath.c_str());
    // Places the host program inside the package, so the package serves as the host program's
    // directory.
    os::SetModuleFileNameForTesting(WindowsForm(m_Package + "/kestrel-host.exe"));
    // From here on, every sleep the product asks for is counted, including those of the server
    // created next.
    os::SetClock(&m_Clock);
    m_pServer.reset(new sim::CInProcessServer(profileText));
    if (!m_pServer->IsRunning()) {
        m_Error = "the simulated server did not start: " + m_pServer->Error();
        return false;
    }
    return true;
}

}  // namespace bench
