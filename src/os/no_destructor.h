// Process-wide objects that must outlive every static destructor (the log and
// the clock are used while the library detaches) without a heap block that a
// leak checker would report after the library is unloaded.
#pragma once

#include <new>
#include <utility>

namespace os {

template <typename T>
class CNoDestructor {
public:
    template <typename... Args>
    explicit CNoDestructor(Args&&... args) {
        new (m_Storage) T(std::forward<Args>(args)...);
    }
    CNoDestructor(const CNoDestructor&) = delete;
    CNoDestructor& operator=(const CNoDestructor&) = delete;

    T& Get() { return *reinterpret_cast<T*>(m_Storage); }

private:
    alignas(T) unsigned char m_Storage[sizeof(T)];
};

}  // namespace os
