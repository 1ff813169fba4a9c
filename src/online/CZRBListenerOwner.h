#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// Ordered lists of non-owned listeners without duplicates. New listeners go to the primary
// list while the flag is 0 and to the secondary list otherwise.
template <typename Listener, typename Lock> class CZRBListenerOwner
{
public:
    void AddListener(Listener* listener)
    {
        const typename Lock::ScopedLockType lock(m_lock);
        auto& list = m_iFlag == 0 ? m_vPrimary : m_vSecondary;
        if (std::find(list.begin(), list.end(), listener) == list.end())
            list.push_back(listener);
    }

    void RemoveListener(Listener* listener)
    {
        const typename Lock::ScopedLockType lock(m_lock);
        for (auto* list : {&m_vPrimary, &m_vSecondary})
            list->erase(std::remove(list->begin(), list->end(), listener), list->end());
    }

    int GetNumListeners() const
    {
        const typename Lock::ScopedLockType lock(m_lock);
        return static_cast<int>(m_vPrimary.size());
    }

    // The primary list's listener at index, or null past its end.
    Listener* GetListener(int index) const
    {
        const typename Lock::ScopedLockType lock(m_lock);
        return juce::isPositiveAndBelow(index, m_vPrimary.size())
                   ? m_vPrimary[static_cast<size_t>(index)]
                   : nullptr;
    }

    int GetNumSecondaryListeners() const
    {
        const typename Lock::ScopedLockType lock(m_lock);
        return static_cast<int>(m_vSecondary.size());
    }

protected:
    CZRBListenerOwner() = default;
    ~CZRBListenerOwner() = default;

private:
    std::vector<Listener*> m_vPrimary;
    std::vector<Listener*> m_vSecondary;
    std::int32_t m_iFlag = 0;
    mutable Lock m_lock;
};
