/*
 * Finds the package description file in a directory, parses it with CMrxXMLReader and keeps a
 * pointer to its mrx_package element, which lives inside the reader's tree. The getters start from
 * that element and return an empty string or null, logging the gap, when a step is missing. They
 * only return data after InitializeFrom has succeeded.
 */
#include "package/component_xml.h"

#include <new>
#include <string>

#include "foundation/debug_log.h"
#include "os/file.h"
#include "package/xml_reader.h"
#include "platform/system_paths.h"

namespace {

CWString TextOrEmpty(const wchar_t* text) { return text ? CWString(text) : CWString(); }

}  // namespace

CComponentXML::CComponentXML() = default;

CComponentXML::~CComponentXML() = default;

bool CComponentXML::Initialize() { return InitializeFrom(GetModuleDirectory()); }

// The search gives back a bare name, so the directory is joined again: directory dir, pattern
// vq*.xml and match vq1.xml give dir\vq1.xml.
CWString CComponentXML::FindPackageFile(const CWString& directory, const wchar_t* pattern) {
    CWString search = directory + L"\\" + pattern;
    std::wstring name;
    if (!os::FindFirstFileName(search.GetBuffer(), &name)) {
        return CWString();
    }
    return directory + L"\\" + name.c_str();
}

bool CComponentXML::InitializeFrom(const CWString& directory) {
    // Cleared before the reader is replaced on the next line, because the old element lives in the
    // old reader's tree; after any failure below, the getters see no package.
    m_Package = nullptr;
    m_pReader.reset(new (std::nothrow) CMrxXMLReader());
    if (!m_pReader) {
        DebugLog("CComponentXML::Initialize: Can't create CMrxXMLReader\n");
        return false;
    }

    // A vq*.xml file is preferred, and failing that any .xml file; in both cases the search's
    // first match is taken.
    CWString path = FindPackageFile(directory, L"vq*.xml");
    if (path.IsEmpty()) {
        path = FindPackageFile(directory, L"*.xml");
    }
    if (path.IsEmpty()) {
        DebugLog("CComponentXML::Initialize: Can't find component XML file\n");
        return false;
    }
    DebugLog("CComponentXML::Initialize: Using %s\n", path.GetNarrow());

    if (m_pReader->ParseFile(path.GetBuffer()) != XMLREADER_OK) {
        DebugLog("CComponentXML::Initialize: CMrxXMLReader::ParseFile failed\n");
        return false;
    }
    if (!m_pReader->IsValid()) {
        DebugLog("CComponentXML::Initialize: CMrxXMLReader::IsValid failed\n");
        return false;
    }
    CXMLNode* package = m_pReader->FindElement(nullptr, L"mrx_package", nullptr, nullptr);
    if (package == nullptr) {
        DebugLog("CComponentXML::Initialize: Can't find mrx_package\n");
        return false;
    }
    m_Package = package;
    return true;
}

// For key "title", the element title is looked up under the package. Then title_xlate with
// lang="en" is searched for, first below title and then with no starting node, as Initialize does
// for the package. The found element's own value wins; otherwise a first child that is a text node
// supplies it.
CWString CComponentXML::GetTranslatedValue(const wchar_t* key) {
    if (m_Package == nullptr || key == nullptr) {
        return CWString();
    }
    CXMLNode* keyElement = m_Package->FindChild(key);
    if (keyElement == nullptr) {
        CWString missing(key);
        DebugLog("CComponentXML::GetTranslatedValue: Can't find %s\n", missing.GetNarrow());
        return CWString();
    }

    CWString xlateName = CWString(key) + L"_xlate";
    CXMLNode* translation = m_pReader->FindElement(keyElement, xlateName, L"lang", L"en");
    if (translation == nullptr) {
        translation = m_pReader->FindElement(nullptr, xlateName, L"lang", L"en");
    }
    if (translation == nullptr) {
        DebugLog("CComponentXML::GetTranslatedValue: Can't find %s\n", xlateName.GetNarrow());
        return CWString();
    }

    if (translation->GetValue() != nullptr) {
        return TextOrEmpty(translation->GetValue());
    }
    CXMLNode* text = translation->GetFirstChild();
    if (text != nullptr && text->GetType() == XMLNODE_TEXT) {
        return TextOrEmpty(text->GetValue());
    }
    return CWString();
}

CWString CComponentXML::GetVersion() {
    if (m_Package == nullptr) {
        return CWString();
    }
    CXMLNode* version = m_Package->FindChild(L"version");
    if (version == nullptr) {
        DebugLog("CComponentXML::GetVersion: Can't find version\n");
        return CWString();
    }
    return TextOrEmpty(version->GetAttribute(L"value"));
}

// Follows sw_keys, sw_keys_and and sw_key, taking the first child with each name; the returned
// node belongs to the reader and goes away with the next InitializeFrom.
CXMLNode* CComponentXML::GetFirmwareKey() {
    if (m_Package == nullptr) {
        return nullptr;
    }
    CXMLNode* keys = m_Package->FindChild(L"sw_keys");
    if (keys == nullptr) {
        DebugLog("CComponentXML::GetFirmwareKey: Can't find sw_keys\n");
        return nullptr;
    }
    CXMLNode* keysAnd = keys->FindChild(L"sw_keys_and");
    if (keysAnd == nullptr) {
        DebugLog("CComponentXML::GetFirmwareKey: Can't find sw_keys_and\n");
        return nullptr;
    }
    CXMLNode* key = keysAnd->FindChild(L"sw_key");
    if (key == nullptr) {
        DebugLog("CComponentXML::GetFirmwareKey: Can't find sw_key\n");
        return nullptr;
    }
    return key;
}
