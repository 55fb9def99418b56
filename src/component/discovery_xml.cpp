// CComponent::WriteDiscoveryXml: the discovery report, a fixed template with
// placeholders filled from the component.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "component/component.h"
#include "foundation/debug_log.h"
#include "os/file.h"

namespace {

// Each line with its indentation.
const char* const kTemplate[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>",
    "<zv_rom_discovery version=\"2.0.1.0\">",
    "  <type value=\"QLOGIC\"/>",
    "  <alt_name value=\"%Description%\"/>",
    "  <version value=\"%NewVersion%\"/>",
    "  <takes_effect value=\"deferred\"/>",
    "  <devices>",
    "    <device>",
    "      <device_id value=\"%DeviceID%\"/>",
    "      <product_id value=\"%ProductID%\"/>",
    "      <busnumber value=\"\"/>",
    "      <devicenumber value=\"\"/>",
    "      <funcnumber value=\"\"/>",
    "      <fw_item>",
    "        <!-- InstallState = %InstallState% -->",
    "        <type value=\"%DeviceID%\"/>",
    "        <firmware_id value=\"\"/>",
    "        <version value=\"%NewVersion%\"/>",
    "        <active_version value=\"%CurrentVersion%\"/>",
    "        <action value=\"%Action%\"/>",
    "        <duration value=\"%Duration%\"/>",
    "        <message value=\"\"/>",
    "        <shared value=\"no\"/>",
    "      </fw_item>",
    "    </device>",
    "  </devices>",
    "</zv_rom_discovery>",
};

constexpr size_t kLineBufferSize = 256;

struct Placeholder {
    const char* name;
    std::string value;
};

// Replaces every occurrence of name in line, left to right, resuming after
// each inserted value. The line keeps to its buffer: whatever would run past
// the last character is cut off.
void ReplaceAll(char (&line)[kLineBufferSize], const Placeholder& placeholder)
{
    const size_t nameLength = std::strlen(placeholder.name);
    size_t position = 0;
    for (;;) {
        const char* found = std::strstr(line + position, placeholder.name);
        if (found == nullptr) {
            return;
        }
        const size_t at = static_cast<size_t>(found - line);
        std::string expanded(line, at);
        expanded += placeholder.value;
        const size_t resume = expanded.size();
        expanded += found + nameLength;

        const size_t kept = std::min(expanded.size(), kLineBufferSize - 1);
        std::memcpy(line, expanded.data(), kept);
        line[kept] = '\0';
        if (resume >= kept) {
            return;
        }
        position = resume;
    }
}

const char* ActionFor(uint32_t installState)
{
    switch (installState) {
    case MRXSTATE_INSTALLEDSAME:
        return "rewrite";
    case MRXSTATE_INSTALLEDOLDER:
        return "upgrade";
    case MRXSTATE_INSTALLEDNEWER:
        return "downgrade";
    default:
        return "skip";
    }
}

}  // namespace

bool CComponent::WriteDiscoveryXml()
{
    DebugLog("CComponent::WriteDiscoveryXml(\"%s\")\n", m_DiscoveryXmlFile.GetNarrow());

    char duration[16];
    std::snprintf(duration, sizeof(duration), "%d", static_cast<int>(m_Duration));
    char installState[16];
    std::snprintf(installState, sizeof(installState), "%d", static_cast<int>(m_InstallState));

    // In the order in which they are replaced.
    const Placeholder placeholders[] = {
        {"%Description%", m_Name.GetNarrow()},
        {"%NewVersion%", m_VersionNew.GetNarrow()},
        {"%CurrentVersion%", m_VersionCurrent.GetNarrow()},
        {"%DeviceID%", m_DeviceID.GetNarrow()},
        {"%ProductID%", m_ProductID.GetNarrow()},
        {"%InstallState%", installState},
        {"%Action%", ActionFor(m_InstallState)},
        {"%Duration%", duration},
    };

    os::CFile file;
    if (!file.Open(m_DiscoveryXmlFile.GetBuffer(), os::FileMode::WriteText)) {
        DebugLog("CComponent::WriteDiscoveryXml: Can't create file\n");
        return false;
    }

    bool written = true;
    for (const char* templateLine : kTemplate) {
        char line[kLineBufferSize];
        std::snprintf(line, sizeof(line), "%s", templateLine);
        for (const Placeholder& placeholder : placeholders) {
            ReplaceAll(line, placeholder);
        }
        if (!file.WriteText(line) || !file.WriteText("\n")) {
            written = false;
            break;
        }
    }
    // A failed close means the end of the report never reached the file.
    const bool closed = file.Close();
    return written && closed;
}
