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

    bool Initialize();
    // Texts are empty when the package does not say.
    CWString GetTranslatedValue(const wchar_t* key);
    CWString GetVersion();
    // The "sw_key" element, or null.
    CXMLNode* GetFirmwareKey();

private:
    std::unique_ptr<CMrxXMLReader> m_pReader;
    CXMLNode* m_Package = nullptr;  // inside m_pReader's tree
};
