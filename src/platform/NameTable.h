#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform
{
// One value of an enum and the name it is written and read by.
template <typename Value> struct Named
{
    Value value;
    const char* name;
};

// The names of an enum are one table of Named pairs, spelled once and read both ways:
//
//   constexpr platform::Named<Colour> kColourNames[] = {{Colour::Red, "red"}, ...};
//   NameOf(kColourNames, Colour::Red, "?")   // "red"; "?" for a value the table does not list
//   ValueOf(kColourNames, "red")             // Colour::Red; nothing for a name not listed

// The name of a value, or otherwise when the table does not list it.
template <typename Value, std::size_t N>
constexpr const char* NameOf(const Named<Value> (&table)[N], Value value,
                             const char* otherwise = nullptr)
{
    for (const Named<Value>& entry : table)
        if (entry.value == value)
            return entry.name;
    return otherwise;
}

// The name of a value, or of otherwise when the table does not list the value.
template <typename Value, std::size_t N>
constexpr const char* NameOf(const Named<Value> (&table)[N], Value value, Value otherwise)
{
    return NameOf(table, value, NameOf(table, otherwise));
}

// The value a name stands for, if the table lists the name (case matters).
template <typename Value, std::size_t N>
constexpr std::optional<Value> ValueOf(const Named<Value> (&table)[N], std::string_view name)
{
    for (const Named<Value>& entry : table)
        if (name == entry.name)
            return entry.value;
    return std::nullopt;
}
} // namespace platform
