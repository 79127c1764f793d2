/*
 * Exercises NamedMutex, a lock shared between processes and found by name. Open finds only names
 * that were created, and handles to one name exclude each other. A holder that dies without
 * releasing is reported as Abandoned. Both the folder and the per-name file must be this user's
 * own private directory and regular file, or create and open are refused. waitAll takes every
 * mutex or none. Another process is reached through SoloHelper, which runs a helper that takes the
 * named mutex, reports "acquired" and answers the line commands "unlock" and "quit".
 */
#include "namedmutex.h"

#include "helpers/solotesting.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using platform::NamedMutex;
using WaitResult = NamedMutex::WaitResult;
// Registers WaitResult with the meta-type system so it can serve as a QFETCH data column and be
// compared by QCOMPARE.
Q_DECLARE_METATYPE(WaitResult)

class TestNamedMutex : public QObject
{
    Q_OBJECT

private slots:
    void openFindsOnlyCreatedMutexes()
    {
        // The name holds spaces, slashes and a non-ASCII letter, so create and open must cope with
        // characters that a plain path component cannot hold as they are.
        const QString name = QStringLiteral("open test/with slashes and ümlauts");
        // errno is cleared first, so the ENOENT checked below can only come from this failed open.
        errno = 0;
        QVERIFY(!NamedMutex::open(name));
        QCOMPARE(errno, ENOENT);

        // created stays alive across the open calls below, so the name exists while they run.
        std::unique_ptr<NamedMutex> created = NamedMutex::create(name);
        QVERIFY(created);
        QVERIFY(NamedMutex::open(name));
        // Names are case-sensitive, as kernel object names are.
        QVERIFY(!NamedMutex::open(name.toUpper()));

        struct stat info;
        // lstat rather than stat, so a symbolic link at the folder's place is seen as a link and
        // fails S_ISDIR.
        QCOMPARE(::lstat(QFile::encodeName(NamedMutex::mutexDirectory()).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so only exactly
        // 0700 passes; 0755 or 01700 would fail.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, ::geteuid());
    }

    void handlesExcludeEachOther()
    {
        std::unique_ptr<NamedMutex> first = NamedMutex::create(QStringLiteral("exclusion"));
        std::unique_ptr<NamedMutex> second = NamedMutex::open(QStringLiteral("exclusion"));
        QVERIFY(first && second);
        // wait(false) is the non-blocking try. The second handle lives in the same process yet
        // still gets TimedOut, so exclusion is per handle, not per process.
        QCOMPARE(first->wait(false), WaitResult::Acquired);
        QCOMPARE(second->wait(false), WaitResult::TimedOut);
        // A handle that does not hold the lock cannot release it: release returns false with errno
        // EPERM.
        QVERIFY(!second->release());
        QCOMPARE(errno, EPERM);
        QVERIFY(first->release());
        QCOMPARE(second->wait(false), WaitResult::Acquired);
        QVERIFY(second->release());
    }

    // One row kills the holder while it holds the lock, expecting Abandoned; the other lets it
    // unlock and quit normally, expecting a plain Acquired.
    void deadOwnerIsReportedAsAbandoned_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<WaitResult>("expected");
        QTest::newRow("owner killed") << true << WaitResult::Abandoned;
        QTest::newRow("owner released and ended") << false << WaitResult::Acquired;
    }
    void deadOwnerIsReportedAsAbandoned()
    {
        QFETCH(bool, killed);
        QFETCH(WaitResult, expected);
        // The row tag is part of the name, so each row uses its own mutex and a leftover from one
        // row cannot affect the other.
        const QString name = QStringLiteral("abandoned ") + QTest::currentDataTag();
        {
            // The helper object goes out of scope at the closing brace, before the name is
            // reopened below.
            SoloHelper holder({QStringLiteral("mutex"), name});
            // Waiting for "acquired" ensures the helper really holds the lock before this process
            // probes it; otherwise the TimedOut check could race the helper.
            QCOMPARE(holder.nextLine(), QByteArray("acquired"));
            std::unique_ptr<NamedMutex> mutex = NamedMutex::open(name);
            QVERIFY(mutex);
            QCOMPARE(mutex->wait(false), WaitResult::TimedOut);
            if (killed) {
                holder.killHard();
            } else {
                holder.send("unlock");
                QCOMPARE(holder.nextLine(), QByteArray("unlocked"));
                holder.send("quit");
                QVERIFY(holder.process.waitForFinished(5000));
            }
        }
        std::unique_ptr<NamedMutex> mutex = NamedMutex::open(name);
        QVERIFY(mutex);
        // Abandoned still hands the lock over, which is why release succeeds next; the following
        // wait gives Acquired, so the abandoned state is reported only once.
        QCOMPARE(mutex->wait(false), expected);
        QVERIFY(mutex->release());
        QCOMPARE(mutex->wait(false), WaitResult::Acquired);
    }

    // Rows plant a folder with mode 0755 at the folder's path, or a symbolic link pointing at the
    // real folder.
    void unsafeFolderIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("open to others") << QStringLiteral("mode");
        QTest::newRow("symbolic link") << QStringLiteral("link");
    }
    void unsafeFolderIsRefused()
    {
        QFETCH(QString, kind);
        const QByteArray folder = QFile::encodeName(NamedMutex::mutexDirectory());
        // create runs once first so the folder exists before it is moved aside.
        QVERIFY(NamedMutex::create(QStringLiteral("makes the folder")));
        const QByteArray moved = folder + ".saved";
        // The real folder is renamed aside and restored below, so the planted replacement does not
        // disturb existing mutex files.
        QCOMPARE(::rename(folder.constData(), moved.constData()), 0);
        if (kind == QLatin1String("mode")) {
            QCOMPARE(::mkdir(folder.constData(), 0700), 0);
            // chmod after mkdir sets 0755 exactly, whatever bits the process umask stripped from
            // mkdir's mode.
            QCOMPARE(::chmod(folder.constData(), 0755), 0);
        } else {
            QCOMPARE(::symlink(moved.constData(), folder.constData()), 0);
        }

        // Results are kept in locals and asserted only after the restore, because a failing
        // QVERIFY returns at once and would leave the planted folder in place.
        errno = 0;
        const bool refused = !NamedMutex::create(QStringLiteral("makes the folder"));
        const int error = errno;
        const bool openRefused = !NamedMutex::open(QStringLiteral("makes the folder"));

        if (kind == QLatin1String("mode"))
            ::rmdir(folder.constData());
        else
            ::unlink(folder.constData());
        QCOMPARE(::rename(moved.constData(), folder.constData()), 0);

        QVERIFY(refused);
        // Any of EACCES, ELOOP or ENOTDIR is accepted, so the test does not pin which check
        // refuses the folder.
        QVERIFY(error == EACCES || error == ELOOP || error == ENOTDIR);
        QVERIFY(openRefused);
    }

