/*
 * Parses one XML file with Expat into a tree of CXMLNode objects under a "#DOCROOT" node, and
 * looks up children in that tree. ParseFile resets the tree, reads the whole file into memory and
 * hands it to ParseBuffer, which makes one XML_Parse call with the handlers below. The handlers
 * share a ParseState. Its current pointer moves down on each start tag or CDATA start and back up
 * on each end, so each new node is inserted under the node open at that moment. A conversion or
 * allocation failure in a handler stops the parser, and the reader is marked valid only after a
 * parse that ended with no such failure.
 */
#include "package/xml_reader.h"

#include <expat.h>

#include <climits>
#include <cstdint>
#include <cwchar>
#include <new>

#include "os/file.h"
#include "os/text.h"
#include "package/xml_text.h"

namespace {

// XML_Parse takes the length as an int; a larger file cannot be parsed in
// the one call and is treated as not read whole.
constexpr int64_t MAX_DOCUMENT_SIZE = INT_MAX;

// Frees the parser through XML_ParserFree, so each early return in ParseBuffer releases it.
struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// Handed to the Expat callbacks during one parse.
struct ParseState {
    // The node that new children go under; it starts at the root and follows the open element or
    // CDATA section.
    CXMLNode* current;
    // The #TEXT node that later chunks of the same text run are appended to; it stays set after
    // that run ends.
    CXMLNode* lastText = nullptr;
    // Each start tag sets collecting and firstChunk again; the first chunk of text decides whether
    // the run is kept, then firstChunk drops to false and further chunks only append.
    bool collecting = true;
    bool firstChunk = true;
    bool inCdata = false;

    XML_Parser parser;
    bool failed = false;  // out of memory: the parse is stopped and fails
    // One conversion buffer serves every callback; each Convert overwrites the previous result, so
    // a converted string must be used before the next conversion.
    CXmlTextBuffer text;

    ParseState(CXMLNode* root, XML_Parser p) : current(root), parser(p) {}
};

// Stops the parse; Expat may still deliver a callback or two, which the
// handlers ignore from now on.
void Fail(ParseState* state) {
    state->failed = true;
    // With resumable set to XML_FALSE, the running XML_Parse call returns XML_STATUS_ERROR, so
    // ParseBuffer fails even without the failed flag.
    XML_StopParser(state->parser, XML_FALSE);
}

// Only ASCII space and the range 0x09 to 0x0D count; other Unicode spaces do not.
bool IsWhiteSpace(XML_Char character) { return character == 0x20 || (character >= 0x09 && character <= 0x0D); }

// Resets the text flags so that the first text inside this element can start a new #TEXT node. The
// node goes to the head of current's children and then becomes current.
void XMLCALL OnStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    ParseState* state = static_cast<ParseState*>(userData);
    if (state->failed) {
        return;
    }
    state->collecting = true;
    state->firstChunk = true;
    const wchar_t* wideName = state->text.Convert(name);
    std::unique_ptr<CXMLNode> node = wideName ? CXMLNode::Create(XMLNODE_ELEMENT, wideName) : nullptr;
    if (!node || state->current == nullptr) {
        Fail(state);
        return;
    }
    if (attributes && attributes[0]) {
        CXmlAttributeBuffer pairs;
        if (!pairs.Convert(attributes) || !node->SetAttributes(pairs.Get())) {
            Fail(state);
            return;
        }
    }
    // Taken before the move, because node is empty afterwards.
    CXMLNode* element = node.get();
    state->current->InsertChild(std::move(node));
    state->current = element;
}

// The name is not compared, because Expat reports a mismatched end tag as a parse error itself.
void XMLCALL OnEndElement(void* userData, const XML_Char* /*name*/) {
    ParseState* state = static_cast<ParseState*>(userData);
    if (state->failed || state->current == nullptr) {
        return;
    }
    state->current = state->current->GetParent();
}

// The converted length can be shorter than length when surrogate pairs merge, so the value grows
// by wideLength. The result is false when either the conversion or the append fails.
bool AppendPiece(ParseState* state, CXMLNode* node, const XML_Char* text, size_t length) {
    size_t wideLength = 0;
    const wchar_t* wide = state->text.Convert(text, length, &wideLength);
    return wide && node->AppendValue(wide, wideLength);
}

