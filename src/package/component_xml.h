// CComponentXML: finds the package description ("vq*.xml") beside the host
// program and answers the component's questions about it.
#pragma once

#include <memory>

#include "foundation/wide_string.h"

class CMrxXMLReader;
class CXMLNode;

class CComponentXML {
public:
    CComponentXML();
    virtual ~CComponentXML();

    // Reads the package description in the host program's directory.
    bool Initialize();
    // The same for the package description in the given directory.
    bool InitializeFrom(const CWString& directory);

    // Texts are empty when the package does not say.
    CWString GetTranslatedValue(const wchar_t* key);
    CWString GetVersion();
    // The "sw_key" element, or null.
    CXMLNode* GetFirmwareKey();

    // directory\name of the first entry that the directory search returns
    // for directory\pattern, or empty.
    static CWString FindPackageFile(const CWString& directory, const wchar_t* pattern);

private:
    std::unique_ptr<CMrxXMLReader> m_pReader;
    CXMLNode* m_Package = nullptr;  // inside m_pReader's tree
};
