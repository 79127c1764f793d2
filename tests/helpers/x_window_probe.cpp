// Looks at a real X server from outside the installer. DISPLAY names the server.
//
//   x_window_probe grab <width> <height> <timeout-ms> [grab.png]
//       waits for a mapped top-level window of that size, grabs the screen there and
//       counts the colours: prints "mapped <x> <y> <width> <height>" and "colours <n>"
//   x_window_probe drop-focus
//       takes the keyboard focus away from every window: prints "focus none"
//   x_window_probe wait-focus <width> <height> <timeout-ms>
//       waits until that window holds the keyboard focus: prints "focused"
//   x_window_probe window-manager <width> <height> <timeout-ms>
//       plays a window manager that takes activation requests (_NET_ACTIVE_WINDOW): prints
//       "ready", then "activate <source>" for the first request for that window that comes
//       on a user's behalf (source 2)
//   x_window_probe click <title> <x> <y> <timeout-ms>
//       waits for the painted top-level window with that title (UTF-8) and clicks the left
//       button at (x, y) inside it through XTEST, as a user's mouse would: prints "clicked
//       <root x> <root y>", then "changed" once the pixels around the point differ from
//       before the click (or "unchanged" when they still do not after the timeout)
//   x_window_probe stack <title> <x> <y>
//       the viewable top-level windows that hold the point (x, y) of the window with that
//       title (UTF-8), from the top down: prints their sizes on one line ("400x248 700x450"),
//       the one that holds the keyboard focus marked with a "*" ("400x248*")
//   x_window_probe depths <title> <x> <y>
//       the same windows as "stack", with the depth of each in bits ("24 32 24")
//   x_window_probe expose <title> <x> <y>
//       asks each window of that stack below the top one to paint itself anew (an Expose
//       event over all of it), as a window that needs repainting would be: prints
//       "exposed <n>" with the number of windows asked
//   x_window_probe screen <title> <x> <y> <width> <height> <file.png>
//       saves what the screen shows in the rectangle at (x, y) of the window with that title,
//       once it has stopped changing: prints "saved"
//   x_window_probe compositor
//       plays a compositing manager that paints nothing: owns the "_NET_WM_CM_S<screen>"
//       selection of the display's screen and prints "owned", until its standard input ends
//   x_window_probe escape <width> <height> <timeout-ms>
//       presses and releases Escape through XTEST, wherever the keyboard focus is, as a
//       user's keyboard would, then waits until no window of that size is mapped: prints
//       "gone" (or "unchanged" when one still is after the timeout)
//
// Exits 0 on success, 1 (with "no window", "not focused", "no request", "no display",
// "no xtest", "no key", "unchanged" or "not owned") otherwise.
#include <QByteArray>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPair>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QThread>
#include <QVector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The geometry of a window that is shown (viewable), none for one that is not.
Reply<xcb_get_geometry_reply_t> shownGeometry(xcb_connection_t *connection, xcb_window_t window)
{
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr),
        &std::free);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        geometry.reset();
    return geometry;
}

struct Found
{
    xcb_window_t window = XCB_NONE;
    int x = 0;
    int y = 0;
};

// The first viewable child of the root window that the test accepts, with its position on
// the root window.
template <typename Accept>
Found findWindow(xcb_connection_t *connection, xcb_window_t root, Accept accept)
{
    Found found;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    if (!tree)
        return found;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count && found.window == XCB_NONE; ++i) {
        const Reply<xcb_get_geometry_reply_t> geometry = shownGeometry(connection, children[i]);
        if (!geometry)
            continue;
        if (!accept(children[i], *geometry))
            continue;
        Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(connection,
                                            xcb_translate_coordinates(connection, children[i], root, 0, 0),
                                            nullptr),
            &std::free);
        if (!origin)
            continue;
        found.window = children[i];
        found.x = origin->dst_x;
        found.y = origin->dst_y;
    }
    return found;
}

xcb_atom_t atomOf(xcb_connection_t *connection, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

// A property of a window as raw bytes (empty when it is missing).
QByteArray propertyOf(xcb_connection_t *connection, xcb_window_t window, const char *name)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, atomOf(connection, name),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                               nullptr),
        &std::free);
    if (!reply)
        return QByteArray();
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// A viewable child of the root window with exactly this size.
Found findWindowSized(xcb_connection_t *connection, xcb_window_t root, int width, int height)
{
    return findWindow(connection, root, [&](xcb_window_t, const xcb_get_geometry_reply_t &geometry) {
        return geometry.width == width && geometry.height == height;
    });
}

