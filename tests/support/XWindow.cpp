#include "support/XWindow.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace XWindow {

// libxcb is loaded at run time (Qt's xcb platform plugin has it loaded already in a GUI
// program), so that nothing needs the X development packages to build.
bool requestClose(quint32 window)
{
    struct Cookie { unsigned int sequence; };
    struct AtomReply { quint8 response_type, pad0; quint16 sequence; quint32 length, atom; };
    struct ClientMessage {
        quint8 response_type, format; quint16 sequence; quint32 window, type; quint32 data32[5];
    };
    void *xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!xcb)
        xcb = dlopen("libxcb.so.1", RTLD_NOW);
    if (!xcb)
        return false;
    auto connect = reinterpret_cast<void *(*)(const char *, int *)>(dlsym(xcb, "xcb_connect"));
    auto intern = reinterpret_cast<Cookie (*)(void *, quint8, quint16, const char *)>(dlsym(xcb, "xcb_intern_atom"));
    auto reply = reinterpret_cast<AtomReply *(*)(void *, Cookie, void **)>(dlsym(xcb, "xcb_intern_atom_reply"));
    auto send = reinterpret_cast<Cookie (*)(void *, quint8, quint32, quint32, const char *)>(dlsym(xcb, "xcb_send_event"));
    auto flush = reinterpret_cast<int (*)(void *)>(dlsym(xcb, "xcb_flush"));
    auto disconnect = reinterpret_cast<void (*)(void *)>(dlsym(xcb, "xcb_disconnect"));
    auto getFocus = reinterpret_cast<Cookie (*)(void *)>(dlsym(xcb, "xcb_get_input_focus"));
    auto focusReply = reinterpret_cast<void *(*)(void *, Cookie, void **)>(dlsym(xcb, "xcb_get_input_focus_reply"));
    if (!connect || !intern || !reply || !send || !flush || !disconnect || !getFocus || !focusReply)
        return false;
    void *c = connect(nullptr, nullptr);
    const auto atom = [&](const char *name) {
        AtomReply *r = reply(c, intern(c, 0, quint16(strlen(name)), name), nullptr);
        const quint32 a = r ? r->atom : 0;
        free(r);
        return a;
    };
    ClientMessage ev{};
    ev.response_type = 33; // XCB_CLIENT_MESSAGE
    ev.format = 32;
    ev.window = window;
    ev.type = atom("WM_PROTOCOLS");
    ev.data32[0] = atom("WM_DELETE_WINDOW");
    char buffer[32] = {};
    memcpy(buffer, &ev, sizeof ev);
    send(c, 0, window, 0, buffer);
    // A round trip before the connection closes, as XCloseDisplay's XSync makes one: Xvfb drops
    // the requests still unread on a connection it finds hung up, and a request sent just before
    // the close was lost that way now and then.
    void *answer = focusReply(c, getFocus(c), nullptr);
    const bool handled = answer && ev.type && ev.data32[0];
    free(answer);
    disconnect(c);
    return handled;
}

} // namespace XWindow
