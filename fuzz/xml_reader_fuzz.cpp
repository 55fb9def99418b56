// Parses arbitrary bytes as a package description and runs every lookup the
// product makes over whatever tree comes out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "package/xml_reader.h"

namespace {

// The path is built once per process by the function-local static, so every input reuses one file;
// the random suffix keeps processes that share the temporary directory from likely writing the
// same file.
const std::wstring& DocumentPath() {
    static const std::wstring path = [] {
        std::random_device random;
        std::filesystem::path file =
            std::filesystem::temp_directory_path() / ("xml_reader_fuzz-" + std::to_string(random()) + ".xml");
        return file.wstring();
    }();
    return path;
}

void Exercise(CMrxXMLReader& reader) {
    reader.FindElement(nullptr, L"mrx_package", nullptr, nullptr);
    // Depth first without recursion: documents may nest deeply.
    CXMLNode* node = reader.GetRoot();
    // Each node is visited before its children. When a node has no child, the walk climbs parents
    // until one has a next sibling, and ends once the climb passes a node with no parent.
    while (node) {
        CXMLNode* child = node->GetFirstChild();
        if (child) {
            node->FindChild(child->GetName());
            if (const wchar_t* const* attributes = child->GetAttributes()) {
                // The array is read as alternating name and value entries ended by a null name, so
                // the value sits at i + 1.
                for (size_t i = 0; attributes[i]; i += 2) {
                    node->GetAttribute(attributes[i]);
                    child->GetAttribute(attributes[i]);
                    reader.FindElement(node, child->GetName(), attributes[i], attributes[i + 1]);
                }
            }
            // A fixed attribute query runs for every child, whether or not the child has that
            // attribute.
            reader.FindElement(node, child->GetName(), L"lang", L"en");
            node = child;
            continue;
        }
        while (node && !node->GetNextSibling()) {
            node = node->GetParent();
        }
        if (node) {
            node = node->GetNextSibling();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring& path = DocumentPath();
    {
        // The file is opened in "wb" mode, which truncates the previous input. If it cannot be
        // created, the input is skipped.
        std::FILE* file = std::fopen(std::filesystem::path(path).string().c_str(), "wb");
        if (file == nullptr) {
            return 0;
        }
        // An empty input leaves an empty file, which is still parsed.
        if (size > 0) {
            std::fwrite(data, 1, size, file);
        }
        std::fclose(file);
    }
    CMrxXMLReader reader;
    // The parse result is ignored, and the lookups run on whatever tree the reader holds.
    reader.ParseFile(path.c_str());
    Exercise(reader);
    return 0;
}
