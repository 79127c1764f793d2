#include "soloapplication.h"

#include "foreground.h"
#include "solopeer.h"

#include <QWidget>
#include <QWindow>

SoloApplication::SoloApplication(const QString &id, int &argc, char **argv)
    : QApplication(argc, argv)
{
    targetWindow = nullptr;
    localPeer = new SoloPeer(this, id);
    connect(localPeer, SIGNAL(messageReceived(const QString&)), this, SIGNAL(messageReceived(const QString&)));
}

SoloApplication::~SoloApplication() = default;

bool SoloApplication::otherInstanceRunning()
{
    return localPeer->claimServer();
}

QString SoloApplication::guardFailure() const
{
    return localPeer->guardFailure();
}

bool SoloApplication::sendMessage(const QString &message, int timeout)
{
    return localPeer->transmitMessage(message, timeout);
}

void SoloApplication::bindActivationWindow(QWidget *window, bool activateOnMessage)
{
    targetWindow = window;
    if (activateOnMessage)
        connect(localPeer, SIGNAL(messageReceived(const QString&)), this, SLOT(activateWindow()));
    else
        disconnect(localPeer, SIGNAL(messageReceived(const QString&)), this, SLOT(activateWindow()));
}

void SoloApplication::activateWindow()
{
    if (!targetWindow)
        return;
    targetWindow->setWindowState((targetWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    targetWindow->showNormal();
    targetWindow->raise();
    targetWindow->activateWindow();
    // The toolkit's activation alone is refused by the desktop once another program has
    // taken the focus after this one's last input.
    targetWindow->winId();
    platform::setForegroundWindow(targetWindow->windowHandle());
    // A dialog that is open blocks the window just raised: it has to come above it and take
    // the keyboard, or nothing is left that the user can answer. Without a window manager
    // nothing else keeps it on top.
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || dialog == targetWindow)
        return;
    dialog->raise();
    dialog->activateWindow();
    platform::setForegroundWindow(dialog->windowHandle());
}
