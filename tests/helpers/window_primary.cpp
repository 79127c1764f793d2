// The first instance of the installer as its start-up makes it, for the hand-off tests: the
// guard under the installer's own id and the interactive start-up with its window bound.
// Once the window is shown it is minimised; after each message that reaches the guard the
// window's state is reported on stdout, one line:
//
//   primary | secondary                     at start
//   minimised <0|1>                         once the window has been minimised
//   window visible=<0|1> minimised=<0|1> active=<0|1>   after a message
#include "installerinfo.h"
#include "interactivestartup.h"
#include "soloapplication.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray flag(bool on)
{
    return on ? "1" : "0";
}

// The activation reaches the window through the window system's queue: give it up to
// three seconds to arrive, then tell what there is.
void reportWhenSettled(QWidget *window)
{
    auto *timer = new QTimer(window);
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, window, [window, timer, clock] {
        const bool minimised = window->windowState() & Qt::WindowMinimized;
        if ((window->isActiveWindow() && !minimised) || clock->elapsed() > 3000) {
            say("window visible=" + flag(window->isVisible()) + " minimised=" + flag(minimised)
                + " active=" + flag(window->isActiveWindow()));
            timer->deleteLater();
            delete clock;
        }
    });
    timer->start(20);
}

} // namespace

int main(int argc, char *argv[])
{
    InstallerInfo *context = InstallerInfo::instance();
    SoloApplication app(context->getAppGuid(), argc, argv);
    if (app.otherInstanceRunning()) {
        say("secondary");
        return 0;
    }
    say("primary");
    return runInteractiveStartUp([&app](QWidget *window) {
        app.bindActivationWindow(window, true);
        QObject::connect(&app, &SoloApplication::messageReceived, window,
                         [window] { reportWhenSettled(window); });
        QTimer::singleShot(0, window, [window] {
            window->showMinimized();
            say("minimised " + flag(window->windowState() & Qt::WindowMinimized));
        });
    });
}
