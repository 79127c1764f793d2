/*
 * Tests SoloLockFile, a read/write lock tied to a file path whose exclusion comes from named
 * mutexes, not from the file's contents. open() is checked against files planted at the path and
 * against each open mode; lock() and unlock() are checked through the mutexes they create. The
 * write mutex is named after the lowercased absolute path, and reader slots use that name with an
 * index appended. A write lock holds the write mutex and keeps readers out of the slots; a read
 * lock passes through the write mutex, gives it back and keeps one slot, with at most 64 readers.
 * Holders in other processes run as SoloHelper with "lock" arguments, answer "locked N" and
 * "unlocked", and can be killed so that their mutexes are left abandoned.
 */
#include "sololockfile.h"

#include "namedmutex.h"

#include "helpers/solotesting.h"
#include "messagerecorder.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using SoloPrivate::SoloLockFile;
using platform::NamedMutex;

namespace {

// Resolves a bare name against the system temporary folder, so every test and helper given the
// same name meets the same absolute path.
QString lockPath(const QString &name)
{
    return QDir(QDir::tempPath()).absoluteFilePath(name);
}

// The write mutex of a lock file, as every participant names it.
QString writeMutexName(const QString &path)
{
    // The path is made absolute before it is lowercased, so "Case-LockFile" and "case-lockfile" in
    // the same folder give one name, e.g. "SoloLockFile mutex " followed by ".../case-lockfile".
    return QStringLiteral("SoloLockFile mutex ") + QFileInfo(path).absoluteFilePath().toLower();
}

// Returns null instead of a closed object, so each caller can check success with a single
// QVERIFY(file).
std::unique_ptr<SoloLockFile> openedLockFile(const QString &path)
{
    auto file = std::make_unique<SoloLockFile>();
    file->setFileName(path);
    if (!file->open(QIODevice::ReadWrite))
        return nullptr;
    return file;
}

// The line a helper prints once it holds its locks, e.g. "locked 64" for 64 reader slots.
QByteArray lockedLine(int count)
{
    return "locked " + QByteArray::number(count);
}

} // namespace

