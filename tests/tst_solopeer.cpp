/*
 * Exercises the single-instance peer from both sides. As a client, it must derive the right socket
 * name, send each message as a four-byte big-endian length followed by the UTF-8 bytes, and accept
 * only replies whose first three bytes are "ack". As a primary, it must listen on a user-private
 * socket, deliver complete frames, and drop short, oversized or silent ones with a warning.
 * FakePrimary and RawClient threads play the other end inside this process, while SoloHelper
 * processes cover real cross-process starts, kills and races. Each test uses its own id, so its
 * sockets and lock files do not collide with those of other tests.
 */
#include "solopeer.h"

#include "session.h"
#include "sololockfile.h"

#include "helpers/solotesting.h"
#include "messagerecorder.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSemaphore>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

using SoloPrivate::SoloLockFile;

namespace {

// An independent X.25 frame check sequence (reflected 0x8408, start 0xFFFF, complemented).
quint16 crc16x25(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    // Each byte is folded in low bit first. With the reflected polynomial, the register shifts
    // right and is xored with 0x8408 whenever the bit shifted out was 1.
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
    }
    // The final complement belongs to the X.25 variant, so the expected names only match with it
    // applied.
    return quint16(~crc);
}

// Every name ends with this suffix: a dash and the effective user id in lower-case hex. For
// example, uid 1000 gives "-3e8", so two users get different names.
QString userPart()
{
    return QLatin1Char('-') + QString::number(::geteuid(), 16);
}

// The socket name a peer with this id must use, from its letter prefix (worked out by hand
// in each case) and the checksum computed here.
QString expectedSocketName(const char *prefix, const char *id)
{
    // Builds soloapp-<prefix>-<checksum in hex>-<uid in hex>. QString::number(…, 16) drops leading
    // zeros, which is why the cut-to-six row expects only two hex digits.
    return QStringLiteral("soloapp-") + QLatin1String(prefix) + QLatin1Char('-')
           + QString::number(crc16x25(id), 16) + userPart();
}

// The guard's files lie in the user's private folder (the sandbox's runtime folder).
QString socketOf(const QString &serverName)
{
    QString failure;
    // The failure text is not examined here; socketNameAndLockFile checks the folder directly
    // against XDG_RUNTIME_DIR.
    return platform::userPrivateFolder(&failure) + QLatin1Char('/') + serverName;
}

QString lockFileOf(const QString &serverName)
{
    // The lock file sits next to the socket, under the same name with a "-lockfile" suffix.
    return socketOf(serverName) + QStringLiteral("-lockfile");
}

bool frameComplete(const QByteArray &bytes)
{
    // True once the length header is in and at least that many body bytes follow it. For example,
    // 00000005 plus "hello" is 9 bytes, and 9 - 4 = 5 >= 5. Surplus bytes still count as complete.
    return bytes.size() >= 4 && quint32(bytes.size() - 4) >= qFromBigEndian<quint32>(bytes.constData());
}

// Stands in for a primary: listens on a name in its own thread, takes one connection,
// records what arrives and answers with a chosen reply.
class FakePrimary : public QThread
{
public:
    // delayMs postpones the listen inside the thread, so a client can make an attempt before any
    // server exists.
    FakePrimary(const QString &serverName, const QByteArray &answer, int delayMs = 0)
        : name(serverName), reply(answer), listenDelayMs(delayMs)
    {
    }
    // Joins the thread before the members are destroyed, since run() still reads name and reply.
    ~FakePrimary() override { wait(); }

    void startListening()
    {
        start();
        // With no delay, the caller blocks until run() has called listen, so a client started
        // right afterwards cannot race the server. With a delay it returns at once, which
        // noListener relies on.
        if (listenDelayMs == 0)
            listening.acquire();
    }