// A viewable child of the root window with this title (_NET_WM_NAME).
Found findWindowTitled(xcb_connection_t *connection, xcb_window_t root, const QByteArray &title)
{
    return findWindow(connection, root, [&](xcb_window_t window, const xcb_get_geometry_reply_t &) {
        return propertyOf(connection, window, "_NET_WM_NAME") == title;
    });
}

xcb_window_t focusedWindow(xcb_connection_t *connection)
{
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    return focus ? focus->focus : xcb_window_t(XCB_NONE);
}

// Polls until the condition holds or the time is up.
template <typename Condition>
bool waitFor(int timeoutMs, Condition condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The colours of a grab once painting has settled (they stop changing between grabs).
int settledColours(const Found &found, int width, int height, QImage *grab)
{
    int colours = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        *grab = QGuiApplication::primaryScreen()->grabWindow(0, found.x, found.y, width, height).toImage();
        QSet<QRgb> seen;
        for (int y = 0; y < grab->height(); ++y) {
            for (int x = 0; x < grab->width(); ++x)
                seen.insert(grab->pixel(x, y));
        }
        if (seen.size() == colours && colours > 1)
            break;
        colours = seen.size();
        QThread::msleep(100);
    }
    return colours;
}

// Announces activation requests on the root window and waits for one for the window.
bool playWindowManager(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window, int timeoutMs)
{
    const xcb_atom_t supported = atomOf(connection, "_NET_SUPPORTED");
    const xcb_atom_t activeWindow = atomOf(connection, "_NET_ACTIVE_WINDOW");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, supported, XCB_ATOM_ATOM, 32, 1, &activeWindow);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    Reply<xcb_generic_error_t> refused(
        xcb_request_check(connection, xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask)),
        &std::free);
    if (refused)
        return false;
    std::puts("ready");
    std::fflush(stdout);

    bool requested = false;
    waitFor(timeoutMs, [&] {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
                if (message->type == activeWindow && message->window == window && message->data.data32[0] == 2)
                    requested = true;
            }
            std::free(event);
        }
        return requested;
    });
    xcb_delete_property(connection, root, supported);
    xcb_flush(connection);
    return requested;
}

// The pixels of the square of side 2 * half around (x, y).
QImage around(int x, int y, int half)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, x - half, y - half, 2 * half, 2 * half).toImage();
}

// Presses and releases the left button at a point of the screen; the pointer rests there
// a moment first, as a hand's would.
void fakeClick(xcb_connection_t *connection, xcb_window_t root, int x, int y)
{
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(x), int16_t(y), 0);
    xcb_flush(connection);
    QThread::msleep(200);
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection);
    QThread::msleep(80);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection);
}

int click(xcb_connection_t *connection, xcb_window_t root, char *argv[], int argc)
{
    const QByteArray title(argv[2]);
    const int x = std::atoi(argv[3]);
    const int y = std::atoi(argv[4]);
    const int timeoutMs = std::atoi(argv[5]);
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (!xtest || !xtest->present) {
        std::puts("no xtest");
        return 1;
    }
    Found found;
    if (!waitFor(timeoutMs, [&] {
            found = findWindowTitled(connection, root, title);
            return found.window != XCB_NONE;
        })) {
        std::puts("no window");
        return 1;
    }

    // A window still being painted would hide whether the click changed anything.
    QGuiApplication app(argc, argv);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, found.window), nullptr), &std::free);
    QImage settled;
    if (geometry)
        settledColours(found, geometry->width, geometry->height, &settled);
    const int rootX = found.x + x;
    const int rootY = found.y + y;
    const QImage before = around(rootX, rootY, 16);
    fakeClick(connection, root, rootX, rootY);
    std::printf("clicked %d %d\n", rootX, rootY);
    const bool changed = waitFor(timeoutMs, [&] { return around(rootX, rootY, 16) != before; });
    std::puts(changed ? "changed" : "unchanged");
    return changed ? 0 : 1;
}

