// Looks at a real X server from outside the installer. DISPLAY names the server.
//
//   x_window_probe grab <width> <height> <timeout-ms> [grab.ppm]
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
//   x_window_probe screen <title> <x> <y> <width> <height> <file.ppm>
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
// Images are saved as binary PPM (P6), which QImage reads without any plugin; parts of a
// rectangle off the screen come out black. Grabs read the root window in the ZPixmap layout
// of a TrueColor visual of 24 or 32 bits a pixel with 8 bits a colour, the layout an Xvfb
// screen of depth 24 has; the probe links no toolkit, since the tests start it many times.
//
// Exits 0 on success, 1 (with "no window", "not focused", "no request", "no display",
// "no xtest", "no key", "no image", "unchanged" or "not owned") otherwise.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
std::string propertyOf(xcb_connection_t *connection, xcb_window_t window, const char *name)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, atomOf(connection, name),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                               nullptr),
        &std::free);
    if (!reply)
        return std::string();
    return std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                       std::size_t(xcb_get_property_value_length(reply.get())));
}

// A viewable child of the root window with exactly this size.
Found findWindowSized(xcb_connection_t *connection, xcb_window_t root, int width, int height)
{
    return findWindow(connection, root, [&](xcb_window_t, const xcb_get_geometry_reply_t &geometry) {
        return geometry.width == width && geometry.height == height;
    });
}

// A viewable child of the root window with this title (_NET_WM_NAME).
Found findWindowTitled(xcb_connection_t *connection, xcb_window_t root, const std::string &title)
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

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls until the condition holds or the time is up.
template <typename Condition>
bool waitFor(int timeoutMs, Condition condition)
{
    const auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs))
            return false;
        pause(50);
    }
    return true;
}

// What a grab of the screen shows: one 0xRRGGBB value a pixel, row by row. A failed grab is
// empty (0 x 0).
struct Image
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    bool operator==(const Image &other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
    bool operator!=(const Image &other) const { return !(*this == other); }
};

// Reads rectangles of the root window. Only the layouts it knows are read: a TrueColor visual
// with 8 bits a colour, 24 or 32 bits a pixel, either byte order.
class ScreenGrabber
{
public:
    ScreenGrabber(xcb_connection_t *connection, const xcb_screen_t &screen)
        : m_connection(connection)
        , m_root(screen.root)
        , m_screenWidth(screen.width_in_pixels)
        , m_screenHeight(screen.height_in_pixels)
        , m_depth(screen.root_depth)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        m_mostSignificantFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        for (xcb_format_iterator_t format = xcb_setup_pixmap_formats_iterator(setup); format.rem;
             xcb_format_next(&format)) {
            if (format.data->depth == m_depth) {
                m_bitsPerPixel = format.data->bits_per_pixel;
                m_scanlinePad = format.data->scanline_pad;
            }
        }
        const xcb_visualtype_t *visual = nullptr;
        for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(&screen); depth.rem && !visual;
             xcb_depth_next(&depth)) {
            for (xcb_visualtype_iterator_t type = xcb_depth_visuals_iterator(depth.data); type.rem;
                 xcb_visualtype_next(&type)) {
                if (type.data->visual_id == screen.root_visual) {
                    visual = type.data;
                    break;
                }
            }
        }
        m_usable = visual && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR
                && (m_bitsPerPixel == 24 || m_bitsPerPixel == 32) && m_scanlinePad % 8 == 0
                && channel(visual->red_mask, &m_redShift) && channel(visual->green_mask, &m_greenShift)
                && channel(visual->blue_mask, &m_blueShift);
    }

    bool usable() const { return m_usable; }

    // The rectangle of the screen at (x, y), as Qt's grab of the root window gives it: of the
    // size asked even where it reaches off the screen, whose parts there are black; a zero
    // size grabs nothing and a negative one reaches to the screen's far edge.
    Image grab(int x, int y, int width, int height) const
    {
        if (width < 0)
            width = m_screenWidth - x;
        if (height < 0)
            height = m_screenHeight - y;
        if (width <= 0 || height <= 0)
            return Image();
        Image image;
        image.width = width;
        image.height = height;
        image.pixels.assign(std::size_t(width) * std::size_t(height), 0);
        // The server reads a window only inside its edges.
        const int left = std::max(x, 0);
        const int top = std::max(y, 0);
        const int right = std::min(x + width, m_screenWidth);
        const int bottom = std::min(y + height, m_screenHeight);
        if (left >= right || top >= bottom)
            return image;
        const Reply<xcb_get_image_reply_t> reply(
                xcb_get_image_reply(m_connection,
                                    xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                                                  int16_t(left), int16_t(top), uint16_t(right - left),
                                                  uint16_t(bottom - top), ~uint32_t(0)),
                                    nullptr),
                &std::free);
        const int bytesPerPixel = m_bitsPerPixel / 8;
        const int pad = m_scanlinePad / 8;
        const int bytesPerLine = ((right - left) * bytesPerPixel + pad - 1) / pad * pad;
        if (!reply || reply->depth != m_depth
            || xcb_get_image_data_length(reply.get()) < bytesPerLine * (bottom - top))
            return Image();
        const uint8_t *data = xcb_get_image_data(reply.get());
        for (int row = top; row < bottom; ++row) {
            const uint8_t *source = data + std::size_t(row - top) * std::size_t(bytesPerLine);
            uint32_t *target = image.pixels.data() + std::size_t(row - y) * std::size_t(width) + (left - x);
            for (int column = left; column < right; ++column, source += bytesPerPixel)
                *target++ = rgb(value(source));
        }
        return image;
    }