    // Everything read from the single accepted connection. The test reads it only after wait() has
    // joined the thread.
    QByteArray received;
    // Either 0 or 1. It is atomic because the test reads it from another thread.
    std::atomic<int> connections{0};
    // Accepts and reads, but never answers and never closes; set before startListening.
    bool silent = false;

protected:
    void run() override
    {
        // Sleeps before listening, so attempts made during the delay find no server.
        QThread::msleep(quint32(listenDelayMs));
        QLocalServer server;
        server.listen(name);
        listening.release();
        // Gives up after 8 s without a client, leaving received empty so that the test's
        // comparisons fail instead of hanging.
        if (!server.waitForNewConnection(8000))
            return;
        QLocalSocket *socket = server.nextPendingConnection();
        ++connections;
        // The client's frame: its length, then that many bytes.
        QElapsedTimer reading;
        reading.start();
        received += socket->readAll();
        // Keeps reading until a whole frame is in or 5 s have passed in total. Each wait is
        // shortened by the time already spent.
        while (!frameComplete(received) && reading.elapsed() < 5000) {
            if (!socket->waitForReadyRead(int(5000 - reading.elapsed())))
                break;
            received += socket->readAll();
        }
        // Holds the connection until the client hangs up, so the client can only finish through
        // its own timeout.
        if (silent) {
            if (socket->state() != QLocalSocket::UnconnectedState)
                socket->waitForDisconnected(8000);
        } else if (reply.isEmpty()) {
            // An empty reply means the connection is closed without an answer.
            socket->close();
        } else {
            // Writes the answer, then waits for the client to hang up, which it does once it has
            // read its reply.
            socket->write(reply);
            socket->waitForBytesWritten(1000);
            if (socket->state() != QLocalSocket::UnconnectedState)
                socket->waitForDisconnected(3000);
        }
        delete socket;
    }

private:
    QString name;
    QByteArray reply;
    int listenDelayMs;
    // Released by run() once it is listening; it is only acquired when there is no delay.
    QSemaphore listening;
};

// A raw client in its own thread, so the primary under test can serve it.
class RawClient
{
public:
    RawClient(const QString &name, std::function<QByteArray(QLocalSocket &)> script)
        : worker([this, name, script]() {
              QLocalSocket socket;
              socket.connectToServer(name);
              if (socket.waitForConnected(3000))
                  result = script(socket);
              // Set whether or not the connection succeeded, so a failed connect ends with an
              // empty result.
              done = true;
          })
    {
    }
    // Joins the thread, so the lambda, which captures this, never outlives the object.
    ~RawClient() { finish(); }
    QByteArray take()
    {
        // Joining before reading result orders the worker's unlocked write before this read.
        finish();
        return result;
    }
    // Polled by QTRY macros on the test thread, so it must be atomic.
    std::atomic<bool> done{false};

private:
    void finish()
    {
        if (worker.joinable())
            worker.join();
    }
    QByteArray result;
    // Declared last, so the worker only starts once result and done have been constructed.
    std::thread worker;
};

// What the client got back: like the peer's own client it hangs up once it has as many
// bytes as "ack", unless the primary lets the connection go first.
QByteArray readReply(QLocalSocket &socket, int timeoutMs)
{
    QByteArray reply;
    // Reads until three bytes have arrived or a wait times out. For example, "ack" arriving as "a"
    // and then "ck" takes two passes.
    while (reply.size() < 3 && socket.waitForReadyRead(timeoutMs))
        reply += socket.readAll();
    // A socket closed by the other side has left its last bytes in the buffer, or none.
    if (socket.isOpen())
        reply += socket.readAll();
    return reply;
}

} // namespace

