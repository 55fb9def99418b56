// The INI reader on arbitrary file contents: it must never crash or read
// outside its buffers, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "foundation/ini_file.h"

namespace {

// One file per fuzzing process, in Windows form for the reader.
const std::filesystem::path& InputPath() {
    static const std::filesystem::path path = [] {
        std::random_device random;
        return std::filesystem::temp_directory_path() / ("kestrel-ini-fuzz-" + std::to_string(random()) + ".ini");
    }();
    return path;
}

std::wstring WindowsForm(const std::filesystem::path& path) {
    std::wstring text = path.wstring();
    for (wchar_t& c : text) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return text;
}

void Exercise(const CIniFile& ini, const wchar_t* sectionName, const wchar_t* key) {
    CIniSection section = ini.GetSection(sectionName);
    const int32_t count = section.GetCount();
    for (int32_t index : {-1, 0, 1, count - 1, count, count + 1}) {
        CWString line = section.GetLine(index);
        line.GetNarrow();
    }
    for (int32_t index = 0; index < count && index < 64; ++index) {
        section.GetLine(index).FindNoCase(L"=");
    }
    CWString value = ini.GetValue(sectionName, key);
    value.GetNarrow();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream file(InputPath(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CIniFile ini(CWString(WindowsForm(InputPath()).c_str()));
    std::error_code ignored;
    std::filesystem::remove(InputPath(), ignored);

    // Names taken from the input itself reach sections and keys that exist.
    std::string head(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
    CWString fromInput(head.c_str());
    CWString beforeEquals = fromInput.Left(fromInput.Find(L"="));

    Exercise(ini, L"firmware", L"type");
    Exercise(ini, L"systems", L"");
    Exercise(ini, L"default", L"bus");
    Exercise(ini, L"", L"");
    Exercise(ini, fromInput, fromInput);
    Exercise(ini, fromInput.Mid(1, fromInput.GetLength() - 2), beforeEquals);
    return 0;
}
