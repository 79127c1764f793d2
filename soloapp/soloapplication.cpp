#include "soloapplication.h"

#include "foreground.h"
#include "solopeer.h"

#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QWindow>

// The dialog windows of this process that are shown, in the order they were opened. The
// toolkit keeps no such order that can be asked for (only the top modal one), and without a
// window manager nothing else remembers which dialog lay above which.
class OpenDialogs : public QObject
{
public:
    explicit OpenDialogs(QObject *parent)
        : QObject(parent)
    {
    }

    QList<QWidget *> inOpeningOrder() const
    {
        QList<QWidget *> open;
        for (const QPointer<QWidget> &dialog : shown) {
            if (dialog && dialog->isVisible())
                open << dialog.data();
        }
        return open;
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Hide) || !object->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(object);
        if (!widget->isWindow() || (widget->windowType() != Qt::Dialog && widget->windowType() != Qt::Sheet))
            return false;
        shown.removeAll(QPointer<QWidget>());
        // A window shown again by the window system (restored from the task bar) keeps its
        // place; one minimised stays open.
        if (type == QEvent::Show) {
            if (!shown.contains(widget))
                shown << widget;
        } else if (!widget->isVisible()) {
            shown.removeAll(widget);
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> shown;
};

SoloApplication::SoloApplication(const QString &id, int &argc, char **argv)
    : QApplication(argc, argv)
{
    targetWindow = nullptr;
    localPeer = new SoloPeer(this, id);
    connect(localPeer, SIGNAL(messageReceived(const QString&)), this, SIGNAL(messageReceived(const QString&)));
    openDialogs = new OpenDialogs(this);
    installEventFilter(openDialogs);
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
    // A window that hid itself (the finished window, once it has started the product) stays
    // hidden: a second start brings back what is shown, never what was put away. A
    // minimised window still counts as shown and comes back.
    if (targetWindow->isVisible()) {
        targetWindow->setWindowState((targetWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        targetWindow->showNormal();
        targetWindow->raise();
        targetWindow->activateWindow();
        // The toolkit's activation alone is refused by the desktop once another program has
        // taken the focus after this one's last input.
        targetWindow->winId();
        platform::setForegroundWindow(targetWindow->windowHandle());
    }
    // Dialogs that are open block the window just raised: they have to come back above it,
    // each above the ones opened before it, or a dialog the user still has to answer lies
    // under the window it blocks. Without a window manager nothing else keeps them on top.
    // The one that blocks the others goes last and takes the keyboard.
    QWidget *modal = QApplication::activeModalWidget();
    if (modal == targetWindow)
        modal = nullptr;
    QList<QWidget *> dialogs = openDialogs->inOpeningOrder();
    dialogs.removeAll(targetWindow);
    if (modal) {
        dialogs.removeAll(modal);
        dialogs << modal;
    }
    for (QWidget *dialog : qAsConst(dialogs))
        dialog->raise();
    if (!modal)
        return;
    modal->activateWindow();
    platform::setForegroundWindow(modal->windowHandle());
}