class TestSoloPeer : public QObject
{
    Q_OBJECT

private slots:
    void socketNameAndLockFile_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        const QString user = userPart();
        QTest::newRow("abc") << QStringLiteral("abc") << QStringLiteral("soloapp-abc-9e25") + user;
        // Only letters survive: ab-12_cd.efgh keeps abcdefgh, which is cut to abcdef. The checksum
        // still covers the whole id.
        QTest::newRow("letters kept, cut to six") << QStringLiteral("ab-12_cd.efgh")
                                                 << QStringLiteral("soloapp-abcdef-7f") + user;
        // Upper-case letters are kept as they are and feed the checksum, so ABC and abc get
        // different sockets.
        QTest::newRow("case is seen") << QStringLiteral("ABC") << QStringLiteral("soloapp-ABC-9f2f") + user;
        // With no letters the prefix is empty, which leaves two dashes in a row.
        QTest::newRow("no letter") << QStringLiteral("1234-5678") << QStringLiteral("soloapp--935e") + user;
        // An empty id falls back to the lower-cased executable path and its file name.
        const QString path = QCoreApplication::applicationFilePath().toLower();
        QString prefix = path.section(QLatin1Char('/'), -1);
        prefix.remove(QRegularExpression(QStringLiteral("[^a-z]")));
        // Guards this test's own assumption about the executable's name, since the row below
        // hard-codes the prefix.
        QCOMPARE(prefix.left(6), QStringLiteral("tstsol"));
        // The checksum covers the whole lower-cased path, encoded as UTF-8.
        QTest::newRow("empty id") << QString()
                                  << QStringLiteral("soloapp-tstsol-") + QString::number(crc16x25(path.toUtf8()), 16)
                                         + user;
    }
    void socketNameAndLockFile()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        // Constructing the peer is enough to create the lock file.
        SoloPeer peer(nullptr, id);
        QVERIFY2(QFile::exists(lockFileOf(expected)), qPrintable(lockFileOf(expected)));
        // False means this peer took the guard and became the primary.
        QVERIFY(!peer.claimServer());
        QVERIFY(!peer.claimServer()); // the primary asks again: false without locking again
        // Only this user may reach the socket.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // The lock file must sit directly in XDG_RUNTIME_DIR.
        QCOMPARE(QFileInfo(lockFileOf(expected)).absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        const QString socketPath = socketOf(expected);
        QVERIFY(QFileInfo::exists(socketPath));
        // No group or other permission bits may be set on the socket.
        QCOMPARE(QFile::permissions(socketPath) & others, QFile::Permissions());
        QLocalSocket socket;
        // A successful connection shows that the socket is actually served, not merely present.
        socket.connectToServer(socketPath);
        QVERIFY(socket.waitForConnected(1000));
    }

    void framesOnTheWire_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("raise_previous_window")
            << QStringLiteral("raise_previous_window")
            << QByteArray::fromHex("00000015") + QByteArray("raise_previous_window");
        // An empty message still sends its four-byte zero length.
        QTest::newRow("empty") << QString() << QByteArray::fromHex("00000000");
        // The two characters take three UTF-8 bytes each, so the length 6 counts bytes, not
        // characters.
        QTest::newRow("non-ASCII") << QStringLiteral("朔岚") << QByteArray::fromHex("00000006e69c94e5b29a");
    }
    void framesOnTheWire()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, bytes);
        const QString id = QStringLiteral("wire");
        const QString name = expectedSocketName("wire", "wire");
        SoloLockFile holder; // another participant holds the guard
        holder.setFileName(lockFileOf(name));
        QVERIFY(holder.open(QIODevice::ReadWrite));
        // A non-blocking write lock, held for the whole test, so the peer sees a live holder and
        // acts as a client.
        QVERIFY(holder.lock(SoloLockFile::LockWrite, false));

        // Listens on the exact name the peer will derive and answers "ack".
        FakePrimary primary(socketOf(name), "ack");
        primary.startListening();
        SoloPeer client(nullptr, id);
        // True means another participant leads and this peer is a client.
        QVERIFY(client.claimServer());
        QCOMPARE(client.guardFailure(), QString()); // held by a live participant: no failure
        QVERIFY(client.transmitMessage(message, 5000));
        // Joins before reading received, which the thread writes.
        primary.wait();
        QCOMPARE(primary.received, bytes);
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ack") << QByteArray("ack") << true;
        // Only the first three bytes are compared, so a trailing X still counts as an ack.
        QTest::newRow("ackX") << QByteArray("ackX") << true;
        // Two bytes, a different word or a bare close are all refused.
        QTest::newRow("ac") << QByteArray("ac") << false;
        QTest::newRow("nak") << QByteArray("nak") << false;
        QTest::newRow("closed without reply") << QByteArray() << false;
    }
    void replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        const QString name = expectedSocketName("reply", "reply");
        SoloLockFile holder;
        holder.setFileName(lockFileOf(name));
        QVERIFY(holder.open(QIODevice::ReadWrite));
        QVERIFY(holder.lock(SoloLockFile::LockWrite, false));

        FakePrimary primary(socketOf(name), reply);
        primary.startListening();
        SoloPeer client(nullptr, QStringLiteral("reply"));
        QCOMPARE(client.transmitMessage(QStringLiteral("hello"), 2000), accepted);
        primary.wait();
        // Checks that the client reached the fake primary in every row, including the refused
        // ones.
        QCOMPARE(primary.connections.load(), 1);
    }

    void silentPrimaryCostsOnlyTheTimeOut()
    {
        const QString name = expectedSocketName("silent", "silent");
        SoloLockFile holder;
        holder.setFileName(lockFileOf(name));
        QVERIFY(holder.open(QIODevice::ReadWrite));
        QVERIFY(holder.lock(SoloLockFile::LockWrite, false));

        // An empty reply combined with silent means the frame is read, but the connection is held
        // open with no answer.
        FakePrimary primary(socketOf(name), QByteArray());
        primary.silent = true;
        primary.startListening();
        SoloPeer client(nullptr, QStringLiteral("silent"));
        QElapsedTimer timer;
        timer.start();
        // The 1000 ms timeout is the only thing that ends this wait.
        QVERIFY(!client.transmitMessage(QStringLiteral("hello"), 1000));
        const qint64 waited = timer.elapsed();
        // Loose bounds around the 1000 ms timeout absorb scheduling delays on a busy machine.
        QVERIFY2(waited >= 500 && waited < 3000, QByteArray::number(waited).constData());
        primary.wait();
        // The frame was still sent in full before the wait began.
        QCOMPARE(primary.received, QByteArray::fromHex("00000005") + "hello");
    }

    void noListener()
    {
        // The guard is held, but nobody listens: two attempts 250 ms apart, then false.
        const QString name = expectedSocketName("deaf", "deaf");
        SoloLockFile holder;
        holder.setFileName(lockFileOf(name));
        QVERIFY(holder.open(QIODevice::ReadWrite));
        QVERIFY(holder.lock(SoloLockFile::LockWrite, false));
        SoloPeer client(nullptr, QStringLiteral("deaf"));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!client.transmitMessage(QStringLiteral("hello"), 1000));
        // The call took at least one 250 ms pause between its two attempts.
        QVERIFY2(timer.elapsed() >= 250, QByteArray::number(timer.elapsed()).constData());

        // A listener that appears after the first attempt is reached by the second one.
        FakePrimary late(socketOf(name), "ack", 100);
        late.startListening();
        timer.restart();
        QVERIFY(client.transmitMessage(QStringLiteral("hello"), 1000));
        // The pause was still taken, which shows that the first attempt failed.
        QVERIFY2(timer.elapsed() >= 250, QByteArray::number(timer.elapsed()).constData());
        late.wait();
        QCOMPARE(late.connections.load(), 1);
    }

    void primaryEndsBetweenTestAndSend()
    {
        const QString name = expectedSocketName("gone", "gone");
        auto holder = std::make_unique<SoloLockFile>();
        holder->setFileName(lockFileOf(name));
        QVERIFY(holder->open(QIODevice::ReadWrite));
        QVERIFY(holder->lock(SoloLockFile::LockWrite, false));
        SoloPeer client(nullptr, QStringLiteral("gone"));
        // The peer sees the guard held and takes the client role.
        QVERIFY(client.claimServer());
        // Dropping the holder releases the lock, just as if the primary had exited.
        holder.reset();

        QElapsedTimer timer;
        timer.start();
        QVERIFY(!client.transmitMessage(QStringLiteral("hello"), 5000));
        // Well under the 250 ms retry pause: the peer found the guard free and did not try to
        // connect.
        QVERIFY2(timer.elapsed() < 250, "it tried to connect");
        // It has become the primary and listens.
        QVERIFY(!client.claimServer());
        QLocalSocket socket;
        socket.connectToServer(socketOf(name));
        QVERIFY(socket.waitForConnected(1000));
    }

    void primaryReceivesFromAnotherProcess_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("raise_previous_window") << QStringLiteral("raise_previous_window");
        QTest::newRow("empty") << QString();
        QTest::newRow("non-ASCII") << QStringLiteral("朔岚加速器");
    }
    void primaryReceivesFromAnotherProcess()
    {
        QFETCH(QString, message);
        // Putting the data tag in the id gives each row its own socket and lock file.
        const QString id = QStringLiteral("receive-%1").arg(QTest::currentDataTag());
        SoloPeer primary(nullptr, id);
        QVERIFY(!primary.claimServer());
        QSignalSpy received(&primary, &SoloPeer::messageReceived);

        // A separate helper process sends the message and reports its result on standard output.
        SoloHelper sender({QStringLiteral("peer"), id, QStringLiteral("send"), message});
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
        QCOMPARE(received.first().first().toString(), message);
        QCOMPARE(sender.nextLine(), QByteArray("sent 1"));
    }

    void clientClosesWithoutSending()
    {
        SoloPeer primary(nullptr, QStringLiteral("silent-close"));
        QVERIFY(!primary.claimServer());
        QSignalSpy received(&primary, &SoloPeer::messageReceived);
        tarvixtest::MessageRecorder recorder;
        {
            // The socket is destroyed at the end of the block, so the client connects and hangs up
            // without writing anything.
            QLocalSocket socket;
            // The letters of silent-close, cut to six, give the prefix silent.
            socket.connectToServer(socketOf(expectedSocketName("silent", "silent-close")));
            QVERIFY(socket.waitForConnected(1000));
        }
        // A bare hang-up is logged as a disconnect warning, not as a reception failure.
        QTRY_COMPARE(recorder.texts(), QStringList{QStringLiteral("SoloPeer: Peer disconnected")});
        QCOMPARE(recorder.messages().first().type, QtWarningMsg);
        // Gives a late signal time to arrive before asserting that none did.
        QTest::qWait(100);
        QCOMPARE(received.count(), 0);
    }

    void receptionFailures_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("closeAfterSending");
        QTest::addColumn<bool>("delivered");
        QByteArray mebibyte(1024 * 1024, 'm');
        // 0x00100000 is 1,048,576, exactly the body size, and this length is accepted.
        QTest::newRow("1 MiB is accepted") << QByteArray::fromHex("00100000") + mebibyte << false << true;
        // One byte over the limit is refused, even though the body is complete.
        QTest::newRow("more than 1 MiB") << QByteArray::fromHex("00100001") + mebibyte + 'm' << false << false;
        // The largest possible length is refused, not treated as a huge message.
        QTest::newRow("length 2^32-1") << QByteArray::fromHex("ffffffff") + "abc" << false << false;
        // Ten bytes are promised and three sent while the client stays connected, so the 500 ms
        // chunk wait ends it.
        QTest::newRow("short body, client waits") << QByteArray::fromHex("0000000a") + "abc" << false << false;
        // The same short body, but the client hangs up; this is still reported as a reception
        // failure, not a plain disconnect.
        QTest::newRow("short body, client gone") << QByteArray::fromHex("0000000a") + "abc" << true << false;
    }
    void receptionFailures()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, closeAfterSending);
        QFETCH(bool, delivered);
        SoloPeer primary(nullptr, QStringLiteral("failures"));
        primary.setReceiveWaits(5000, 500); // a short body is given up after half a second
        QVERIFY(!primary.claimServer());
        QSignalSpy received(&primary, &SoloPeer::messageReceived);
        tarvixtest::MessageRecorder recorder;
        const QString name = socketOf(expectedSocketName("failur", "failures"));

        // Captures by value, because the lambda runs on the worker thread.
        RawClient client(name, [frame, closeAfterSending](QLocalSocket &socket) {
            socket.write(frame);
            socket.waitForBytesWritten(3000);
            if (closeAfterSending)
                return QByteArray("closed");
            // Waits for the primary's verdict: either "ack" or a hang-up.
            return readReply(socket, 5000);
        });
        // QTRY spins this thread's event loop, which the primary needs in order to serve the
        // client.
        QTRY_VERIFY_WITH_TIMEOUT(client.done, 15000);
        // The primary's verdict: the message, or a warning.
        QTRY_VERIFY(received.count() + recorder.messages().size() > 0);
        const QByteArray reply = client.take();
        if (delivered) {
            QCOMPARE(reply, QByteArray("ack"));
            QCOMPARE(received.count(), 1);
            // Each 'm' is one character, so the delivered string has 1,048,576 characters.
            QCOMPARE(received.first().first().toString().size(), 1024 * 1024);
            QVERIFY(recorder.isEmpty());
        } else {
            QVERIFY(reply != "ack");
            QCOMPARE(received.count(), 0);
            // Exactly one message is logged: the failure warning, with no separate disconnect
            // line.
            QVERIFY2(recorder.messages().size() == 1, qPrintable(recorder.texts().join(QLatin1Char('|'))));
            QVERIFY2(recorder.texts().first().startsWith(QStringLiteral("SoloPeer: Message reception failed ")),
                     qPrintable(recorder.texts().first()));
        }
    }

    // A frame that arrives in two writes with a pause between them is one message, as long
    // as each pause stays under the wait for further bytes (2 s, ten times the pause).
    void frameInTwoWrites_data()
    {
        QTest::addColumn<int>("split");
        // Splitting at 2 cuts the length header in half.
        QTest::newRow("inside the length") << 2;
        // Splitting at 4 falls after all four header bytes.
        QTest::newRow("between length and body") << 4;
        // Splitting at 9 falls after the header and the five bytes of "hello".
        QTest::newRow("inside the body") << 9;
    }
    void frameInTwoWrites()
    {
        QFETCH(int, split);
        SoloPeer primary(nullptr, QStringLiteral("pause"));
        QVERIFY(!primary.claimServer());
        QSignalSpy received(&primary, &SoloPeer::messageReceived);
        tarvixtest::MessageRecorder recorder;
        // 0x0b is 11, the length of "hello world".
        const QByteArray frame = QByteArray::fromHex("0000000b") + "hello world";
        RawClient client(socketOf(expectedSocketName("pause", "pause")),
                         [frame, split](QLocalSocket &socket) {
                             socket.write(frame.left(split));
                             socket.waitForBytesWritten(3000);
                             // A 200 ms pause, a tenth of the default 2 s chunk wait.
                             QThread::msleep(200);
                             socket.write(frame.mid(split));
                             socket.waitForBytesWritten(3000);
                             return readReply(socket, 5000);
                         });
        QTRY_VERIFY_WITH_TIMEOUT(client.done, 15000);
        QCOMPARE(client.take(), QByteArray("ack"));
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toString(), QStringLiteral("hello world"));
        QVERIFY2(recorder.isEmpty(), qPrintable(recorder.texts().join(QLatin1Char('|'))));
    }

    // A link at the lock file's name is not followed, and a guard that cannot open its lock
    // file is broken, not another instance: it says why, and neither claims the lead nor
    // sends anything.
    void linkAtTheLockFileBreaksTheGuard()
    {
        // The letters of planted, cut to six, give the prefix plante.
        const QString name = expectedSocketName("plante", "planted");
        const QString target = QDir::tempPath() + QStringLiteral("/planted-target");
        // The link points at a path that does not exist yet.
        QVERIFY(QFile::link(target, lockFileOf(name)));
        SoloPeer peer(nullptr, QStringLiteral("planted"));
        // True together with a guardFailure: the guard is broken, which is different from being a
        // client of a live primary.
        QVERIFY(peer.claimServer());
        QVERIFY2(peer.guardFailure().startsWith(lockFileOf(name) + QStringLiteral(": ")),
                 qPrintable(peer.guardFailure()));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!peer.transmitMessage(QStringLiteral("hello"), 5000));
        QVERIFY2(timer.elapsed() < 250, "it tried to connect");
        // Opening the lock file must not create the link's target.
        QVERIFY2(!QFileInfo::exists(target), "created the file the link points to");
        QVERIFY(QFileInfo(lockFileOf(name)).isSymLink());
        // No socket was set up either.
        QVERIFY(!QFileInfo::exists(socketOf(name)));
    }

    void defaultWaits()
    {
        SoloPeer peer(nullptr, QStringLiteral("defaults"));
        // 30 s to receive the whole length, then 2 s for each further chunk.
        QCOMPARE(peer.lengthWait(), 30000);
        QCOMPARE(peer.chunkWait(), 2000);
    }

    void silentClientIsDroppedAfterTheLengthWait()
    {
        SoloPeer primary(nullptr, QStringLiteral("mute"));
        // 1.5 s for the length and 2 s per chunk.
        primary.setReceiveWaits(1500, 2000);
        QVERIFY(!primary.claimServer());
        QSignalSpy received(&primary, &SoloPeer::messageReceived);
        tarvixtest::MessageRecorder recorder;
        QElapsedTimer timer;
        timer.start();
        RawClient client(socketOf(expectedSocketName("mute", "mute")),
                         [](QLocalSocket &socket) {
                             socket.write("ab"); // never the whole length
                             socket.waitForBytesWritten(1000);
                             // Reports whether the primary dropped the connection within 20 s.
                             return socket.waitForDisconnected(20000) ? QByteArray("dropped") : QByteArray();
                         });
        QTRY_VERIFY_WITH_TIMEOUT(client.done, 20000);
        const qint64 waited = timer.elapsed();
        QCOMPARE(client.take(), QByteArray("dropped"));
        // The drop comes no sooner than the 1.5 s length wait and well before the client's own 20
        // s limit.
        QVERIFY2(waited >= 1500 && waited < 10000, QByteArray::number(waited).constData());
        // Dropping a client with an incomplete length logs only the disconnect.
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("SoloPeer: Peer disconnected")});
        QCOMPARE(received.count(), 0);
    }

    // A client that keeps sending single bytes of the length does not buy itself more time:
    // the wait is for the whole length. Dropped per wait instead, it would go a whole wait
    // after its last byte.
    void tricklingClientGetsTheLengthWaitInAll()
    {
        constexpr int kWait = 3000;
        SoloPeer primary(nullptr, QStringLiteral("trickle"));
        primary.setReceiveWaits(kWait, 2000);
        QVERIFY(!primary.claimServer());
        QSignalSpy received(&primary, &SoloPeer::messageReceived);
        tarvixtest::MessageRecorder recorder;
        std::atomic<qint64> lastByteAt{-1};
        std::atomic<qint64> droppedAt{-1};
        // Captures by reference; lastByteAt and droppedAt outlive the worker, which take() joins.
        RawClient client(socketOf(expectedSocketName("trickl", "trickle")), [&](QLocalSocket &socket) {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < 3; ++i) { // three of the four length bytes, kWait / 3 apart
                // Each wait between bytes also checks that the primary has not hung up yet.
                if (i > 0 && socket.waitForDisconnected(kWait / 3))
                    return QByteArray("dropped early");
                socket.write(QByteArray(1, '\0'));
                socket.waitForBytesWritten(1000);
                // The last byte lands at about 2000 ms, after two gaps of kWait / 3.
                lastByteAt = clock.elapsed();
            }
            // Waits up to 12 s for the primary to drop the connection.
            const bool dropped = socket.waitForDisconnected(4 * kWait);
            droppedAt = clock.elapsed();
            return dropped ? QByteArray("dropped") : QByteArray();
        });
        QTRY_VERIFY_WITH_TIMEOUT(client.done, 6 * kWait);
        QCOMPARE(client.take(), QByteArray("dropped"));
        // The drop comes no sooner than the whole 3 s wait counted from the first byte.
        QVERIFY2(droppedAt >= kWait, QByteArray::number(droppedAt.load()).constData());
        // With the last byte near 2000 ms and the drop near 3000 ms, the gap is about 1000 ms,
        // under the 2500 ms bound. A wait restarted on each byte would drop near 5000 ms, a gap of
        // 3000 ms.
        QVERIFY2(droppedAt - lastByteAt < kWait - kWait / 6,
                 qPrintable(QStringLiteral("last byte at %1 ms, dropped at %2 ms").arg(lastByteAt).arg(droppedAt)));
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("SoloPeer: Peer disconnected")});
        QCOMPARE(received.count(), 0);
    }

    void killedPrimaryDoesNotBlockTheNextStart()
    {
        const QString id = QStringLiteral("killed-primary");
        // A helper process becomes the primary and says so on its first output line.
        SoloHelper first({QStringLiteral("peer"), id, QStringLiteral("serve")});
        QCOMPARE(first.nextLine(), QByteArray("primary"));
        {
            // Confirms from this process that the helper really holds the guard.
            SoloPeer client(nullptr, id);
            QVERIFY(client.claimServer());
        }
        // Kills the helper without giving it a chance to clean up.
        first.killHard();

        tarvixtest::MessageRecorder recorder;
        SoloPeer next(nullptr, id);
        // Despite the dead primary, the new peer takes the lead.
        QVERIFY(!next.claimServer());
        QVERIFY(recorder.isEmpty()); // listening over the dead primary's socket
        QSignalSpy received(&next, &SoloPeer::messageReceived);
        SoloHelper sender({QStringLiteral("peer"), id, QStringLiteral("send"), QStringLiteral("after kill")});
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
        QCOMPARE(received.first().first().toString(), QStringLiteral("after kill"));
        QCOMPARE(sender.nextLine(), QByteArray("sent 1"));
    }

    void startsTogetherHaveOnePrimary()
    {
        const QString id = QStringLiteral("together");
        // Three rounds, each starting eight helpers at once on the same id.
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<SoloHelper>> starts;
            for (int i = 0; i < 8; ++i)
                starts.push_back(std::make_unique<SoloHelper>(
                    QStringList{QStringLiteral("peer"), id, QStringLiteral("serve")}));
            int primaries = 0;
            for (const auto &start : starts) {
                const QByteArray line = start->nextLine();
                QVERIFY2(line == "primary" || line == "secondary", line.constData());
                // Exactly one helper may report primary.
                primaries += line == "primary";
            }
            QCOMPARE(primaries, 1);
            for (const auto &start : starts)
                start->send("quit");
        }
    }
};

TARVIX_TEST_GUILESS_MAIN(TestSoloPeer)
#include "tst_solopeer.moc"
