#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace platform
{
// Records by handle, and the handle of each record that has a key. Both directions change
// together: a key always names a live handle, and a record that goes takes its key with it.
// A key given again moves to the newer handle; the older record stays, without a key.
// Not thread-safe: the owner holds its lock.
template <typename Handle, typename Key, typename Record> class TwoWayMap
{
public:
    // Adds the record under the handle (replacing any record there), known by the key when
    // one is given.
    Record& Insert(Handle handle, Record record, std::optional<Key> key = std::nullopt)
    {
        Take(handle);
        if (key)
        {
            auto held = m_byKey.find(*key);
            if (held != m_byKey.end())
                m_byHandle.at(held->second).key.reset();
            m_byKey[*key] = handle;
        }
        return m_byHandle.emplace(handle, Slot{std::move(record), std::move(key)})
            .first->second.record;
    }

    // The record under the handle, or null.
    Record* Find(Handle handle)
    {
        auto found = m_byHandle.find(handle);
        return found != m_byHandle.end() ? &found->second.record : nullptr;
    }
    const Record* Find(Handle handle) const
    {
        auto found = m_byHandle.find(handle);
        return found != m_byHandle.end() ? &found->second.record : nullptr;
    }

    // The handle the key names, if any.
    std::optional<Handle> HandleOf(const Key& key) const
    {
        auto found = m_byKey.find(key);
        if (found == m_byKey.end())
            return std::nullopt;
        return found->second;
    }

    bool Contains(Handle handle) const { return m_byHandle.count(handle) != 0; }
    std::size_t Size() const { return m_byHandle.size(); }

    // Removes the record under the handle, and its key, and hands the record back.
    std::optional<Record> Take(Handle handle)
    {
        auto found = m_byHandle.find(handle);
        if (found == m_byHandle.end())
            return std::nullopt;
        if (found->second.key)
            m_byKey.erase(*found->second.key);
        std::optional<Record> taken(std::move(found->second.record));
        m_byHandle.erase(found);
        return taken;
    }

private:
    struct Slot
    {
        Record record;
        std::optional<Key> key;
    };

    std::unordered_map<Handle, Slot> m_byHandle;
    std::map<Key, Handle> m_byKey;
};
} // namespace platform
