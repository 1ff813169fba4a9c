#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// A counted, locked process-wide instance of T. Every CreateInstance is matched by one
// DestroyInstance; only the outermost pair builds and deletes the instance. Code that just
// needs the current instance reads sm_pInstance directly, after the owner created it.
template <typename T> class CZRBSingleton
{
public:
    static T* CreateInstance()
    {
        const juce::ScopedLock lock(sm_mCritical);
        if (sm_iRefCount == 0 && sm_pInstance == nullptr)
            sm_pInstance = std::make_unique<T>().release(); // owned through sm_pInstance
        ++sm_iRefCount;
        return sm_pInstance;
    }

    static void DestroyInstance()
    {
        const juce::ScopedLock lock(sm_mCritical);
        if (sm_iRefCount <= 0)
            return;
        --sm_iRefCount;
        if (sm_iRefCount == 0 && sm_pInstance != nullptr)
        {
            const std::unique_ptr<T> doomed(sm_pInstance);
            sm_pInstance = nullptr;
        }
    }

    static inline T* sm_pInstance = nullptr;
    static inline std::int32_t sm_iRefCount = 0;
    static inline juce::CriticalSection sm_mCritical;

protected:
    CZRBSingleton() = default;
    ~CZRBSingleton() = default;
};
