#pragma once

#include <optional>
#include <string>

// Points XDG_RUNTIME_DIR at a folder (or removes it when none is given) for this process and
// the processes it starts, until destroyed; then puts back what was there.
class ScopedRuntimeDir
{
public:
    explicit ScopedRuntimeDir(const std::optional<std::string>& folder);
    ~ScopedRuntimeDir();

    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

    // Points it elsewhere (or nowhere) while this object still owns the restore.
    static void Set(const std::optional<std::string>& folder);

private:
    std::optional<std::string> m_previous;
};
