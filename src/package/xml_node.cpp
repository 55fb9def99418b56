/*
 * Implements the XML tree node. Each node owns a copy of its name, a growable NUL-terminated
 * value, a packed attribute list and its children, which are chained through owning first-child
 * and next-sibling pointers, with a raw pointer back to the parent. Create makes a node,
 * AppendValue, SetAttributes and InsertChild fill it, and FindChild and GetAttribute read it.
 */
#include "package/xml_reader.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Keeps every size computation below far from overflow.
constexpr size_t MAX_TEXT_LENGTH = SIZE_MAX / sizeof(wchar_t) / 4;

}  // namespace

CXMLNode::~CXMLNode() {
    // A recursive teardown of a long sibling list or a deeply nested document
    // would run out of stack. Instead every owned node is moved onto one work
    // list (threaded through m_pNextSibling) and destroyed once it has no
    // links left, so no destructor below this one does any work.
    std::unique_ptr<CXMLNode> pending = std::move(m_pNextSibling);
    // Example: node A has children B and C, and B has child D. B and C join the work list. Taking
    // B moves D in front of C, so the list runs D then C, and each node is freed only after its
    // links have been moved out.
    std::unique_ptr<CXMLNode> children = std::move(m_pFirstChild);
    for (;;) {
        if (children) {
            CXMLNode* tail = children.get();
            while (tail->m_pNextSibling) {
                tail = tail->m_pNextSibling.get();
            }
            tail->m_pNextSibling = std::move(pending);
            pending = std::move(children);
        }
        if (!pending) {
            break;
        }
        std::unique_ptr<CXMLNode> node = std::move(pending);
        pending = std::move(node->m_pNextSibling);
        children = std::move(node->m_pFirstChild);
    }
}

std::unique_ptr<CXMLNode> CXMLNode::Create(int type, const wchar_t* name) {
    if (name == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CXMLNode> node(new (std::nothrow) CXMLNode(type));
    if (!node) {
        return nullptr;
    }
    size_t length = wcslen(name);
    // Checked before length + 1 is computed; on any failure the partly built node is freed through
    // its unique_ptr.
    if (length > MAX_TEXT_LENGTH) {
        return nullptr;
    }
    node->m_pName.reset(new (std::nothrow) wchar_t[length + 1]);
    if (!node->m_pName) {
        return nullptr;
    }
    std::memcpy(node->m_pName.get(), name, (length + 1) * sizeof(wchar_t));
    return node;
}

// Returns the first match in list order. Because InsertChild puts new children in front, that is
// the most recently inserted child with the name.
CXMLNode* CXMLNode::FindChild(const wchar_t* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    for (CXMLNode* child = m_pFirstChild.get(); child; child = child->m_pNextSibling.get()) {
        if (wcscmp(child->GetName(), name) == 0) {
            return child;
        }
    }
    return nullptr;
}

const wchar_t* CXMLNode::GetAttribute(const wchar_t* name) const {
    if (name == nullptr || !m_pAttributes) {
        return nullptr;
    }
    for (size_t i = 0; m_pAttributes[i] && m_pAttributes[i + 1]; i += 2) {
        if (wcscmp(m_pAttributes[i], name) == 0) {
            return m_pAttributes[i + 1];
        }
    }
    return nullptr;
}

// pairs is a name, value, name, value list ended by a null, and a name with no value after it ends
// the list. For {"lang", "en", null}: count is 2, textLength is 5 + 3 = 8 with the NULs included,
// and there are three pointer slots.
bool CXMLNode::SetAttributes(const wchar_t* const* pairs) {
    size_t count = 0;
    size_t textLength = 0;
    if (pairs) {
        while (pairs[count] && pairs[count + 1]) {
            for (size_t i = count; i < count + 2; ++i) {
                size_t length = wcslen(pairs[i]);
                // Written as a subtraction so that the check itself cannot overflow.
                if (length > MAX_TEXT_LENGTH - textLength) {
                    return false;
                }
                textLength += length + 1;
            }
            count += 2;
        }
    }
    if (count == 0) {
        m_pAttributes.reset();
        m_pAttributeText.reset();
        return true;
    }

    std::unique_ptr<const wchar_t*[]> pointers(new (std::nothrow) const wchar_t*[count + 1]);
    std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[textLength]);
    // On failure the old attributes stay as they were.
    if (!pointers || !text) {
        return false;
    }
    wchar_t* next = text.get();
    for (size_t i = 0; i < count; ++i) {
        size_t size = wcslen(pairs[i]) + 1;
        std::memcpy(next, pairs[i], size * sizeof(wchar_t));
        pointers[i] = next;
        next += size;
    }
    pointers[count] = nullptr;
    m_pAttributes = std::move(pointers);
    m_pAttributeText = std::move(text);
    return true;
}

// Appends length characters, which need not end in a NUL. Capacity doubles, or jumps to what is
// needed: from capacity 0, appending 3 gives 4; appending 2 more needs 6 and gives 8.
bool CXMLNode::AppendValue(const wchar_t* text, size_t length) {
    if (length > MAX_TEXT_LENGTH - m_ValueLength) {
        return false;
    }
    size_t needed = m_ValueLength + length + 1;
    if (needed > m_ValueCapacity) {
        // Grows geometrically: an element whose text arrives in many pieces
        // (a run of entity references) must not be copied once per piece.
        size_t capacity = m_ValueCapacity * 2;
        if (capacity < needed) {
            capacity = needed;
        }
        std::unique_ptr<wchar_t[]> grown(new (std::nothrow) wchar_t[capacity]);
        if (!grown) {
            return false;
        }
        if (m_ValueLength > 0) {
            std::memcpy(grown.get(), m_pValue.get(), m_ValueLength * sizeof(wchar_t));
        }
        m_pValue = std::move(grown);
        m_ValueCapacity = capacity;
    }
    // While the capacity is still 0, even a zero-length append allocates, so the value becomes an
    // empty string rather than null.
    if (length > 0) {
        std::memcpy(m_pValue.get() + m_ValueLength, text, length * sizeof(wchar_t));
    }
    m_ValueLength += length;
    m_pValue[m_ValueLength] = L'\0';
    return true;
}

// Prepends the child and makes this node its parent; a null child is ignored.
void CXMLNode::InsertChild(std::unique_ptr<CXMLNode> child) {
    if (!child) {
        return;
    }
    child->m_pParent = this;
    child->m_pNextSibling = std::move(m_pFirstChild);
    m_pFirstChild = std::move(child);
}
