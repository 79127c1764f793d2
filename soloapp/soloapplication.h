#pragma once

#include <QApplication>
#include <QString>

class QWidget;
class SoloPeer;
class OpenDialogs;

// The installer's application object: knows whether another instance with the same id is
// running, sends it a text message, and brings the bound window to the front whenever a
// message arrives. The text of a message is not looked at.
class SoloApplication : public QApplication
{
    Q_OBJECT

public:
    SoloApplication(const QString &id, int &argc, char **argv);
    ~SoloApplication() override;

    // True when another instance holds the guard, and also when the guard could not be set
    // up (guardFailure() then says why). The first call in the primary makes it listen for
    // later starts.
    bool otherInstanceRunning();
    // Why the guard could not be set up; empty while it works.
    QString guardFailure() const;
    // With activateOnMessage true every message activates window; each such call adds one
    // more activation per message. False removes them; the window stays bound.
    void bindActivationWindow(QWidget *window, bool activateOnMessage);

Q_SIGNALS:
    void messageReceived(const QString &message);

public Q_SLOTS:
    // True when the running instance acknowledged the message; false in the primary.
    bool sendMessage(const QString &message, int timeout = 5000);
    // Brings the bound window to the front, and above it every dialog of this process that
    // is open, in the order they were opened; the dialog that blocks the others gets the
    // keyboard focus.
    void activateWindow();

private:
    SoloPeer *localPeer = nullptr;
    QWidget *targetWindow = nullptr;
    OpenDialogs *openDialogs = nullptr;
};
