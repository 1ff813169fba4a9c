/*
 * Saves and restores XDG_RUNTIME_DIR the same way; a later call of the static Set changes the
 * variable but not the saved value, so the destructor still restores the original.
 */
#include "helpers/ScopedRuntimeDir.h"

#include <cstdlib>

namespace
{
constexpr const char* Variable = "XDG_RUNTIME_DIR";
}

ScopedRuntimeDir::ScopedRuntimeDir(const std::optional<std::string>& folder)
{
    if (const char* previous = std::getenv(Variable))
        m_previous = previous;
    Set(folder);
}

ScopedRuntimeDir::~ScopedRuntimeDir()
{
    Set(m_previous);
}

void ScopedRuntimeDir::Set(const std::optional<std::string>& folder)
{
    if (folder)
        ::setenv(Variable, folder->c_str(), 1);
    else
        ::unsetenv(Variable);
}
