#pragma once

class QWindow;

namespace platform {

// Asks the desktop to give a shown top-level window of this process the keyboard focus, the
// way a user's choice would, even when another program has taken the focus since this
// process last heard from the desktop. Returns whether the request went out; on a desktop
// without such a request (or without a window system) it does nothing and returns false.
bool setForegroundWindow(QWindow *window);

} // namespace platform
