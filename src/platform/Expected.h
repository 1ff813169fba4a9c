#pragma once

#include "platform/Error.h"

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace platform
{
// A value, or the Error that kept it from being made: the one way our own code reports a
// failure whose reason matters. Where absence says it all, std::optional<T> is enough; at
// JUCE's edges juce::Result stays.
//
//     Expected<Config> Load(const std::string& path);
//     auto config = Load(path);
//     if (!config)
//         return config.error();        // passes the failure on as it is
//     Use(*config);
template <typename T> class [[nodiscard]] Expected
{
public:
    Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    T& value() & { return Checked(); }
    const T& value() const& { return const_cast<Expected*>(this)->Checked(); }
    T&& value() && { return std::move(Checked()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const
    {
        assert(!hasValue());
        return std::get<1>(m_state);
    }

private:
    T& Checked()
    {
        assert(hasValue());
        return std::get<0>(m_state);
    }

    std::variant<T, Error> m_state;
};

// Success, or the Error that kept it from happening.
template <> class [[nodiscard]] Expected<void>
{
public:
    Expected() = default;
    Expected(Error error) : m_error(std::move(error)) {}

    bool hasValue() const noexcept { return !m_error.has_value(); }
    explicit operator bool() const noexcept { return hasValue(); }

    const Error& error() const
    {
        assert(!hasValue());
        return *m_error;
    }

private:
    std::optional<Error> m_error;
};

// Shorthand for a failure: `return Fail(Error::Kind::Invalid, "no such option");`
inline Error Fail(Error::Kind kind, std::string text)
{
    return Error{kind, std::move(text)};
}

} // namespace platform
