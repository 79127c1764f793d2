#pragma once

// Which presses start the window system's move of a frameless window. Neither the offscreen
// platform nor an X server without a window manager moves a window, so a recorder takes the
// place of the real move while it lives.

#include "cframelesswindow.h"

#include <QList>
#include <QWindow>

namespace systemmoves {

inline QList<QWindow *> &startedFor()
{
    static QList<QWindow *> windows;
    return windows;
}

inline bool record(QWindow *window)
{
    startedFor() << window;
    return true;
}

class Recorder
{
public:
    Recorder()
    {
        startedFor().clear();
        CFramelessWindow::setSystemMoveStarter(record);
    }
    ~Recorder() { CFramelessWindow::setSystemMoveStarter(nullptr); }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // The windows whose move a press started, in order.
    QList<QWindow *> started() const { return startedFor(); }
};

} // namespace systemmoves