// The viewable top-level windows that hold the point (x, y) of the window with that title,
// from the top down, with their geometry; false when there is no such window.
bool windowsAt(xcb_connection_t *connection, xcb_window_t root, char *argv[],
               QVector<QPair<xcb_window_t, xcb_get_geometry_reply_t>> *stack)
{
    const Found found = findWindowTitled(connection, root, QByteArray(argv[2]));
    if (found.window == XCB_NONE)
        return false;
    const int x = found.x + std::atoi(argv[3]);
    const int y = found.y + std::atoi(argv[4]);
    Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    if (!tree)
        return false;
    // The server lists the children of a window from the bottom of its stack up.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        const Reply<xcb_get_geometry_reply_t> geometry = shownGeometry(connection, children[i]);
        if (!geometry)
            continue;
        if (x < geometry->x || y < geometry->y || x >= geometry->x + geometry->width
            || y >= geometry->y + geometry->height)
            continue;
        stack->append(qMakePair(children[i], *geometry));
    }
    return true;
}

int exposeBelowTop(xcb_connection_t *connection, xcb_window_t root, char *argv[])
{
    QVector<QPair<xcb_window_t, xcb_get_geometry_reply_t>> stack;
    if (!windowsAt(connection, root, argv, &stack)) {
        std::puts("no window");
        return 1;
    }
    for (int i = 1; i < stack.size(); ++i) {
        xcb_expose_event_t expose;
        std::memset(&expose, 0, sizeof expose);
        expose.response_type = XCB_EXPOSE;
        expose.window = stack[i].first;
        expose.width = stack[i].second.width;
        expose.height = stack[i].second.height;
        xcb_send_event(connection, 0, stack[i].first, XCB_EVENT_MASK_EXPOSURE,
                       reinterpret_cast<const char *>(&expose));
    }
    xcb_flush(connection);
    std::printf("exposed %d\n", stack.isEmpty() ? 0 : int(stack.size()) - 1);
    return 0;
}

// With depths, each window's depth in bits in place of its size and focus mark.
int stackAt(xcb_connection_t *connection, xcb_window_t root, char *argv[], bool depths)
{
    QVector<QPair<xcb_window_t, xcb_get_geometry_reply_t>> stack;
    if (!windowsAt(connection, root, argv, &stack)) {
        std::puts("no window");
        return 1;
    }
    const xcb_window_t focus = focusedWindow(connection);
    QByteArray line;
    for (const auto &shown : qAsConst(stack)) {
        if (!line.isEmpty())
            line += ' ';
        if (depths) {
            line += QByteArray::number(shown.second.depth);
            continue;
        }
        line += QByteArray::number(shown.second.width) + 'x' + QByteArray::number(shown.second.height);
        if (shown.first == focus)
            line += '*';
    }
    std::puts(line.constData());
    return 0;
}

int saveScreen(xcb_connection_t *connection, xcb_window_t root, char *argv[], int argc)
{
    const Found found = findWindowTitled(connection, root, QByteArray(argv[2]));
    if (found.window == XCB_NONE) {
        std::puts("no window");
        return 1;
    }
    const int x = found.x + std::atoi(argv[3]);
    const int y = found.y + std::atoi(argv[4]);
    const int width = std::atoi(argv[5]);
    const int height = std::atoi(argv[6]);
    QGuiApplication app(argc, argv);
    auto grab = [&] {
        return QGuiApplication::primaryScreen()->grabWindow(0, x, y, width, height).toImage();
    };
    QImage image = grab();
    for (int attempt = 0; attempt < 20; ++attempt) {
        QThread::msleep(150);
        const QImage again = grab();
        if (again == image)
            break;
        image = again;
    }
    const bool saved = image.save(QString::fromLocal8Bit(argv[7]));
    std::puts(saved ? "saved" : "not saved");
    return saved ? 0 : 1;
}

// Owns the compositing manager's selection until standard input ends.
int playCompositor(xcb_connection_t *connection, xcb_window_t root, int screenNumber)
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    const xcb_atom_t selection = atomOf(connection, name.constData());
    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);
    Reply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                          nullptr),
            &std::free);
    if (!reply || reply->owner != owner) {
        std::puts("not owned");
        return 1;
    }
    std::puts("owned");
    std::fflush(stdout);
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) { }
    return 0;
}

