// Shared pieces of the port's tests: a scratch directory and the child
// program that lives beside the test program.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "os/process.h"

// A directory of its own under the current directory, removed afterwards.
class CScratch {
public:
    CScratch() {
        std::random_device random;
        m_Path =
            std::filesystem::current_path() / ("kestrel-os-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(m_Path);
    }
    ~CScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    std::filesystem::path Native(const std::string& name = std::string()) const {
        return name.empty() ? m_Path : m_Path / name;
    }
    // The Windows form the product passes: "\dir\name" here, "Z:\dir\name"
    // on Windows.
    std::wstring Path(const std::string& name = std::string()) const {
        std::wstring path = Native(name).wstring();
        for (wchar_t& c : path) {
            if (c == L'/') c = L'\\';
        }
        return path;
    }
    // The same with a drive letter, which the POSIX port drops.
    std::wstring DrivePath(const std::string& name = std::string()) const {
        std::wstring path = Path(name);
        return path.size() > 1 && path[1] == L':' ? path : L"C:" + path;
    }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream file(Native(name), std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Read(const std::string& name) const {
        std::ifstream file(Native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_Path;
};

inline std::wstring ExecutableSuffix() { return os::IsWindows() ? L".exe" : L""; }

// The directory of the running test program, in Windows form.
inline std::wstring ProgramDirectory() {
    std::wstring path = os::GetModuleFileName();
    return path.substr(0, path.rfind(L'\\'));
}

// The child program built beside the test program (tests/os/test_child.cpp).
inline std::wstring ChildPath(const wchar_t* name = L"kestrel_test_child") {
    return ProgramDirectory() + L"\\" + name + ExecutableSuffix();
}

inline std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }
