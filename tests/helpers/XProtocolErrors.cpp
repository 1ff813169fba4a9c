#include "helpers/XProtocolErrors.h"

#include <X11/Xlib.h>

namespace
{
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void IgnoreXProtocolErrors()
{
    // The handler is the process's, shared with the libX11 that JUCE opens at run time.
    XSetErrorHandler(IgnoreError);
}
