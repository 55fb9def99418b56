// CComponent::WriteDiscoveryXml: the discovery report, a fixed template with
// placeholders filled from the component. The report is a whole, well-formed
// document or nothing: values are escaped and written as UTF-8, a line that
// would grow too long fails the report, and the file takes its name only
// once it is complete.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "component/component.h"
#include "foundation/debug_log.h"
#include "os/file.h"
#include "os/utf8.h"

namespace {

// Each line with its indentation.
const char* const TEMPLATE[] = {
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

// The report's lines have always fitted a 256-byte line buffer; a longer
// one is refused whole rather than cut inside its markup.
constexpr size_t MAX_LINE_BYTES = 255;

// The report is written under this name beside its own and renamed when
// whole.
const wchar_t PARTIAL_SUFFIX[] = L".tmp";

constexpr wchar_t REPLACEMENT = 0xFFFD;

struct Placeholder {
    const char* name;
    std::string value;  // UTF-8, escaped
};
using Placeholders = std::array<Placeholder, 8>;

// What an attribute value between double quotes must not hold as it is.
// Tabs and line ends become references, so the parser keeps them and the
// line stays one line.
struct Escape {
    wchar_t character;
    const wchar_t* reference;
};
const Escape ESCAPES[] = {
    {L'&', L"&amp;"},   {L'<', L"&lt;"},  {L'>', L"&gt;"},   {L'"', L"&quot;"},
    {L'\'', L"&apos;"}, {L'\t', L"&#9;"}, {L'\n', L"&#10;"}, {L'\r', L"&#13;"},
};

// Characters no XML document may hold, not even as a reference.
bool IsXmlChar(wchar_t character) {
    return character >= 0x20 ? character != 0xFFFE && character != 0xFFFF
                             : character == L'\t' || character == L'\n' || character == L'\r';
}

// Attribute text as UTF-8.
std::string AttributeText(const CWString& value) {
    std::wstring escaped;
    for (const wchar_t* p = value.GetBuffer(); *p != L'\0'; ++p) {
        const wchar_t* reference = nullptr;
        for (const Escape& escape : ESCAPES) {
            if (escape.character == *p) {
                reference = escape.reference;
                break;
            }
        }
        if (reference != nullptr) {
            escaped += reference;
        } else {
            escaped.push_back(IsXmlChar(*p) ? *p : REPLACEMENT);
        }
    }
    return os::WideToUtf8(escaped);
}

// The template line with its placeholders replaced in one pass: a value is
// written as it is, even when it reads like a placeholder.
std::string ExpandLine(const char* templateLine, const Placeholders& placeholders) {
    std::string line;
    const char* p = templateLine;
    while (*p != '\0') {
        const Placeholder* match = nullptr;
        if (*p == '%') {
            for (const Placeholder& placeholder : placeholders) {
                if (std::strncmp(p, placeholder.name, std::strlen(placeholder.name)) == 0) {
                    match = &placeholder;
                    break;
                }
            }
        }
        if (match != nullptr) {
            line += match->value;
            p += std::strlen(match->name);
        } else {
            line.push_back(*p++);
        }
    }
    return line;
}

const char* ActionFor(uint32_t installState) {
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

bool CComponent::WriteDiscoveryXml() {
    DebugLog("CComponent::WriteDiscoveryXml(\"%s\")\n", m_DiscoveryXmlFile.GetNarrow());

    char duration[16];
    std::snprintf(duration, sizeof(duration), "%d", static_cast<int>(m_Duration));
    char installState[16];
    std::snprintf(installState, sizeof(installState), "%d", static_cast<int>(m_InstallState));

    const Placeholders placeholders = {{
        {"%Description%", AttributeText(m_Name)},
        {"%NewVersion%", AttributeText(m_VersionNew)},
        {"%CurrentVersion%", AttributeText(m_VersionCurrent)},
        {"%DeviceID%", AttributeText(m_DeviceID)},
        {"%ProductID%", AttributeText(m_ProductID)},
        {"%InstallState%", installState},
        {"%Action%", ActionFor(m_InstallState)},
        {"%Duration%", duration},
    }};

    std::string report;
    int number = 0;
    for (const char* templateLine : TEMPLATE) {
        ++number;
        const std::string line = ExpandLine(templateLine, placeholders);
        if (line.size() > MAX_LINE_BYTES) {
            DebugLog("CComponent::WriteDiscoveryXml: Line %d would be %lu bytes long, more than %lu\n", number,
                     static_cast<unsigned long>(line.size()), static_cast<unsigned long>(MAX_LINE_BYTES));
            return false;
        }
        report += line;
        report += '\n';
    }

    // Under a name of its own until it is whole: a failure leaves no partial
    // report and takes no earlier one with it.
    const CWString partial = m_DiscoveryXmlFile + PARTIAL_SUFFIX;
    os::CFile file;
    if (!file.Open(partial.GetBuffer(), os::FileMode::WriteText)) {
        DebugLog("CComponent::WriteDiscoveryXml: Can't create file\n");
        return false;
    }
    const bool written = file.WriteText(report.c_str());
    // A failed close means the end of the report never reached the file.
    const bool closed = file.Close();
    if (!written || !closed) {
        DebugLog("CComponent::WriteDiscoveryXml: Can't write file\n");
        os::DeleteFile(partial.GetBuffer());
        return false;
    }
    if (!os::RenameFile(partial.GetBuffer(), m_DiscoveryXmlFile.GetBuffer())) {
        DebugLog("CComponent::WriteDiscoveryXml: Can't replace file\n");
        os::DeleteFile(partial.GetBuffer());
        return false;
    }
    return true;
}