// Expat may split one run of text over several calls. Inside CDATA, every chunk is appended to the
// #CDATA node. Otherwise the first chunk after a start tag decides the run. For "<a>
// <b>x</b></a>", the chunk "  " under a starts with space, so nothing is kept for a, and "x"
// becomes a #TEXT child of b.
void XMLCALL OnCharacterData(void* userData, const XML_Char* text, int length) {
    ParseState* state = static_cast<ParseState*>(userData);
    if (state->failed || text == nullptr || length <= 0) {
        return;
    }
    // length is positive after the check above, so the cast keeps its value.
    size_t count = static_cast<size_t>(length);
    if (state->inCdata) {
        if (state->current && !AppendPiece(state, state->current, text, count)) {
            Fail(state);
        }
        return;
    }
    // Only the first unit of the chunk is tested; a chunk such as "x " still counts as text.
    bool startsWithSpace = IsWhiteSpace(text[0]);
    if (state->collecting && state->firstChunk) {
        if (startsWithSpace) {
            state->collecting = false;
            return;
        }
        std::unique_ptr<CXMLNode> node = CXMLNode::Create(XMLNODE_TEXT, L"#TEXT");
        if (!node || state->current == nullptr || !AppendPiece(state, node.get(), text, count)) {
            Fail(state);
            return;
        }
        // Recorded before the move, so that later chunks can find the node.
        state->lastText = node.get();
        state->current->InsertChild(std::move(node));
        state->firstChunk = false;
    } else if (state->collecting) {
        // A continuation chunk that starts with whitespace is dropped; any other chunk is appended
        // to the node made by the first chunk.
        if (!startsWithSpace && state->lastText && !AppendPiece(state, state->lastText, text, count)) {
            Fail(state);
        }
    }
}

// The #CDATA node becomes current, so the section's text is appended to it by value. A section
// with no text leaves the node's value null. inCdata lets whitespace-led chunks through.
void XMLCALL OnStartCdata(void* userData) {
    ParseState* state = static_cast<ParseState*>(userData);
    if (state->failed) {
        return;
    }
    state->collecting = true;
    state->inCdata = true;
    std::unique_ptr<CXMLNode> node = CXMLNode::Create(XMLNODE_TEXT, L"#CDATA");
    if (!node || state->current == nullptr) {
        Fail(state);
        return;
    }
    CXMLNode* cdata = node.get();
    state->current->InsertChild(std::move(node));
    state->current = cdata;
}

void XMLCALL OnEndCdata(void* userData) {
    ParseState* state = static_cast<ParseState*>(userData);
    if (state->failed || state->current == nullptr) {
        return;
    }
    state->inCdata = false;
    // With collecting false, text that follows the section in the same element is dropped until
    // the next start tag.
    state->collecting = false;
    state->current = state->current->GetParent();
}

// Expat calls this for a byte whose map entry is -2, passing the two bytes of the sequence; the
// result is taken as the character's code point.
int XMLCALL ConvertShiftJisPair(void* /*data*/, const char* bytes) {
    return os::DecodeShiftJisPair(static_cast<uint8_t>(bytes[0]), static_cast<uint8_t>(bytes[1]));
}

// Expat knows UTF-8, UTF-16, ISO-8859-1 and US-ASCII; Shift_JIS is decoded
// here, every other encoding makes the parse fail.
int XMLCALL OnUnknownEncoding(void* /*handlerData*/, const XML_Char* name, XML_Encoding* info) {
    CXmlTextBuffer buffer;
    const wchar_t* wideName = buffer.Convert(name);
    // The comparison ignores case, so "Shift_JIS" and "shift_jis" both match. Any other name
    // returns an error, and Expat then fails the parse.
    if (wideName == nullptr || os::CompareNoCase(wideName, L"SHIFT_JIS") != 0) {
        return XML_STATUS_ERROR;
    }
    // The map follows Expat's convention: -1 marks a byte that is not allowed, a non-negative
    // entry is the byte's code point, and -2 starts a two-byte sequence. For example, 0xA1 maps to
    // 0xFF60 + 1 = 0xFF61.
    for (int byte = 0; byte < 256; ++byte) {
        int entry;
        if (byte <= 0x08 || (byte >= 0x10 && byte <= 0x1F) || byte == 0xFF) {
            entry = -1;
        } else if (byte <= 0x7F) {
            entry = byte;
        } else if (byte <= 0x9F || byte >= 0xE0) {
            entry = -2;  // lead byte of a two-byte sequence
        } else {
            entry = 0xFF60 + (byte - 0xA0);  // half-width forms
        }
        info->map[byte] = entry;
    }
    // convert needs no state, so there is no data and nothing to release.
    info->data = nullptr;
    info->convert = ConvertShiftJisPair;
    info->release = nullptr;
    return XML_STATUS_OK;
}

}  // namespace

// Runs Reset so that a root exists and m_Valid is false before any parse.
CMrxXMLReader::CMrxXMLReader() { Reset(); }

