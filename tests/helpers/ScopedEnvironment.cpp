/*
 * Saves the variable's value at construction and restores it in the destructor; a variable that
 * was absent is removed again rather than set empty.
 */
#include "helpers/ScopedEnvironment.h"

#include <cstdlib>

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name))
{
    if (const char* previous = std::getenv(m_name.c_str()))
        m_previous = previous;
    Set(m_name, value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    Set(m_name, m_previous);
}

void ScopedEnvironment::Set(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}