private:
    // The shift of a colour's mask, which must be 8 bits side by side.
    static bool channel(uint32_t mask, int *shift)
    {
        for (*shift = 0; *shift < 32 && !(mask >> *shift & 1); ++*shift) { }
        return *shift <= 24 && mask >> *shift == 0xff;
    }

    uint32_t value(const uint8_t *pixel) const
    {
        uint32_t result = 0;
        const int bytes = m_bitsPerPixel / 8;
        for (int i = 0; i < bytes; ++i)
            result |= uint32_t(pixel[m_mostSignificantFirst ? bytes - 1 - i : i]) << (8 * i);
        return result;
    }

    uint32_t rgb(uint32_t pixel) const
    {
        return (pixel >> m_redShift & 0xff) << 16 | (pixel >> m_greenShift & 0xff) << 8
                | (pixel >> m_blueShift & 0xff);
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    int m_screenWidth;
    int m_screenHeight;
    uint8_t m_depth;
    bool m_mostSignificantFirst = false;
    int m_bitsPerPixel = 0;
    int m_scanlinePad = 0;
    int m_redShift = 0;
    int m_greenShift = 0;
    int m_blueShift = 0;
    bool m_usable = false;
};

// Writes a binary PPM, which QImage reads without any plugin; an empty image is not saved.
bool savePpm(const Image &image, const char *path)
{
    if (image.pixels.empty())
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
    std::string line(std::size_t(image.width) * 3, '\0');
    for (int y = 0; y < image.height; ++y) {
        const uint32_t *pixel = image.pixels.data() + std::size_t(y) * std::size_t(image.width);
        for (std::size_t x = 0; x < std::size_t(image.width); ++x) {
            line[3 * x] = char(pixel[x] >> 16 & 0xff);
            line[3 * x + 1] = char(pixel[x] >> 8 & 0xff);
            line[3 * x + 2] = char(pixel[x] & 0xff);
        }
        out.write(line.data(), std::streamsize(line.size()));
    }
    out.close();
    return !out.fail();
}