    // The owner marker is written into the mutex file: nothing but a regular file of this
    // user with no other name may stand there, and a pipe must not hold the caller.
    void foreignMutexFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("hard link") << QStringLiteral("hard link") << EMLINK;
        QTest::newRow("pipe with a reader") << QStringLiteral("pipe") << EPERM;
        QTest::newRow("symbolic link") << QStringLiteral("symbolic link") << ELOOP;
        // mknod of a character device needs root, so non-root runs have no device row.
        if (::geteuid() == 0)
            QTest::newRow("device") << QStringLiteral("device") << EPERM;
    }
    void foreignMutexFileIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        const QString name = QStringLiteral("planted ") + kind;
        QVERIFY(NamedMutex::create(QStringLiteral("makes the folder")));
        // filePath gives the path the mutex for this name uses; the check confirms it lies inside
        // the mutex folder before anything is planted there.
        const QString path = NamedMutex::filePath(name);
        QVERIFY(path.startsWith(NamedMutex::mutexDirectory() + QLatin1Char('/')));
        const QByteArray file = QFile::encodeName(path);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The victim lives in a temporary directory outside the mutex folder. Its six-byte content
        // is read back at the end to prove nothing wrote through a link.
        const QByteArray victim = QFile::encodeName(dir.filePath(QStringLiteral("victim")));
        {
            QFile target(QFile::decodeName(victim));
            QVERIFY(target.open(QIODevice::WriteOnly));
            QCOMPARE(target.write("victim"), qint64(6));
        }
        int reader = -1;
        if (kind == QLatin1String("hard link")) {
            QCOMPARE(::link(victim.constData(), file.constData()), 0);
        } else if (kind == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(file.constData(), 0600), 0);
            // Opening the read end non-blocking succeeds without a writer. With a reader attached,
            // an open for writing would also succeed at once, so only a type check can refuse the
            // FIFO.
            reader = ::open(file.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
        } else if (kind == QLatin1String("symbolic link")) {
            QCOMPARE(::symlink(victim.constData(), file.constData()), 0);
        } else {
            QCOMPARE(::mknod(file.constData(), S_IFCHR | 0600, makedev(1, 3)), 0); // like /dev/null
        }
        // Same inode and mode before and after prove the planted entry was neither replaced nor
        // changed.
        struct stat before;
        QCOMPARE(::lstat(file.constData(), &before), 0);

        errno = 0;
        const bool created = NamedMutex::create(name) != nullptr;
        const int createError = errno;
        errno = 0;
        const bool opened = NamedMutex::open(name) != nullptr;
        const int openError = errno;
        char byte;
        // A non-blocking read from a FIFO with no writer left returns 0 when nothing was written;
        // a byte written by the mutex code would make it 1.
        const ssize_t piped = reader >= 0 ? ::read(reader, &byte, 1) : 0;
        if (reader >= 0)
            ::close(reader);
        struct stat after;
        const int looked = ::lstat(file.constData(), &after);
        ::unlink(file.constData());

        // Assertions come after the unlink, so a failure does not leave the planted entry behind.
        QVERIFY(!created);
        QCOMPARE(createError, error);
        QVERIFY(!opened);
        QCOMPARE(openError, error);
        QCOMPARE(piped, ssize_t(0));
        QCOMPARE(looked, 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QFile target(QFile::decodeName(victim));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("victim"));
    }

    void waitAllTakesAllOrNone()
    {
        std::unique_ptr<NamedMutex> a = NamedMutex::create(QStringLiteral("all a"));
        std::unique_ptr<NamedMutex> b = NamedMutex::create(QStringLiteral("all b"));
        std::unique_ptr<NamedMutex> otherA = NamedMutex::open(QStringLiteral("all a"));
        std::unique_ptr<NamedMutex> otherB = NamedMutex::open(QStringLiteral("all b"));
        QVERIFY(a && b && otherA && otherB);

        // otherB holds b, so waitAll on a and b cannot complete without blocking.
        QCOMPARE(otherB->wait(false), WaitResult::Acquired);
        QCOMPARE(NamedMutex::waitAll({a.get(), b.get()}, false), WaitResult::TimedOut);
        // Nothing was kept from the failed attempt.
        QCOMPARE(otherA->wait(false), WaitResult::Acquired);
        QVERIFY(otherA->release());

        // A blocking wait comes back once the busy one is released, holding both.
        std::thread releaser([&otherB]() {
            // 300 ms here against the 250 ms lower bound below leaves slack for timer coarseness,
            // while still proving the blocking waitAll stayed until the release.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            otherB->release();
        });
        QElapsedTimer timer;
        timer.start();
        const WaitResult result = NamedMutex::waitAll({a.get(), b.get()}, true);
        const qint64 waited = timer.elapsed();
        releaser.join();
        QCOMPARE(result, WaitResult::Acquired);
        QVERIFY2(waited >= 250, QByteArray::number(waited).constData());
        // Both other handles now time out, proving the blocking waitAll holds both a and b.
        QCOMPARE(otherA->wait(false), WaitResult::TimedOut);
        QCOMPARE(otherB->wait(false), WaitResult::TimedOut);
        QVERIFY(a->release() && b->release());
    }
};

TARVIX_TEST_GUILESS_MAIN(TestNamedMutex)
#include "tst_namedmutex.moc"
