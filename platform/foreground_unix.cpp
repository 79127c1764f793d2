#include "foreground.h"

#include <QGuiApplication>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The connection is the toolkit's: an error that came with no reply would land in its event
// queue and show as its warning, so it is taken here and dropped.
template <typename T>
Reply<T> replyOf(T *reply, xcb_generic_error_t **error)
{
    std::free(*error);
    return Reply<T>(reply, &std::free);
}

xcb_atom_t atomOf(xcb_connection_t *connection, const char *name)
{
    xcb_generic_error_t *error = nullptr;
    const Reply<xcb_intern_atom_reply_t> reply = replyOf(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), &error),
        &error);
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

// Whether a window manager runs that takes activation requests (_NET_ACTIVE_WINDOW).
bool managerActivates(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t activeWindow)
{
    const xcb_atom_t supported = atomOf(connection, "_NET_SUPPORTED");
    if (supported == XCB_NONE || activeWindow == XCB_NONE)
        return false;
    xcb_generic_error_t *error = nullptr;
    const Reply<xcb_get_property_reply_t> reply = replyOf(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096),
                               &error),
        &error);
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
    xcb_generic_error_t *error = nullptr;
    const Reply<xcb_get_window_attributes_reply_t> attributes = replyOf(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), &error), &error);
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
    // The toolkit's own connection: the window lives on the server that the toolkit opened,
    // which "-display" may have named instead of DISPLAY. On that connection the requests
    // below also follow the toolkit's map and raise requests in order.
    xcb_connection_t *connection = QX11Info::connection();
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const auto target = xcb_window_t(window->winId());
    xcb_generic_error_t *error = nullptr;
    const Reply<xcb_query_tree_reply_t> tree =
        replyOf(xcb_query_tree_reply(connection, xcb_query_tree(connection, target), &error), &error);
    if (!tree)
        return false;
    const xcb_window_t root = tree->root;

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
    return asked;
}

} // namespace platform
