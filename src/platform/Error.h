#pragma once

#include <string>

namespace platform
{
// What went wrong, for a caller that decides on it (kind) and a person who reads it (text).
// The kinds are few on purpose: they say what a caller can do about a failure, not where it
// happened; the text says the rest.
struct Error
{
    enum class Kind
    {
        Failed,     // anything the other kinds do not name
        Invalid,    // the input was wrong (an argument, a file, a message)
        NotFound,   // what was named does not exist
        Denied,     // not allowed (access rights, an unsafe folder, a refusal)
        Busy,       // someone else holds it, or it is in use
        TimedOut,   // nothing came within the bound
        Closed,     // the other end went away
        Interrupted // a signal or a stop request ended the wait
    };

    Kind kind = Kind::Failed;
    std::string text;

    // The kind of an errno value; the text is strerror's unless one is given.
    static Error FromErrno(int error, std::string context = {});
};

} // namespace platform