CMrxXMLReader::~CMrxXMLReader() = default;

void CMrxXMLReader::Reset() {
    // The old tree is freed before the new root is allocated. A failed Create leaves m_pRoot null,
    // which ParseFile reports as XMLREADER_NO_ROOT.
    m_pRoot.reset();
    m_Valid = false;
    m_pRoot = CXMLNode::Create(XMLNODE_ELEMENT, L"#DOCROOT");
    os::SetUserDefaultLocale();
}

// The tree is reset first, so a failed call never leaves the previous document behind. Nodes added
// before a parse failure stay under the root, but m_Valid stays false and FindElement ignores
// them.
int CMrxXMLReader::ParseFile(const wchar_t* path) {
    Reset();
    if (!m_pRoot) {
        return XMLREADER_NO_ROOT;
    }
    os::CFile file;
    if (path == nullptr || !file.Open(path, os::FileMode::ReadBinary)) {
        return XMLREADER_CANT_OPEN;
    }
    int64_t size = 0;
    // A size that cannot be read, or is negative, becomes 0. Expat then gets an empty document and
    // rejects it, so the result is XMLREADER_NOT_WELL_FORMED.
    if (!file.GetSize(&size) || size < 0) {
        size = 0;
    }
    // For example, a 3 GB file exceeds INT_MAX and is refused before any allocation.
    if (size > MAX_DOCUMENT_SIZE) {
        return XMLREADER_READ_FAILED;
    }
    size_t byteCount = static_cast<size_t>(size);
    // The extra byte keeps the allocation non-empty for a zero-byte file; nothrow turns allocation
    // failure into a null pointer.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[byteCount + 1]);
    if (!buffer) {
        return XMLREADER_READ_FAILED;
    }
    // A short read fails the call rather than parsing a truncated document.
    if (byteCount > 0 && file.Read(buffer.get(), byteCount) < byteCount) {
        return XMLREADER_READ_FAILED;
    }
    // A syntax error, a rejected encoding and an out-of-memory stop in a handler all give
    // XMLREADER_NOT_WELL_FORMED.
    if (!ParseBuffer(buffer.get(), byteCount)) {
        return XMLREADER_NOT_WELL_FORMED;
    }
    m_Valid = true;
    return XMLREADER_OK;
}

bool CMrxXMLReader::ParseBuffer(const char* buffer, size_t size) {
    // A null encoding lets Expat take the encoding from the document's BOM or declaration, and
    // call OnUnknownEncoding for names it does not know.
    ParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser) {
        return false;
    }
    // state lives on this stack frame, which is only safe because the handlers run during the
    // single XML_Parse call below.
    ParseState state(m_pRoot.get(), parser.get());
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser.get(), OnCharacterData);
    XML_SetCdataSectionHandler(parser.get(), OnStartCdata, OnEndCdata);
    XML_SetUnknownEncodingHandler(parser.get(), OnUnknownEncoding, nullptr);
    // The whole buffer goes in one final call; the cast keeps its value because ParseFile refuses
    // sizes above INT_MAX.
    bool parsed = XML_Parse(parser.get(), buffer, static_cast<int>(size), XML_TRUE) != XML_STATUS_ERROR;
    return parsed && !state.failed;
}

// Searches only the direct children, in list order, which is reverse document order. For <item
// id="a"/><item id="b"/> under the root, FindElement(nullptr, L"item", L"id", L"A") checks b
// first, then matches a ignoring case.
CXMLNode* CMrxXMLReader::FindElement(CXMLNode* parent, const wchar_t* name, const wchar_t* attributeName,
                                     const wchar_t* attributeValue) const {
    if (!m_Valid || name == nullptr) {
        return nullptr;
    }
    CXMLNode* from = parent ? parent : m_pRoot.get();
    if (from == nullptr) {
        return nullptr;
    }
    // If only one of attributeName and attributeValue is given, the attribute test is skipped and
    // the first element with that name is returned.
    bool byAttribute = attributeName != nullptr && attributeValue != nullptr;
    for (CXMLNode* node = from->GetFirstChild(); node; node = node->GetNextSibling()) {
        // Names compare exactly and case-sensitively; "#TEXT" and "#CDATA" children are matched
        // only when asked for by those names.
        if (wcscmp(node->GetName(), name) != 0) {
            continue;
        }
        if (!byAttribute) {
            return node;
        }
        const wchar_t* value = node->GetAttribute(attributeName);
        if (value && os::CompareNoCase(value, attributeValue) == 0) {
            return node;
        }
    }
    return nullptr;
}
