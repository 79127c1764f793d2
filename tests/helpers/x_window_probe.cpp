// Looks at a real X server from outside the installer: waits for a mapped top-level window
// of the given size, grabs the screen there and counts the colours of the grab.
//
//   x_window_probe <width> <height> <timeout-ms> [grab.png]
//
// Prints "mapped <x> <y> <width> <height>" and "colours <n>" and exits 0, or prints
// "no window" and exits 1. DISPLAY names the server.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QThread>
#include <QElapsedTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct Found
{
    bool ok = false;
    int x = 0;
    int y = 0;
};

// A viewable child of the root window with exactly this size.
Found findWindow(xcb_connection_t *connection, xcb_window_t root, int width, int height)
{
    Found found;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    if (!tree)
        return found;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count && !found.ok; ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr),
            &std::free);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr), &std::free);
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (geometry->width == width && geometry->height == height) {
            found.ok = true;
            found.x = geometry->x;
            found.y = geometry->y;
        }
    }
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fputs("usage: x_window_probe <width> <height> <timeout-ms> [grab.png]\n", stderr);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int timeoutMs = std::atoi(argv[3]);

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

    Found found;
    QElapsedTimer clock;
    clock.start();
    while (!(found = findWindow(connection, root, width, height)).ok && clock.elapsed() < timeoutMs)
        QThread::msleep(50);
    xcb_disconnect(connection);
    if (!found.ok) {
        std::puts("no window");
        return 1;
    }
    std::printf("mapped %d %d %d %d\n", found.x, found.y, width, height);

    QGuiApplication app(argc, argv);
    // Painting may lag the mapping a little; the grab counts once the colours stop growing.
    QImage grab;
    int colours = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        grab = QGuiApplication::primaryScreen()->grabWindow(0, found.x, found.y, width, height).toImage();
        QSet<QRgb> seen;
        for (int y = 0; y < grab.height(); ++y) {
            for (int x = 0; x < grab.width(); ++x)
                seen.insert(grab.pixel(x, y));
        }
        if (seen.size() == colours && colours > 1)
            break;
        colours = seen.size();
        QThread::msleep(100);
    }
    if (argc > 4)
        grab.save(QString::fromLocal8Bit(argv[4]));
    std::printf("colours %d\n", colours);
    return 0;
}
