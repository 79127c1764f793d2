// The first instance of the installer as its start-up makes it, for the hand-off tests: the
// guard under the installer's own id and the interactive start-up with its window bound.
// Once the window is shown it is minimised; with the argument "hide" a modal dialog runs
// over it instead and the window hides itself, as the finished window does under the exit
// question. After each message that reaches the guard the window's state is reported on
// stdout, one line:
//
//   primary | secondary                     at start
//   minimised <0|1>                         once the window has been minimised
//   hidden <0|1>                            once the window has hidden itself ("hide")
//   window visible=<0|1> minimised=<0|1> active=<0|1>   after a message
//   (with " dialog visible=<0|1> active=<0|1>" added with "hide")
#include "installerinfo.h"
#include "interactivestartup.h"
#include "soloapplication.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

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

// The activation reaches the window (or the dialog over it) through the window system's
// queue: give it up to three seconds to arrive, then tell what there is.
void reportWhenSettled(QWidget *window, QPointer<QDialog> dialog)
{
    auto *timer = new QTimer(window);
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, window, [window, dialog, timer, clock] {
        const bool minimised = window->windowState() & Qt::WindowMinimized;
        const bool settled = dialog ? dialog->isActiveWindow() : window->isActiveWindow() && !minimised;
        if (settled || clock->elapsed() > 3000) {
            QByteArray line = "window visible=" + flag(window->isVisible()) + " minimised=" + flag(minimised)
                    + " active=" + flag(window->isActiveWindow());
            if (dialog)
                line += " dialog visible=" + flag(dialog->isVisible())
                        + " active=" + flag(dialog->isActiveWindow());
            say(line);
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
    const bool hide = argc > 1 && std::strcmp(argv[1], "hide") == 0;
    QPointer<QDialog> dialog;
    return runInteractiveStartUp(
            [&app, &dialog, hide](QWidget *window) {
                app.bindActivationWindow(window, true);
                QObject::connect(&app, &SoloApplication::messageReceived, window,
                                 [window, &dialog] { reportWhenSettled(window, dialog); });
                QTimer::singleShot(0, window, [window, &dialog, hide] {
                    if (!hide) {
                        window->showMinimized();
                        say("minimised " + flag(window->windowState() & Qt::WindowMinimized));
                        return;
                    }
                    // Like the finished window, it hides itself inside the question's run.
                    dialog = new QDialog(window);
                    dialog->resize(400, 260);
                    QTimer::singleShot(0, window, [window, &dialog] {
                        window->hide();
                        say("hidden " + flag(!window->isVisible() && dialog && dialog->isVisible()));
                    });
                    dialog->exec();
                });
            },
            [] {});
}
