#include "sololockfile.h"

#include "namedmutex.h"

#include "helpers/solotesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtTest>

#include <memory>

using SoloPrivate::SoloLockFile;
using platform::NamedMutex;

namespace {

QString lockPath(const QString &name)
{
    return QDir(QDir::tempPath()).absoluteFilePath(name);
}

// The write mutex of a lock file, as every participant names it.
QString writeMutexName(const QString &path)
{
    return QStringLiteral("SoloLockFile mutex ") + QFileInfo(path).absoluteFilePath().toLower();
}

std::unique_ptr<SoloLockFile> openedLockFile(const QString &path)
{
    auto file = std::make_unique<SoloLockFile>();
    file->setFileName(path);
    if (!file->open(QIODevice::ReadWrite))
        return nullptr;
    return file;
}

QByteArray lockedLine(int count)
{
    return "locked " + QByteArray::number(count);
}

} // namespace

class TestSoloLockFile : public QObject
{
    Q_OBJECT

private slots:
    void openRefusesTruncate()
    {
        MessageRecorder recorder;
        const QString path = lockPath(QStringLiteral("truncate-lockfile"));
        SoloLockFile file;
        file.setFileName(path);
        QVERIFY(!file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(!file.isOpen());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("SoloLockFile::open(): Truncate mode not allowed.")});
        QCOMPARE(recorder.messages().first().first, QtWarningMsg);

