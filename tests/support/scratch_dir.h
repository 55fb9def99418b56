// A directory of its own for one test, under the current directory (the
// current drive under Wine, so drive-less rooted paths reach it too), removed
// afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class CScratchDir {
public:
    CScratchDir() {
        std::random_device random;
        m_Path = std::filesystem::current_path() /
                 ("kestrel-scratch-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(m_Path);
    }
    ~CScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    // Unique to this directory, for files that must live elsewhere.
    std::wstring Id() const { return m_Path.filename().wstring(); }

    std::filesystem::path Native(const std::string& name) const { return m_Path / name; }

    // The Windows form the product takes: "\dir\name" on a POSIX system,
    // "Z:\dir\name" on Windows.
    std::wstring WindowsPath(const std::string& name) const {
        std::wstring path = Native(name).wstring();
        for (wchar_t& c : path) {
            if (c == L'/') {
                c = L'\\';
            }
        }
        return path;
    }
    // The same file with a drive letter, and without one.
    std::wstring DrivePath(const std::string& name) const {
        std::wstring path = WindowsPath(name);
        return path.size() > 1 && path[1] == L':' ? path : L"C:" + path;
    }
    std::wstring RootedPath(const std::string& name) const {
        std::wstring path = WindowsPath(name);
        return path.size() > 1 && path[1] == L':' ? path.substr(2) : path;
    }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream file(Native(name), std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The whole file, or false when it cannot be opened.
    bool Read(const std::string& name, std::string* bytes) const {
        std::ifstream file(Native(name), std::ios::binary);
        if (!file) {
            return false;
        }
        bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return true;
    }

private:
    std::filesystem::path m_Path;
};
