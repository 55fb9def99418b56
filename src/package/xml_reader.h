// CMrxXMLReader: reads one XML file into a small tree of CXMLNode objects
// (Expat underneath) and answers simple lookups on it.
#pragma once

#include <cstddef>
#include <memory>

// Node types.
constexpr int XMLNODE_ELEMENT = 0;
constexpr int XMLNODE_TEXT = 1;  // #TEXT and #CDATA

// One node of the document: an element, a text or a CDATA section. A node
// owns its first child and its next sibling; children run in reverse
// document order (each new child goes to the head of the list).
class CXMLNode {
public:
    virtual ~CXMLNode();
    CXMLNode(const CXMLNode&) = delete;
    CXMLNode& operator=(const CXMLNode&) = delete;

    // A node with a copy of the name, or null when memory runs out.
    static std::unique_ptr<CXMLNode> Create(int type, const wchar_t* name);

    int GetType() const { return m_Type; }
    const wchar_t* GetName() const { return m_pName.get(); }
    // The text of a #TEXT or #CDATA node; null for elements and for a CDATA
    // section that held nothing.
    const wchar_t* GetValue() const { return m_pValue.get(); }
    // Names and values in pairs as the document gave them, ended by a null
    // entry; null when the element has no attributes.
    const wchar_t* const* GetAttributes() const { return m_pAttributes.get(); }

    CXMLNode* GetParent() const { return m_pParent; }
    CXMLNode* GetFirstChild() const { return m_pFirstChild.get(); }
    CXMLNode* GetNextSibling() const { return m_pNextSibling.get(); }

    // The first child in list order (the last in the document) whose name is
    // exactly the given one.
    CXMLNode* FindChild(const wchar_t* name) const;
    // The value of the first attribute whose name is exactly the given one.
    const wchar_t* GetAttribute(const wchar_t* name) const;

    // Tree building. Each returns false when memory runs out and leaves the
    // node as it was.
    bool SetAttributes(const wchar_t* const* pairs);  // null-terminated pairs
    bool AppendValue(const wchar_t* text, size_t length);
    // Puts the child at the head of the children and makes this its parent.
    void InsertChild(std::unique_ptr<CXMLNode> child);

private:
    explicit CXMLNode(int type) : m_Type(type) {}

    int m_Type;
    std::unique_ptr<wchar_t[]> m_pName;
    std::unique_ptr<const wchar_t*[]> m_pAttributes;
    std::unique_ptr<wchar_t[]> m_pAttributeText;  // the texts m_pAttributes points into
    std::unique_ptr<wchar_t[]> m_pValue;
    size_t m_ValueLength = 0;
    size_t m_ValueCapacity = 0;
    std::unique_ptr<CXMLNode> m_pNextSibling;
    std::unique_ptr<CXMLNode> m_pFirstChild;
    CXMLNode* m_pParent = nullptr;
};

// ParseFile result codes.
constexpr int XMLREADER_OK = 0;
constexpr int XMLREADER_NO_ROOT = 1;
constexpr int XMLREADER_CANT_OPEN = 3;
constexpr int XMLREADER_READ_FAILED = 4;
constexpr int XMLREADER_NOT_WELL_FORMED = 5;

class CMrxXMLReader {
public:
    CMrxXMLReader();
    virtual ~CMrxXMLReader();
    CMrxXMLReader(const CMrxXMLReader&) = delete;
    CMrxXMLReader& operator=(const CMrxXMLReader&) = delete;

    // Drops the tree and starts a new empty one; sets the process locale to
    // the user's default.
    void Reset();
    // One of the XMLREADER_ codes.
    int ParseFile(const wchar_t* path);
    bool IsValid() const { return m_Valid; }

    // The first child of parent (the document root when null) in list order
    // named exactly name and, when both attributeName and attributeValue are
    // given, whose attribute has that value ignoring case. Null unless valid.
    CXMLNode* FindElement(CXMLNode* parent, const wchar_t* name, const wchar_t* attributeName,
                          const wchar_t* attributeValue) const;

    // "#DOCROOT"; its children are the document's top-level nodes.
    CXMLNode* GetRoot() const { return m_pRoot.get(); }

private:
    bool ParseBuffer(const char* buffer, size_t size);

    std::unique_ptr<CXMLNode> m_pRoot;
    bool m_Valid = false;
};
