#pragma once

#include "sololockfile.h"

#include <QObject>
#include <QString>

class QLocalServer;

// How instances with the same application id find and talk to each other. The primary
// is the process that holds the write lock on the lock file; it listens on a local socket
// and turns each message into messageReceived. Any other process is a client that sends
// one length-prefixed UTF-8 message and waits for "ack". Everything runs on the GUI
// thread and blocks it while it waits.
class SoloPeer : public QObject
{
    Q_OBJECT

public:
    SoloPeer(QObject *parent, const QString &id);
    ~SoloPeer() override;

    // False when this peer holds the lock (the primary, listening from its first
    // successful call on); true when another process holds it, and also when the guard
    // could not be set up (guardFailure() is then not empty).
    bool claimServer();
    // Why the guard could not be set up (its private folder, the lock file, the lock
    // itself); empty while it works. A guard that failed is never another instance.
    QString guardFailure() const { return setupFailure; }
    // Sends one message to the primary; true when it answered "ack".
    bool transmitMessage(const QString &message, int timeout);

    // What the primary grants a connected client: lengthWaitMs in all to send the length of
    // its message, then chunkWaitMs for each further part. Tests shorten them.
    void setReceiveWaits(int lengthWaitMs, int chunkWaitMs);
    int lengthWait() const { return lengthWaitMs; }
    int chunkWait() const { return chunkWaitMs; }

Q_SIGNALS:
    void messageReceived(const QString &message);

protected Q_SLOTS:
    void receiveConnection();

private:
    QString instanceId;
    QString serverName;
    // The socket's full path: serverName inside the user's private folder.
    QString socketPath;
    // The lock file beside the socket; the open lock file itself no longer knows its name.
    QString lockFilePath() const { return socketPath + QStringLiteral("-lockfile"); }
    QString setupFailure;
    QLocalServer *localServer = nullptr;
    SoloPrivate::SoloLockFile instanceLock;
    int lengthWaitMs;
    int chunkWaitMs;
};