        recorder.clear();
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(QFile::exists(path));
        QVERIFY(recorder.messages().isEmpty());
    }

    void unopenedFileLocksNothing()
    {
        MessageRecorder recorder;
        const QString path = lockPath(QStringLiteral("never-opened-lockfile"));
        SoloLockFile file;
        file.setFileName(path);
        QVERIFY(!file.lock(SoloLockFile::LockWrite, false));
        QVERIFY(!file.unlock());
        QCOMPARE(recorder.texts(), (QStringList{QStringLiteral("SoloLockFile::lock(): file is not opened"),
                                               QStringLiteral("SoloLockFile::unlock(): file is not opened")}));
        QCOMPARE(file.lockMode(), SoloLockFile::LockNone);
        errno = 0;
        QVERIFY(!NamedMutex::open(writeMutexName(path)));
        QCOMPARE(errno, ENOENT);
    }

    void mutexNamesFollowTheLowerCasePath()
    {
        const QString path = lockPath(QStringLiteral("Names-LockFile"));
        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        QVERIFY(file);
        QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        std::unique_ptr<NamedMutex> writeMutex = NamedMutex::open(writeMutexName(path));
        QVERIFY(writeMutex);
        QCOMPARE(writeMutex->wait(false), NamedMutex::WaitResult::TimedOut);

        QVERIFY(file->lock(SoloLockFile::LockRead, false));
        QCOMPARE(writeMutex->wait(false), NamedMutex::WaitResult::Acquired);
        QVERIFY(writeMutex->release());
        std::unique_ptr<NamedMutex> slot0 = NamedMutex::open(writeMutexName(path) + QLatin1Char('0'));
        QVERIFY(slot0);
        QCOMPARE(slot0->wait(false), NamedMutex::WaitResult::TimedOut);
        QVERIFY(file->unlock());
        QCOMPARE(slot0->wait(false), NamedMutex::WaitResult::Acquired);
    }

    void writeLockExcludesOtherProcesses_data()
    {
        QTest::addColumn<QString>("holderName");
        QTest::addColumn<QString>("ownName");
        QTest::newRow("same path") << QStringLiteral("x-lockfile") << QStringLiteral("x-lockfile");
        QTest::newRow("path in another letter case") << QStringLiteral("Case-LockFile")
                                                     << QStringLiteral("case-lockfile");
    }
    void writeLockExcludesOtherProcesses()
    {
        QFETCH(QString, holderName);
        QFETCH(QString, ownName);
        SoloHelper holder({QStringLiteral("lock"), lockPath(holderName), QStringLiteral("write"),
                           QStringLiteral("try"), QStringLiteral("1")});
        QCOMPARE(holder.nextLine(), lockedLine(1));

        std::unique_ptr<SoloLockFile> file = openedLockFile(lockPath(ownName));
        QVERIFY(file);
        MessageRecorder recorder;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!file->lock(SoloLockFile::LockWrite, false));
        QVERIFY(!file->lock(SoloLockFile::LockRead, false));
        QVERIFY2(timer.elapsed() < 1000, "a non-blocking lock waited");
        QCOMPARE(file->lockMode(), SoloLockFile::LockNone);
        QVERIFY(recorder.messages().isEmpty());

        holder.send("unlock");
        QCOMPARE(holder.nextLine(), QByteArray("unlocked"));
        QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        QVERIFY(file->lock(SoloLockFile::LockWrite, false)); // held already: true at once
        QCOMPARE(file->lockMode(), SoloLockFile::LockWrite);
        QVERIFY(recorder.messages().isEmpty());
    }

    void killedHolderLeavesTheLockFree_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("writer") << QStringLiteral("write");
        QTest::newRow("reader") << QStringLiteral("read");
    }
    void killedHolderLeavesTheLockFree()
    {
        QFETCH(QString, kind);
        const QString path = lockPath(QStringLiteral("killed-") + kind + QStringLiteral("-lockfile"));
        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        QVERIFY(file);
        SoloHelper holder({QStringLiteral("lock"), path, kind, QStringLiteral("try"), QStringLiteral("1")});
        QCOMPARE(holder.nextLine(), lockedLine(1));
        QVERIFY(!file->lock(SoloLockFile::LockWrite, false));

        holder.killHard();
        MessageRecorder recorder;
        QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        QVERIFY(recorder.messages().isEmpty());
    }

    void readLocksAreSharedAndKeepWritersOut()
    {
        const QString path = lockPath(QStringLiteral("shared-lockfile"));
        SoloHelper holder({QStringLiteral("lock"), path, QStringLiteral("read"), QStringLiteral("try"),
                           QStringLiteral("1")});
        QCOMPARE(holder.nextLine(), lockedLine(1));

        std::unique_ptr<SoloLockFile> reader = openedLockFile(path);
        std::unique_ptr<SoloLockFile> writer = openedLockFile(path);
        QVERIFY(reader && writer);
        MessageRecorder recorder;
        QVERIFY(reader->lock(SoloLockFile::LockRead, false));
        QCOMPARE(reader->lockMode(), SoloLockFile::LockRead);
        QVERIFY(!writer->lock(SoloLockFile::LockWrite, false));
        QCOMPARE(writer->lockMode(), SoloLockFile::LockNone);

        QVERIFY(reader->lock(SoloLockFile::LockNone, false)); // the same as unlock()
        QCOMPARE(reader->lockMode(), SoloLockFile::LockNone);
        QVERIFY(!writer->lock(SoloLockFile::LockWrite, false)); // the other process still reads

        holder.send("unlock");
        QCOMPARE(holder.nextLine(), QByteArray("unlocked"));
        QVERIFY(writer->lock(SoloLockFile::LockWrite, false));
        QVERIFY(!reader->lock(SoloLockFile::LockRead, false));
        QVERIFY(recorder.messages().isEmpty());
    }

    void changingKindReleasesFirst()
    {
        const QString path = lockPath(QStringLiteral("change-lockfile"));
        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        std::unique_ptr<SoloLockFile> other = openedLockFile(path);
        QVERIFY(file && other);
        QVERIFY(file->lock(SoloLockFile::LockRead, false));
        QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        QCOMPARE(file->lockMode(), SoloLockFile::LockWrite);
        QVERIFY(!other->lock(SoloLockFile::LockRead, false));
        QVERIFY(file->lock(SoloLockFile::LockRead, false));
        QCOMPARE(file->lockMode(), SoloLockFile::LockRead);
        QVERIFY(other->lock(SoloLockFile::LockRead, false));
        QVERIFY(!file->lock(SoloLockFile::LockWrite, false)); // the other reader stays
        QCOMPARE(file->lockMode(), SoloLockFile::LockNone);
    }

    void sixtyFifthReaderIsRefused()
    {
        const QString path = lockPath(QStringLiteral("readers-lockfile"));
        SoloHelper holder({QStringLiteral("lock"), path, QStringLiteral("read"), QStringLiteral("try"),
                           QStringLiteral("64")});
        QCOMPARE(holder.nextLine(), lockedLine(64));

        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        QVERIFY(file);
        MessageRecorder recorder;
        QVERIFY(!file->lock(SoloLockFile::LockRead, false));
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("SoloLockFile::lock(): too many readers")});
        QCOMPARE(recorder.messages().first().first, QtWarningMsg);
        QCOMPARE(file->lockMode(), SoloLockFile::LockNone);

        // The refused reader gave the write mutex back.
        std::unique_ptr<NamedMutex> writeMutex = NamedMutex::open(writeMutexName(path));
        QVERIFY(writeMutex);
        QCOMPARE(writeMutex->wait(false), NamedMutex::WaitResult::Acquired);
        QVERIFY(writeMutex->release());

        holder.send("unlock");
        QCOMPARE(holder.nextLine(), QByteArray("unlocked"));
        QVERIFY(file->lock(SoloLockFile::LockRead, false));
    }

    void blockingWriterWaitsForReaders()
    {
        const QString path = lockPath(QStringLiteral("blocking-lockfile"));
        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        QVERIFY(file);
        // The helper reads for 600 ms, then unlocks by itself.
        SoloHelper holder({QStringLiteral("lock"), path, QStringLiteral("read"), QStringLiteral("try"),
                           QStringLiteral("1"), QStringLiteral("600")});
        QCOMPARE(holder.nextLine(), lockedLine(1));
        QElapsedTimer timer;
        timer.start();
        MessageRecorder recorder;
        QVERIFY(!file->lock(SoloLockFile::LockWrite, false));
        QCOMPARE(file->lockMode(), SoloLockFile::LockNone);
        QVERIFY(file->lock(SoloLockFile::LockWrite, true));
        QVERIFY2(timer.elapsed() >= 300, QByteArray::number(timer.elapsed()).constData());
        QCOMPARE(holder.nextLine(), QByteArray("unlocked"));
        QVERIFY(recorder.messages().isEmpty());
    }

    void destructionReleasesAndKeepsTheFile()
    {
        const QString path = lockPath(QStringLiteral("kept-lockfile"));
        {
            std::unique_ptr<SoloLockFile> file = openedLockFile(path);
            QVERIFY(file);
            QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        }
        QVERIFY(QFile::exists(path));
        SoloHelper next({QStringLiteral("lock"), path, QStringLiteral("write"), QStringLiteral("try"),
                         QStringLiteral("1")});
        QCOMPARE(next.nextLine(), lockedLine(1));
    }
};

QTEST_GUILESS_MAIN(TestSoloLockFile)
#include "tst_sololockfile.moc"