// Each slot drives SoloLockFile directly or against a helper process. The mutexes are checked
// through separate NamedMutex handles opened by name in this process. A handle whose wait(false)
// gives TimedOut shows that the mutex is held; one that gives Acquired shows that it is free.
class TestSoloLockFile : public QObject
{
    Q_OBJECT

private slots:
    void openRefusesTruncate()
    {
        tarvixtest::MessageRecorder recorder;
        const QString path = lockPath(QStringLiteral("truncate-lockfile"));
        SoloLockFile file;
        file.setFileName(path);
        // Truncate is refused outright, even though the file does not exist yet.
        QVERIFY(!file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(!file.isOpen());
        // The refusal comes before any file is created.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("SoloLockFile::open(): Truncate mode not allowed.")});
        QCOMPARE(recorder.messages().first().type, QtWarningMsg);

        recorder.clear();
        // The same object can still open once the mode is acceptable.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(QFile::exists(path));
        QVERIFY(recorder.isEmpty());
    }

    // The lock file's name is predictable and lies in a folder that others can write to.
    void opensOnlyARegularFileOfItsOwn_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("opens");
        QTest::newRow("nothing: created") << QStringLiteral("nothing") << true;
        QTest::newRow("own regular file") << QStringLiteral("file") << true;
        QTest::newRow("symlink to a missing file") << QStringLiteral("link-missing") << false;
        QTest::newRow("symlink to an existing file") << QStringLiteral("link-existing") << false;
        QTest::newRow("directory") << QStringLiteral("directory") << false;
        QTest::newRow("named pipe") << QStringLiteral("fifo") << false;
        QTest::newRow("file of another user") << QStringLiteral("foreign") << false;
        QTest::newRow("hard link to an own file") << QStringLiteral("hard-link") << false;
        if (::geteuid() == 0)
            QTest::newRow("device") << QStringLiteral("device") << false;
    }
    void opensOnlyARegularFileOfItsOwn()
    {
        QFETCH(QString, planted);
        QFETCH(bool, opens);
        // A fresh folder for each row keeps plants from meeting and is removed with them.
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/planted-XXXXXX"));
        QVERIFY(dir.isValid());
        // The name only follows the lock-file pattern; nothing here depends on its parts.
        const QString path = dir.path() + QStringLiteral("/soloapp-x-1-lockfile");
        const QString target = dir.path() + QStringLiteral("/elsewhere");
        const QByteArray pathBytes = QFile::encodeName(path);
        // "foreign" starts as an ordinary file of this user, and its owner is changed below.
        if (planted == QLatin1String("file") || planted == QLatin1String("foreign")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept");
        } else if (planted == QLatin1String("link-missing")) {
            QVERIFY(QFile::link(target, path));
        } else if (planted == QLatin1String("link-existing")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept");
            file.close();
            QVERIFY(QFile::link(target, path));
        } else if (planted == QLatin1String("hard-link")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept");
            file.close();
            // QFile has no hard-link call, so POSIX link() makes it.
            QCOMPARE(::link(QFile::encodeName(target).constData(), pathBytes.constData()), 0);
        } else if (planted == QLatin1String("device")) {
            QCOMPARE(::mknod(pathBytes.constData(), S_IFCHR | 0600, makedev(1, 3)), 0); // like /dev/null
        } else if (planted == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(path));
        } else if (planted == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(pathBytes.constData(), 0600), 0);
        }
        // Giving a file to another user needs root, so without it the row is skipped instead of
        // failing.
        if (planted == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("making a file of another user needs root");
            // "nobody" is used only as an owner that differs from the effective user; the stat
            // below proves the change took effect.
            const passwd *nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            QCOMPARE(::chown(pathBytes.constData(), nobody->pw_uid, nobody->pw_gid), 0);
            struct stat info;
            QCOMPARE(::stat(pathBytes.constData(), &info), 0);
            QVERIFY(info.st_uid != ::geteuid());
        }

        tarvixtest::MessageRecorder recorder;
        SoloLockFile file;
        file.setFileName(path);
        QCOMPARE(file.open(QIODevice::ReadWrite), opens);
        QCOMPARE(file.isOpen(), opens);
        // A refused plant is turned down silently; only the later lock attempt warns.
        QVERIFY(recorder.isEmpty());
        if (opens) {
            // The mode is reported exactly as asked for, with no extra flags.
            QCOMPARE(file.openMode(), QIODevice::OpenMode(QIODevice::ReadWrite));
            // The descriptor is close-on-exec, so helpers and other programs started later do not
            // inherit it.
            QVERIFY(::fcntl(file.handle(), F_GETFD) & FD_CLOEXEC);
            struct stat info;
            QCOMPARE(::fstat(file.handle(), &info), 0);
            QVERIFY(S_ISREG(info.st_mode));
            QCOMPARE(info.st_uid, ::geteuid());
            // The very file at the name, held through the descriptor that was checked.
            struct stat named;
            // lstat is used so that a symlink at the name would show as the link itself, not as
            // its target.
            QCOMPARE(::lstat(pathBytes.constData(), &named), 0);
            QCOMPARE(info.st_dev, named.st_dev);
            QCOMPARE(info.st_ino, named.st_ino);
            // The file is what it was: the lock never writes to it.
            QCOMPARE(file.readAll(), QByteArray(planted == QLatin1String("file") ? "kept" : ""));
            QVERIFY(file.lock(SoloLockFile::LockWrite, false));
            // A separate handle in this process sees the write mutex held, so lock() holds it
            // rather than just marking the object.
            std::unique_ptr<NamedMutex> writeMutex = NamedMutex::open(writeMutexName(path));
            QVERIFY(writeMutex);
            QCOMPARE(writeMutex->wait(false), NamedMutex::WaitResult::TimedOut);
        } else {
            QCOMPARE(file.fileName(), path);
            // A refused file is like one that could not be opened: no lock on it.
            QVERIFY(!file.lock(SoloLockFile::LockWrite, false));
            QCOMPARE(recorder.texts(), QStringList{QStringLiteral("SoloLockFile::lock(): file is not opened")});
        }
        // Following the dangling link would have created the target.
        if (planted == QLatin1String("link-missing"))
            QVERIFY2(!QFileInfo::exists(target), "created the file the link points to");
        // The file behind a refused link must be left unread and unchanged.
        if (planted == QLatin1String("link-existing") || planted == QLatin1String("hard-link")) {
            QFile kept(target);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("kept"));
        }
    }

    // The open mode is kept as QFile would keep it; only write modes create the file.
    void openModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("opens");
        QTest::newRow("read-only, missing") << int(QIODevice::ReadOnly) << false << false;
        QTest::newRow("read-only, existing") << int(QIODevice::ReadOnly) << true << true;
        QTest::newRow("write-only, missing") << int(QIODevice::WriteOnly) << false << true;
        // ExistingOnly on a missing file must fail even though the mode could create.
        QTest::newRow("existing only, missing") << int(QIODevice::ReadWrite | QIODevice::ExistingOnly) << false
                                                << false;
        // NewOnly on an existing file must fail and leave the existing file as it is.
        QTest::newRow("new only, existing") << int(QIODevice::ReadWrite | QIODevice::NewOnly) << true << false;
        QTest::newRow("new only, missing") << int(QIODevice::ReadWrite | QIODevice::NewOnly) << false << true;
    }
    void openModes()
    {
        QFETCH(int, mode);
        QFETCH(bool, existing);
        QFETCH(bool, opens);
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/modes-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/m-lockfile");
        if (existing) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        SoloLockFile file;
        file.setFileName(path);
        QCOMPARE(file.open(QIODevice::OpenMode(mode)), opens);
        // A failed open must not leave a file behind, and a read-only open of a missing file
        // creates nothing.
        QCOMPARE(QFileInfo::exists(path), existing || opens);
        if (!opens)
            return;
        QCOMPARE(int(file.openMode()), mode);
        QCOMPARE(file.isReadable(), bool(mode & QIODevice::ReadOnly));
        QCOMPARE(file.isWritable(), bool(mode & QIODevice::WriteOnly));
        // A read-only mode must reach the descriptor itself, so a raw write through it fails with
        // -1.
        if (!file.isWritable())
            QCOMPARE(::write(file.handle(), "x", 1), ssize_t(-1));
        struct stat info;
        QCOMPARE(::fstat(file.handle(), &info), 0);
        // An existing file keeps its 4 bytes ("kept"), so no mode truncates.
        QCOMPARE(info.st_size, off_t(existing ? 4 : 0));
    }

    void unopenedFileLocksNothing()
    {
        tarvixtest::MessageRecorder recorder;
        const QString path = lockPath(QStringLiteral("never-opened-lockfile"));
        SoloLockFile file;
        file.setFileName(path);
        QVERIFY(!file.lock(SoloLockFile::LockWrite, false));
        QVERIFY(!file.unlock());
        // Each call gives its own warning, naming the method that was refused.
        QCOMPARE(recorder.texts(), (QStringList{QStringLiteral("SoloLockFile::lock(): file is not opened"),
                                               QStringLiteral("SoloLockFile::unlock(): file is not opened")}));
        QCOMPARE(file.lockMode(), SoloLockFile::LockNone);
        // errno is cleared so that ENOENT can only come from the open below, showing that no write
        // mutex was ever created for this path.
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

        // Switching to a read lock gives the write mutex back and keeps slot 0 instead.
        QVERIFY(file->lock(SoloLockFile::LockRead, false));
        QCOMPARE(writeMutex->wait(false), NamedMutex::WaitResult::Acquired);
        // The probe releases what it took, so the unlock below is the only change seen by slot 0.
        QVERIFY(writeMutex->release());
        std::unique_ptr<NamedMutex> slot0 = NamedMutex::open(writeMutexName(path) + QLatin1Char('0'));
        QVERIFY(slot0);
        QCOMPARE(slot0->wait(false), NamedMutex::WaitResult::TimedOut);
        QVERIFY(file->unlock());
        // unlock() gives the slot back, so it becomes free to any waiter.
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
        // The helper holds one write lock on its path until it is told "unlock".
        SoloHelper holder({QStringLiteral("lock"), lockPath(holderName), QStringLiteral("write"),
                           QStringLiteral("try"), QStringLiteral("1")});
        QCOMPARE(holder.nextLine(), lockedLine(1));

        std::unique_ptr<SoloLockFile> file = openedLockFile(lockPath(ownName));
        QVERIFY(file);
        tarvixtest::MessageRecorder recorder;
        QElapsedTimer timer;
        timer.start();
        // Both kinds fail while another process writes, and lockedElsewhere() tells that the lock
        // is held by someone else, not that it failed.
        QVERIFY(!file->lock(SoloLockFile::LockWrite, false));
        QVERIFY(file->lockedElsewhere());
        QVERIFY(!file->lock(SoloLockFile::LockRead, false));
        QVERIFY(file->lockedElsewhere());
        // A non-blocking attempt answers at once, far below one second.
        QVERIFY2(timer.elapsed() < 1000, "a non-blocking lock waited");
        // A failed attempt leaves the object holding nothing.
        QCOMPARE(file->lockMode(), SoloLockFile::LockNone);
        // Contention alone gives no warning.
        QVERIFY(recorder.isEmpty());

        holder.send("unlock");
        QCOMPARE(holder.nextLine(), QByteArray("unlocked"));
        QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        // Asking again for the kind already held succeeds without trying any mutex.
        QVERIFY(file->lock(SoloLockFile::LockWrite, false)); // held already: true at once
        QCOMPARE(file->lockMode(), SoloLockFile::LockWrite);
        QVERIFY(recorder.isEmpty());
    }

    // A lock that cannot even be tried (its mutex folder is taken by a file) is not a lock
    // held by someone else: the caller must be able to tell the two apart.
    void lockThatCannotBeTriedIsNoOtherHolder()
    {
        const QString path = lockPath(QStringLiteral("untried-lockfile"));
        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        QVERIFY(file);
        // The folder where NamedMutex keeps its mutex files; a regular file put in its place makes
        // every new mutex fail with ENOTDIR.
        const QString folder = NamedMutex::mutexDirectory();
        QVERIFY(!folder.isEmpty());
        QDir(folder).removeRecursively();
        QVERIFY(QFile(folder).open(QIODevice::WriteOnly));
        tarvixtest::MessageRecorder recorder;
        // The outcome is read before the folder is freed, and the folder is freed before any
        // check, so a failing check cannot leave it blocked for later tests.
        const bool locked = file->lock(SoloLockFile::LockWrite, false);
        const bool elsewhere = file->lockedElsewhere();
        const QString reason = file->errorString();
        QVERIFY(QFile::remove(folder));

        QVERIFY(!locked);
        QVERIFY(!elsewhere);
        // The mutex file is named, since it is not the lock file itself.
        QCOMPARE(reason, NamedMutex::filePath(writeMutexName(path)) + QStringLiteral(": ") + qt_error_string(ENOTDIR));
        QCOMPARE(recorder.messages().size(), 1);
        QCOMPARE(recorder.texts().first(),
                 QStringLiteral("SoloLockFile::lock(): CreateMutex failed (%1)").arg(qt_error_string(ENOTDIR)));
        // Once the folder can be made again, the same object locks.
        QVERIFY(file->lock(SoloLockFile::LockWrite, false));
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
        // Each kind gets its own path, so a mutex abandoned by one row cannot affect the other.
        const QString path = lockPath(QStringLiteral("killed-") + kind + QStringLiteral("-lockfile"));
        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        QVERIFY(file);
        // The helper holds one lock of the given kind; even a single reader keeps the writer out.
        SoloHelper holder({QStringLiteral("lock"), path, kind, QStringLiteral("try"), QStringLiteral("1")});
        QCOMPARE(holder.nextLine(), lockedLine(1));
        QVERIFY(!file->lock(SoloLockFile::LockWrite, false));

        // Killed without unlocking, the helper leaves its mutex abandoned, and lock() takes it as
        // free, with no warning.
        holder.killHard();
        tarvixtest::MessageRecorder recorder;
        QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        QVERIFY(recorder.isEmpty());
    }

    // Readers that die while they hold their slots: every slot they leave, at whatever
    // index, is abandoned, and an abandoned slot counts as free.
    void killedReadersLeaveTheLockFree_data()
    {
        QTest::addColumn<bool>("bothKilled");
        QTest::newRow("slots 0 and 1 of one process") << true;
        QTest::newRow("slot 1 only, slot 0 released") << false;
    }
    void killedReadersLeaveTheLockFree()
    {
        QFETCH(bool, bothKilled);
        // Each row has its own path, so the slots left by one row do not carry over to the other.
        const QString path = lockPath(bothKilled ? QStringLiteral("dead-readers-lockfile")
                                                 : QStringLiteral("dead-reader-1-lockfile"));
        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        QVERIFY(file);
        // Each helper is run with these arguments plus the number of read locks it takes.
        const QStringList reading{QStringLiteral("lock"), path, QStringLiteral("read"), QStringLiteral("try")};
        std::unique_ptr<SoloHelper> first;
        std::unique_ptr<SoloHelper> victim;
        if (bothKilled) {
            // A single helper holding two read locks takes slots 0 and 1.
            victim = std::make_unique<SoloHelper>(reading + QStringList{QStringLiteral("2")});
            QCOMPARE(victim->nextLine(), lockedLine(2));
        } else {
            // The first helper takes slot 0 and the victim takes slot 1; once the first unlocks,
            // only slot 1 is held, at an index above a free slot.
            first = std::make_unique<SoloHelper>(reading + QStringList{QStringLiteral("1")});
            QCOMPARE(first->nextLine(), lockedLine(1));
            victim = std::make_unique<SoloHelper>(reading + QStringList{QStringLiteral("1")});
            QCOMPARE(victim->nextLine(), lockedLine(1));
            first->send("unlock");
            QCOMPARE(first->nextLine(), QByteArray("unlocked"));
        }
        // The readers sit in slots 0 and 1, and no further slot exists.
        std::unique_ptr<NamedMutex> slot1 = NamedMutex::open(writeMutexName(path) + QLatin1Char('1'));
        QVERIFY(slot1);
        QCOMPARE(slot1->wait(false), NamedMutex::WaitResult::TimedOut);
        // The probe handle is dropped so that only the victim stays linked to slot 1.
        slot1.reset();
        QVERIFY(NamedMutex::open(writeMutexName(path) + QLatin1Char('0')));
        errno = 0;
        // errno is cleared so that ENOENT can only come from this open: slot 2 was never created.
        QVERIFY(!NamedMutex::open(writeMutexName(path) + QLatin1Char('2')));
        QCOMPARE(errno, ENOENT);
        // The writer is kept out as long as the victim lives.
        QVERIFY(!file->lock(SoloLockFile::LockWrite, false));

        victim->killHard();
        tarvixtest::MessageRecorder recorder;
        QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        QCOMPARE(file->lockMode(), SoloLockFile::LockWrite);
        QVERIFY(recorder.isEmpty());
        // It holds the slots now: a new reader is kept out.
        std::unique_ptr<SoloLockFile> reader = openedLockFile(path);
        QVERIFY(reader);
        QVERIFY(!reader->lock(SoloLockFile::LockRead, false));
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
        tarvixtest::MessageRecorder recorder;
        QVERIFY(reader->lock(SoloLockFile::LockRead, false));
        QCOMPARE(reader->lockMode(), SoloLockFile::LockRead);
        QVERIFY(!writer->lock(SoloLockFile::LockWrite, false));
        QCOMPARE(writer->lockMode(), SoloLockFile::LockNone);

        QVERIFY(reader->lock(SoloLockFile::LockNone, false)); // the same as unlock()
        QCOMPARE(reader->lockMode(), SoloLockFile::LockNone);
        // Giving up this process's read lock does not help the writer while the helper still
        // reads.
        QVERIFY(!writer->lock(SoloLockFile::LockWrite, false)); // the other process still reads

        holder.send("unlock");
        QCOMPARE(holder.nextLine(), QByteArray("unlocked"));
        // The writer now holds the slots, so a reader is refused even within this process.
        QVERIFY(writer->lock(SoloLockFile::LockWrite, false));
        QVERIFY(!reader->lock(SoloLockFile::LockRead, false));
        QVERIFY(recorder.isEmpty());
    }

    void changingKindReleasesFirst()
    {
        const QString path = lockPath(QStringLiteral("change-lockfile"));
        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        std::unique_ptr<SoloLockFile> other = openedLockFile(path);
        QVERIFY(file && other);
        // Moving from read to write succeeds when no other reader is present.
        QVERIFY(file->lock(SoloLockFile::LockRead, false));
        QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        QCOMPARE(file->lockMode(), SoloLockFile::LockWrite);
        // The write lock keeps another reader out.
        QVERIFY(!other->lock(SoloLockFile::LockRead, false));
        // Going down from write to read releases the write lock first, so the second reader can
        // then come in.
        QVERIFY(file->lock(SoloLockFile::LockRead, false));
        QCOMPARE(file->lockMode(), SoloLockFile::LockRead);
        QVERIFY(other->lock(SoloLockFile::LockRead, false));
        // The read lock is given up before the write attempt and is not restored when that attempt
        // fails.
        QVERIFY(!file->lock(SoloLockFile::LockWrite, false)); // the other reader stays
        QCOMPARE(file->lockMode(), SoloLockFile::LockNone);
    }

    void sixtyFifthReaderIsRefused()
    {
        const QString path = lockPath(QStringLiteral("readers-lockfile"));
        // The helper fills all 64 reader slots with one process.
        SoloHelper holder({QStringLiteral("lock"), path, QStringLiteral("read"), QStringLiteral("try"),
                           QStringLiteral("64")});
        QCOMPARE(holder.nextLine(), lockedLine(64));

        std::unique_ptr<SoloLockFile> file = openedLockFile(path);
        QVERIFY(file);
        tarvixtest::MessageRecorder recorder;
        // With every slot taken, the attempt is refused with a warning, not treated as contention.
        QVERIFY(!file->lock(SoloLockFile::LockRead, false));
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("SoloLockFile::lock(): too many readers")});
        QCOMPARE(recorder.messages().first().type, QtWarningMsg);
        QCOMPARE(file->lockMode(), SoloLockFile::LockNone);

        // The refused reader gave the write mutex back.
        std::unique_ptr<NamedMutex> writeMutex = NamedMutex::open(writeMutexName(path));
        QVERIFY(writeMutex);
        QCOMPARE(writeMutex->wait(false), NamedMutex::WaitResult::Acquired);
        QVERIFY(writeMutex->release());

        holder.send("unlock");
        QCOMPARE(holder.nextLine(), QByteArray("unlocked"));
        // One slot freed is enough for the next reader.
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
        // The timer starts only after the helper reports its lock, so part of its 600 ms may
        // already have passed; 300 ms is the bound checked.
        QCOMPARE(holder.nextLine(), lockedLine(1));
        QElapsedTimer timer;
        timer.start();
        tarvixtest::MessageRecorder recorder;
        // Without blocking the writer fails at once and holds nothing.
        QVERIFY(!file->lock(SoloLockFile::LockWrite, false));
        QCOMPARE(file->lockMode(), SoloLockFile::LockNone);
        // With blocking it waits until the helper unlocks by itself and then holds the write lock.
        QVERIFY(file->lock(SoloLockFile::LockWrite, true));
        QVERIFY2(timer.elapsed() >= 300, QByteArray::number(timer.elapsed()).constData());
        // The helper's own report of its unlock comes only after the blocking lock returned.
        QCOMPARE(holder.nextLine(), QByteArray("unlocked"));
        QVERIFY(recorder.isEmpty());
    }

    void destructionReleasesAndKeepsTheFile()
    {
        const QString path = lockPath(QStringLiteral("kept-lockfile"));
        {
            // Destroying the object while it holds the write lock releases the lock.
            std::unique_ptr<SoloLockFile> file = openedLockFile(path);
            QVERIFY(file);
            QVERIFY(file->lock(SoloLockFile::LockWrite, false));
        }
        // The lock file itself stays, and only the mutex is released.
        QVERIFY(QFile::exists(path));
        // A fresh process can take the write lock straight away, so nothing was left held.
        SoloHelper next({QStringLiteral("lock"), path, QStringLiteral("write"), QStringLiteral("try"),
                         QStringLiteral("1")});
        QCOMPARE(next.nextLine(), lockedLine(1));
    }
};

TARVIX_TEST_GUILESS_MAIN(TestSoloLockFile)
#include "tst_sololockfile.moc"
