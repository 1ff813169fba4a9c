/*
 * Builds an Error from an errno value: the value picks one of the few Error kinds, and strerror
 * gives the text, with an optional context in front.
 */
#include "platform/Error.h"

#include <cerrno>
#include <cstring>

namespace platform
{
namespace
{
// Several errno values fold into each kind by what a caller can do about them; any value not
// listed becomes Failed.
Error::Kind KindOfErrno(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return Error::Kind::NotFound;
    case EACCES:
    case EPERM:
    case ECONNREFUSED:
        return Error::Kind::Denied;
    case EBUSY:
    case EADDRINUSE:
    case ETXTBSY:
        return Error::Kind::Busy;
    case ETIMEDOUT:
    case EAGAIN:
        return Error::Kind::TimedOut;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN:
        return Error::Kind::Closed;
    case EINTR:
        return Error::Kind::Interrupted;
    case EINVAL:
    case ENAMETOOLONG:
    case ENOTDIR:
    case EISDIR:
        return Error::Kind::Invalid;
    default:
        return Error::Kind::Failed;
    }
}
} // namespace

Error Error::FromErrno(int error, std::string context)
{
    std::string text = std::strerror(error);
    // E.g. FromErrno(ENOENT, "open config") gives kind NotFound and text "open config: " followed
    // by strerror's text; an empty context leaves strerror's text alone.
    if (!context.empty())
        text = context + ": " + text;
    return Error{KindOfErrno(error), std::move(text)};
}

} // namespace platform
