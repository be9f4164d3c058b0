#include "app/WindowActivation.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QRegularExpression>
#include <QWindow>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
}

bool hasWindowManager(xcb_connection_t *c, xcb_window_t root)
{
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool found = r && xcb_get_property_value_length(r) == 4;
    std::free(r);
    return found;
}

// X11: Qt focuses with the time of the last event this process saw, which the server ignores
// once anything else took the focus later, and a window manager judges by it.
void activateOnX11(QWindow *window, const QByteArray &startupId)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *c = x11->connection();
    const auto win = xcb_window_t(window->winId());
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The launch's own time, from its startup id ("…_TIME<server time>"), when it has one.
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("_TIME(\\d+)$")).match(QString::fromLatin1(startupId));
    if (m.hasMatch())
        time = xcb_timestamp_t(m.captured(1).toULongLong());
    if (hasWindowManager(c, screen->root)) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = win;
        ev.type = atom(c, "_NET_ACTIVE_WINDOW");
        ev.data.data32[0] = 1; // from an application
        ev.data.data32[1] = time;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&ev));
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, win, time);
    }
    xcb_flush(c);
}

} // namespace

namespace WindowActivation {

void bringToFront(QWindow *window, const QByteArray &startupId)
{
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        activateOnX11(window, startupId);
}

} // namespace WindowActivation
