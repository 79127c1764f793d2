#include "foreground.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atomOf(xcb_connection_t *connection, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

// Whether a window manager runs that takes activation requests (_NET_ACTIVE_WINDOW).
bool managerActivates(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t activeWindow)
{
    const xcb_atom_t supported = atomOf(connection, "_NET_SUPPORTED");
    if (supported == XCB_NONE || activeWindow == XCB_NONE)
        return false;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == activeWindow)
            return true;
    }
    return false;
}

bool isViewable(xcb_connection_t *connection, xcb_window_t window)
{
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr),
        &std::free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

} // namespace

bool setForegroundWindow(QWindow *window)
{
    // The toolkit's own request carries the time of the last event that it received; the
    // X server ignores a focus change older than the latest one, so after another program
    // took the focus the toolkit's request alone comes to nothing.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // The toolkit's map and raise requests must reach the server before ours.
    QGuiApplication::sync();

    const QByteArray display = qgetenv("DISPLAY");
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const auto target = xcb_window_t(window->winId());

    bool asked = false;
    const xcb_atom_t activeWindow = atomOf(connection, "_NET_ACTIVE_WINDOW");
    if (managerActivates(connection, root, activeWindow)) {
        // Source 2: a request on the user's behalf, which managers do not hold back.
        xcb_client_message_event_t message;
        std::memset(&message, 0, sizeof message);
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = target;
        message.type = activeWindow;
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        std::free(xcb_request_check(
            connection, xcb_send_event_checked(connection, 0, root,
                                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT
                                                   | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                               reinterpret_cast<const char *>(&message))));
        asked = true;
    } else if (isViewable(connection, target)) {
        // No manager: the focus goes to the window directly, at the server's current time.
        std::free(xcb_request_check(
            connection, xcb_set_input_focus_checked(connection, XCB_INPUT_FOCUS_PARENT, target, XCB_CURRENT_TIME)));
        asked = true;
    }
    // The checked requests above have waited for the server: a request still queued when
    // the connection closes may be dropped with it.
    xcb_disconnect(connection);
    return asked;
}

} // namespace platform
