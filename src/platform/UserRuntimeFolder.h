#pragma once

#include <optional>
#include <string>

namespace platform
{
// The user's runtime folder ($XDG_RUNTIME_DIR), when it is one that nobody else can move
// things out of: an absolute path to a real folder (not a link) owned by the user, writable
// by the user alone or sticky (where others may add names but not move or remove the
// user's). Nothing otherwise: callers then fall back to a folder of their own in /tmp.
std::optional<std::string> UserRuntimeFolder();

// The same judgement of any folder.
bool IsSafeUserFolder(const std::string& path);
} // namespace platform
