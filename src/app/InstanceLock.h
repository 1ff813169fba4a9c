#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <string>

// The application's one-copy rule, per user: an exclusive lock on a file in a folder private
// to the user (0700), held while the object lives and dropped by the system when the process
// ends. Other users cannot see, create or hold it, so they cannot keep this user's copy from
// starting.
class InstanceLock
{
public:
    enum class Result
    {
        Acquired,      // this is the only copy of this user's
        HeldElsewhere, // another copy of this user's holds it
        Unavailable    // no private folder or lock file could be had: the rule cannot be kept
    };

    // "vuxa-zp33-updater" in the user's runtime folder when it is safe
    // (platform::UserRuntimeFolder), else
    // "/tmp/vuxa-zp33-updater-<uid>".
    static std::string FolderForCurrentUser();

    explicit InstanceLock(std::string folder);

    Result Acquire();

    const std::string& Folder() const { return m_folder; }
    std::string LockPath() const;

    static constexpr const char* FileName = "instance.lock";

private:
    const std::string m_folder;
    platform::FileDescriptor m_lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InstanceLock)
};