// The key code that the server's keyboard map gives the keysym, 0 when none does.
xcb_keycode_t keyCodeOf(xcb_connection_t *connection, xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(connection,
                                       xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)),
                                       nullptr),
        &std::free);
    if (!mapping || mapping->keysyms_per_keycode == 0)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    for (int i = 0; i < length; ++i) {
        if (keysyms[i] == keysym)
            return xcb_keycode_t(setup->min_keycode + i / mapping->keysyms_per_keycode);
    }
    return 0;
}

int pressEscape(xcb_connection_t *connection, xcb_window_t root, int width, int height, int timeoutMs)
{
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (!xtest || !xtest->present) {
        std::puts("no xtest");
        return 1;
    }
    const xcb_keycode_t escape = keyCodeOf(connection, 0xff1b);
    if (escape == 0) {
        std::puts("no key");
        return 1;
    }
    xcb_test_fake_input(connection, XCB_KEY_PRESS, escape, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection);
    QThread::msleep(80);
    xcb_test_fake_input(connection, XCB_KEY_RELEASE, escape, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection);
    const bool gone = waitFor(timeoutMs, [&] { return findWindowSized(connection, root, width, height).window == XCB_NONE; });
    std::puts(gone ? "gone" : "unchanged");
    return gone ? 0 : 1;
}

int usage()
{
    std::fputs("usage: see the head of x_window_probe.cpp\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return usage();
    const char *command = argv[1];
    const bool grab = std::strcmp(command, "grab") == 0;
    const bool waitFocus = std::strcmp(command, "wait-focus") == 0;
    const bool manager = std::strcmp(command, "window-manager") == 0;
    const bool escape = std::strcmp(command, "escape") == 0;
    if ((grab || waitFocus || manager || escape) && argc < 5)
        return usage();

    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::puts("no display");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    if (std::strcmp(command, "drop-focus") == 0) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
        const bool dropped = focusedWindow(connection) == XCB_NONE;
        xcb_disconnect(connection);
        std::puts(dropped ? "focus none" : "focus kept");
        return dropped ? 0 : 1;
    }
    if (std::strcmp(command, "stack") == 0 || std::strcmp(command, "depths") == 0) {
        const int result = argc < 5 ? usage() : stackAt(connection, root, argv, command[0] == 'd');
        xcb_disconnect(connection);
        return result;
    }
    if (std::strcmp(command, "expose") == 0) {
        const int result = argc < 5 ? usage() : exposeBelowTop(connection, root, argv);
        xcb_disconnect(connection);
        return result;
    }
    if (std::strcmp(command, "screen") == 0) {
        const int result = argc < 8 ? usage() : saveScreen(connection, root, argv, argc);
        xcb_disconnect(connection);
        return result;
    }
    if (std::strcmp(command, "compositor") == 0) {
        const int result = playCompositor(connection, root, screenNumber);
        xcb_disconnect(connection);
        return result;
    }
    if (std::strcmp(command, "click") == 0) {
        const int result = argc < 6 ? usage() : click(connection, root, argv, argc);
        xcb_disconnect(connection);
        return result;
    }
    if (!grab && !waitFocus && !manager && !escape)
        return usage();

    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int timeoutMs = std::atoi(argv[4]);
    if (escape) {
        const int result = pressEscape(connection, root, width, height, timeoutMs);
        xcb_disconnect(connection);
        return result;
    }
    Found found;
    const bool mapped = waitFor(timeoutMs, [&] {
        found = findWindowSized(connection, root, width, height);
        return found.window != XCB_NONE;
    });
    if (!mapped) {
        xcb_disconnect(connection);
        std::puts("no window");
        return 1;
    }
    if (manager) {
        const bool requested = playWindowManager(connection, root, found.window, timeoutMs);
        xcb_disconnect(connection);
        std::puts(requested ? "activate 2" : "no request");
        return requested ? 0 : 1;
    }
    if (waitFocus) {
        const bool focused = waitFor(timeoutMs, [&] { return focusedWindow(connection) == found.window; });
        xcb_disconnect(connection);
        std::puts(focused ? "focused" : "not focused");
        return focused ? 0 : 1;
    }
    xcb_disconnect(connection);
    std::printf("mapped %d %d %d %d\n", found.x, found.y, width, height);

    QGuiApplication app(argc, argv);
    QImage image;
    const int colours = settledColours(found, width, height, &image);
    if (argc > 5)
        image.save(QString::fromLocal8Bit(argv[5]));
    std::printf("colours %d\n", colours);
    return 0;
}
