#pragma once

#include <new>
#include <utility>

namespace platform
{
// Holds a process-wide object that is never destroyed, so objects destroyed at process exit
// (static driver objects) can still reach it.
template <typename T> class NoDestructor
{
public:
    template <typename... Args> explicit NoDestructor(Args&&... args)
    {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }

    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};
} // namespace platform
