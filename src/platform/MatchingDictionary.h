#pragma once

#include <string>

namespace platform
{
// Matches the services of one class (made by ServiceMatching).
class MatchingDictionary
{
public:
    explicit MatchingDictionary(std::string className) : m_className(std::move(className)) {}
    const std::string& GetClassName() const { return m_className; }

private:
    const std::string m_className;
};
} // namespace platform