// The colours of a grab once painting has settled (they stop changing between grabs).
// The number of distinct colours of an image: a bit for each 24-bit colour, which takes a
// whole grab in about a millisecond (a hash set of them took far longer, at every settling).
int distinctColours(const Image &image)
{
    static std::vector<uint64_t> seen(std::size_t(1) << 18);
    std::fill(seen.begin(), seen.end(), 0);
    int count = 0;
    for (const uint32_t pixel : image.pixels) {
        uint64_t &word = seen[(pixel & 0xffffff) >> 6];
        const uint64_t bit = uint64_t(1) << (pixel & 63);
        count += (word & bit) == 0;
        word |= bit;
    }
    return count;
}

int settledColours(const ScreenGrabber &screen, const Found &found, int width, int height, Image *grab)
{
    int colours = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        *grab = screen.grab(found.x, found.y, width, height);
        const int seen = distinctColours(*grab);
        if (seen == colours && colours > 1)
            break;
        colours = seen;
        pause(100);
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
Image around(const ScreenGrabber &screen, int x, int y, int half)
{
    return screen.grab(x - half, y - half, 2 * half, 2 * half);
}

// Presses and releases the left button at a point of the screen; the pointer rests there
// a moment first, as a hand's would.
void fakeClick(xcb_connection_t *connection, xcb_window_t root, int x, int y)
{
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(x), int16_t(y), 0);
    xcb_flush(connection);
    pause(200);
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection);
    pause(80);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection);
}

int click(xcb_connection_t *connection, const xcb_screen_t &screen, char *argv[])
{
    const xcb_window_t root = screen.root;
    const std::string title(argv[2]);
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
    const ScreenGrabber grabber(connection, screen);
    if (!grabber.usable()) {
        std::puts("no image");
        return 1;
    }
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, found.window), nullptr), &std::free);
    Image settled;
    if (geometry)
        settledColours(grabber, found, geometry->width, geometry->height, &settled);
    const int rootX = found.x + x;
    const int rootY = found.y + y;
    const Image before = around(grabber, rootX, rootY, 16);
    fakeClick(connection, root, rootX, rootY);
    std::printf("clicked %d %d\n", rootX, rootY);
    const bool changed = waitFor(timeoutMs, [&] { return around(grabber, rootX, rootY, 16) != before; });
    std::puts(changed ? "changed" : "unchanged");
    return changed ? 0 : 1;
}

// The viewable top-level windows that hold the point (x, y) of the window with that title,
// from the top down, with their geometry; false when there is no such window.
using Stack = std::vector<std::pair<xcb_window_t, xcb_get_geometry_reply_t>>;
bool windowsAt(xcb_connection_t *connection, xcb_window_t root, char *argv[], Stack *stack)
{
    const Found found = findWindowTitled(connection, root, std::string(argv[2]));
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
        stack->emplace_back(children[i], *geometry);
    }
    return true;
}

