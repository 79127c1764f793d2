#include "solopeer.h"

#include "session.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>

namespace {

const char kAck[] = "ack";
constexpr int kAckSize = 3;

// A client that never sends its length is given this much time in all, not per wait.
constexpr int kDefaultLengthWaitMs = 30000;
constexpr int kDefaultChunkWaitMs = 2000;
// The one message the installer sends is a few bytes; a larger claim is not one of ours.
constexpr quint32 kMaxMessageSize = 1024 * 1024;

} // namespace

SoloPeer::SoloPeer(QObject *parent, const QString &id)
    : QObject(parent)
    , instanceId(id)
    , lengthWaitMs(kDefaultLengthWaitMs)
    , chunkWaitMs(kDefaultChunkWaitMs)
{
    QString prefix = instanceId;
    if (instanceId.isEmpty()) {
        instanceId = QCoreApplication::applicationFilePath().toLower();
        prefix = instanceId.section(QLatin1Char('/'), -1);
    }
    prefix.remove(QRegularExpression(QStringLiteral("[^a-zA-Z]")));
    prefix.truncate(6);

    const QByteArray idBytes = instanceId.toUtf8();
    const quint16 checksum = qChecksum(idBytes.constData(), static_cast<uint>(idBytes.size()),
                                       Qt::ChecksumIso3309);
    serverName = QStringLiteral("soloapp-") + prefix + QLatin1Char('-') + QString::number(checksum, 16);
    if (const std::optional<unsigned long> session = platform::currentSessionId())
        serverName += QLatin1Char('-') + QString::number(*session, 16);

    localServer = new QLocalServer(this);
    // Only this user may connect. The option also makes listen replace a socket file
    // that a killed primary left behind instead of failing on it.
    localServer->setSocketOptions(QLocalServer::UserAccessOption);

    QDir tempDir(QDir::tempPath());
    if (!tempDir.exists() && !tempDir.mkpath(tempDir.absolutePath()))
        qDebug("Temp path creation failed");

    // The lock file and the socket lie where only this user can write: at their predictable
    // names in a shared folder, anyone could plant something that blocks or fools the guard.
    const QString folder = platform::userPrivateFolder(&setupFailure);
    if (folder.isEmpty())
        return;
    socketPath = folder + QLatin1Char('/') + serverName;
    instanceLock.setFileName(lockFilePath());
    if (!instanceLock.open(QIODevice::ReadWrite))
        setupFailure = QStringLiteral("%1: %2").arg(lockFilePath(), instanceLock.errorString());
}

SoloPeer::~SoloPeer()
{
    // Close the server while the lock is still held: closing removes the socket file by
    // its name, and once the lock is free a new primary may already listen under it.
    delete localServer;
    localServer = nullptr;
}

void SoloPeer::setReceiveWaits(int lengthWait, int chunkWait)
{
    lengthWaitMs = lengthWait;
    chunkWaitMs = chunkWait;
}

bool SoloPeer::claimServer()
{
    // Without a guard this process must not act as the primary; guardFailure() says why.
    if (!setupFailure.isEmpty())
        return true;
    if (instanceLock.lockMode() != SoloPrivate::SoloLockFile::LockNone)
        return false;
    if (!instanceLock.lock(SoloPrivate::SoloLockFile::LockWrite, false)) {
        // Only a lock that a live instance holds means that another instance runs.
        if (!instanceLock.lockedElsewhere())
            setupFailure = QStringLiteral("%1: %2").arg(lockFilePath(), instanceLock.errorString());
        return true;
    }
    if (!localServer->listen(socketPath))
        qWarning("SoloCoreApplication: listen on local socket failed, %s",
                 qPrintable(localServer->errorString()));
    QObject::connect(localServer, SIGNAL(newConnection()), this, SLOT(receiveConnection()));
    return false;
}

bool SoloPeer::transmitMessage(const QString &message, int timeout)
{
    if (!claimServer() || !setupFailure.isEmpty())
        return false;

    QLocalSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        if (attempt > 0)
            QThread::msleep(250);
        socket.connectToServer(socketPath, QIODevice::ReadWrite);
        connected = socket.waitForConnected(timeout / 2);
    }
    if (!connected)
        return false;

    const QByteArray body = message.toUtf8();
    QDataStream stream(&socket);
    stream.writeBytes(body.constData(), static_cast<uint>(body.size()));

    bool ok = socket.waitForBytesWritten(timeout);
    if (ok)
        ok = socket.waitForReadyRead(timeout);
    if (ok)
        ok = socket.read(kAckSize) == QByteArray(kAck, kAckSize);
    return ok;
}

void SoloPeer::receiveConnection()
{
    QLocalSocket *socket = localServer->nextPendingConnection();
    if (!socket)
        return;

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (socket->state() == QLocalSocket::UnconnectedState)
            break;
        if (socket->bytesAvailable() >= 4)
            break;
        const qint64 left = lengthWaitMs - waited.elapsed();
        if (left <= 0) {
            socket->abort();
            break;
        }
        socket->waitForReadyRead(static_cast<int>(left));
    }
    if (socket->state() == QLocalSocket::UnconnectedState) {
        qWarning("SoloPeer: Peer disconnected");
        delete socket;
        return;
    }

    QDataStream stream(socket);
    quint32 length = 0;
    stream >> length;
    bool failed = length > kMaxMessageSize;
    QByteArray buffer;
    if (!failed) {
        buffer.resize(static_cast<int>(length));
        char *next = buffer.data();
        quint32 missing = length;
        int got = 0;
        do {
            got = stream.readRawData(next, static_cast<int>(missing));
            if (got > 0) {
                next += got;
                missing -= static_cast<quint32>(got);
            }
        } while (missing > 0 && got >= 0 && socket->waitForReadyRead(chunkWaitMs));
        // A body that stays short is not the message the client meant to send.
        failed = got < 0 || missing > 0;
    }
    if (failed) {
        qWarning("SoloPeer: Message reception failed %s", socket->errorString().toLatin1().constData());
        delete socket;
        return;
    }

    const QString message = QString::fromUtf8(buffer);
    socket->write(kAck, kAckSize);
    socket->waitForBytesWritten(1000);
    // Give the client time to read the reply before the connection goes away.
    socket->waitForDisconnected(1000);
    delete socket;
    emit messageReceived(message);
}
