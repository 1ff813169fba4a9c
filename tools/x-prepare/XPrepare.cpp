// Interns the window-manager atoms that a desktop's window manager normally creates.
// JUCE looks them up without creating them and fails on a bare X server without them;
// run this once after starting Xvfb with -noreset so the server keeps them.
#include <X11/Xlib.h>

#include <cstdio>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "vuxa-x-prepare: cannot open the X display\n");
        return 1;
    }
    const char* const names[] = {"WM_PROTOCOLS",
                                 "WM_TAKE_FOCUS",
                                 "WM_DELETE_WINDOW",
                                 "_NET_WM_PING",
                                 "WM_CHANGE_STATE",
                                 "WM_STATE",
                                 "_NET_WM_WINDOW_TYPE",
                                 "_NET_WM_WINDOW_TYPE_NORMAL",
                                 "_NET_WM_WINDOW_TYPE_COMBO",
                                 "_NET_WM_WINDOW_TYPE_DIALOG",
                                 "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                 "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                 "_NET_WM_STATE",
                                 "_NET_WM_STATE_HIDDEN",
                                 "_NET_WM_STATE_SKIP_TASKBAR",
                                 "_NET_WM_STATE_ABOVE",
                                 "_NET_WM_NAME",
                                 "_NET_WM_ICON",
                                 "_NET_WM_PID",
                                 "_NET_ACTIVE_WINDOW",
                                 "_NET_FRAME_EXTENTS",
                                 "_NET_SUPPORTED",
                                 "_MOTIF_WM_HINTS",
                                 "UTF8_STRING",
                                 "XdndAware"};
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