int exposeBelowTop(xcb_connection_t *connection, xcb_window_t root, char *argv[])
{
    Stack stack;
    if (!windowsAt(connection, root, argv, &stack)) {
        std::puts("no window");
        return 1;
    }
    for (std::size_t i = 1; i < stack.size(); ++i) {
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
    std::printf("exposed %d\n", stack.empty() ? 0 : int(stack.size()) - 1);
    return 0;
}

// With depths, each window's depth in bits in place of its size and focus mark.
int stackAt(xcb_connection_t *connection, xcb_window_t root, char *argv[], bool depths)
{
    Stack stack;
    if (!windowsAt(connection, root, argv, &stack)) {
        std::puts("no window");
        return 1;
    }
    const xcb_window_t focus = focusedWindow(connection);
    std::string line;
    for (const auto &shown : stack) {
        if (!line.empty())
            line += ' ';
        if (depths) {
            line += std::to_string(shown.second.depth);
            continue;
        }
        line += std::to_string(shown.second.width) + 'x' + std::to_string(shown.second.height);
        if (shown.first == focus)
            line += '*';
    }
    std::puts(line.c_str());
    return 0;
}

int saveScreen(xcb_connection_t *connection, const xcb_screen_t &screen, char *argv[])
{
    const Found found = findWindowTitled(connection, screen.root, std::string(argv[2]));
    if (found.window == XCB_NONE) {
        std::puts("no window");
        return 1;
    }
    const int x = found.x + std::atoi(argv[3]);
    const int y = found.y + std::atoi(argv[4]);
    const int width = std::atoi(argv[5]);
    const int height = std::atoi(argv[6]);
    const ScreenGrabber grabber(connection, screen);
    if (!grabber.usable()) {
        std::puts("no image");
        return 1;
    }
    Image image = grabber.grab(x, y, width, height);
    for (int attempt = 0; attempt < 20; ++attempt) {
        pause(150);
        Image again = grabber.grab(x, y, width, height);
        if (again == image)
            break;
        image = std::move(again);
    }
    const bool saved = savePpm(image, argv[7]);
    std::puts(saved ? "saved" : "not saved");
    return saved ? 0 : 1;
}

// Owns the compositing manager's selection until standard input ends.
int playCompositor(xcb_connection_t *connection, xcb_window_t root, int screenNumber)
{
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
    const xcb_atom_t selection = atomOf(connection, name.c_str());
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
    pause(80);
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

// Runs the command on the open connection; its exit code.
int runCommand(xcb_connection_t *connection, const xcb_screen_t &screen, int screenNumber, int argc,
               char *argv[])
{
    const char *command = argv[1];
    const xcb_window_t root = screen.root;
    const auto is = [command](const char *name) { return std::strcmp(command, name) == 0; };
    if (is("drop-focus")) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
        const bool dropped = focusedWindow(connection) == XCB_NONE;
        std::puts(dropped ? "focus none" : "focus kept");
        return dropped ? 0 : 1;
    }
    if (is("stack") || is("depths"))
        return argc < 5 ? usage() : stackAt(connection, root, argv, is("depths"));
    if (is("expose"))
        return argc < 5 ? usage() : exposeBelowTop(connection, root, argv);
    if (is("screen"))
        return argc < 8 ? usage() : saveScreen(connection, screen, argv);
    if (is("compositor"))
        return playCompositor(connection, root, screenNumber);
    if (is("click"))
        return argc < 6 ? usage() : click(connection, screen, argv);

    // The commands that wait for a window of a size.
    if ((!is("grab") && !is("wait-focus") && !is("window-manager") && !is("escape")) || argc < 5)
        return usage();
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int timeoutMs = std::atoi(argv[4]);
    if (is("escape"))
        return pressEscape(connection, root, width, height, timeoutMs);
    Found found;
    const bool mapped = waitFor(timeoutMs, [&] {
        found = findWindowSized(connection, root, width, height);
        return found.window != XCB_NONE;
    });
    if (!mapped) {
        std::puts("no window");
        return 1;
    }
    if (is("window-manager")) {
        const bool requested = playWindowManager(connection, root, found.window, timeoutMs);
        std::puts(requested ? "activate 2" : "no request");
        return requested ? 0 : 1;
    }
    if (is("wait-focus")) {
        const bool focused = waitFor(timeoutMs, [&] { return focusedWindow(connection) == found.window; });
        std::puts(focused ? "focused" : "not focused");
        return focused ? 0 : 1;
    }
    std::printf("mapped %d %d %d %d\n", found.x, found.y, width, height);
    const ScreenGrabber grabber(connection, screen);
    if (!grabber.usable()) {
        std::puts("no image");
        return 1;
    }
    Image image;
    const int colours = settledColours(grabber, found, width, height, &image);
    if (argc > 5)
        savePpm(image, argv[5]);
    std::printf("colours %d\n", colours);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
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
    const int result = runCommand(connection, *screens.data, screenNumber, argc, argv);
    xcb_disconnect(connection);
    return result;
}
