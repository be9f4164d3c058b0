#include "support/XCursor.h"

#include <cstdlib>
#include <dlfcn.h>

namespace XCursor {

// libxcb and libxcb-xfixes are loaded at run time (Qt's xcb plugin needs both), so the tests
// need no X development packages to build.
QString currentName()
{
    struct Cookie { unsigned int sequence; };
    static void *xcb = dlopen("libxcb.so.1", RTLD_NOW);
    static void *xfixes = dlopen("libxcb-xfixes.so.0", RTLD_NOW);
    if (!xcb || !xfixes)
        return {};
    using Connect = void *(*)(const char *, int *);
    using Disconnect = void (*)(void *);
    using Version = Cookie (*)(void *, quint32, quint32);
    using VersionReply = void *(*)(void *, Cookie, void **);
    using Image = Cookie (*)(void *);
    using ImageReply = void *(*)(void *, Cookie, void **);
    using Name = char *(*)(const void *);
    using NameLength = int (*)(const void *);
    static auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    static auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    static auto version = reinterpret_cast<Version>(dlsym(xfixes, "xcb_xfixes_query_version"));
    static auto versionReply = reinterpret_cast<VersionReply>(dlsym(xfixes, "xcb_xfixes_query_version_reply"));
    static auto image = reinterpret_cast<Image>(dlsym(xfixes, "xcb_xfixes_get_cursor_image_and_name"));
    static auto imageReply = reinterpret_cast<ImageReply>(dlsym(xfixes, "xcb_xfixes_get_cursor_image_and_name_reply"));
    static auto name = reinterpret_cast<Name>(dlsym(xfixes, "xcb_xfixes_get_cursor_image_and_name_name"));
    static auto nameLength = reinterpret_cast<NameLength>(dlsym(xfixes, "xcb_xfixes_get_cursor_image_and_name_name_length"));
    if (!connect || !disconnect || !version || !versionReply || !image || !imageReply || !name || !nameLength)
        return {};
    void *c = connect(nullptr, nullptr);
    if (!c)
        return {};
    QString result;
    // Cursor names need XFixes 2 or later, announced by this client first.
    free(versionReply(c, version(c, 4, 0), nullptr));
    if (void *reply = imageReply(c, image(c), nullptr)) {
        result = QString::fromLatin1(name(reply), nameLength(reply));
        free(reply);
    }
    disconnect(c);
    return result;
}

} // namespace XCursor
