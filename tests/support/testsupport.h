#pragma once

// What every test program of the project shares: a private sandbox made before the
// application object exists, so a test started by hand never touches the real profile.
#include <QPixmapCache>
#include <QProcess>
#include <QString>
#include <QtTest>

#include <vector>

namespace tarvixtest {

// Makes a private folder in the real temporary folder and points HOME, the XDG folders,
// TMPDIR, the registry folder and every outside host at it (hosts at a closed local port),
// then makes its "work" folder current. Removed again when the process exits. Idempotent.
void isolate();

// The sandbox made by isolate() (empty before it).
QString sandboxRoot();

// The folders of a sandbox, with the environment variable that points at each ("work", the
// working directory, has none).
struct SandboxFolder
{
    const char *name;
    const char *variable;
};
const std::vector<SandboxFolder> &sandboxFolders();

// A small file system (tmpfs) mounted over a folder in this test process's own mount
// namespace, so that nobody else sees it and it goes away with the process; programs that the
// test starts afterwards see it too. What the folder held is hidden while it is mounted.
// Needs root: without it (or without mount namespaces) isMounted() is false and why() says
// so, for a QSKIP. Unmounted when the object goes.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &folder, qint64 sizeBytes = 4 << 20);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return mounted; }
    QString why() const { return reason; }
    // Takes all the room but freePages pages with a filler file (".small-disk-filler");
    // false (why() says why) when there is not that much room left.
    bool leaveFree(int freePages);
    // Pages still free.
    qint64 freePages() const;

private:
    QString folder;
    bool mounted = false;
    QString reason;
};

// Another process (util-linux flock) that holds an exclusive lock on a file or folder, as a
// live writer does, until the object goes.
class LockHolder
{
public:
    LockHolder() = default;
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    // Starts the holder and returns once it holds path; false when it does not within seconds.
    bool hold(const QString &path);

private:
    QProcess holder;
};

} // namespace tarvixtest

// QTEST_MAIN with the sandbox first (the application class follows the libraries linked,
// as Qt's own macro chooses it). A program that makes the windows over and over would decode
// their large backgrounds each time once the toolkit's image cache (10 MiB) is full, which
// made up most of its time: the tests keep every image they have decoded.
#define TARVIX_TEST_MAIN(TestObject)                                                        \
    int main(int argc, char *argv[])                                                        \
    {                                                                                       \
        ::tarvixtest::isolate();                                                            \
        qAddPreRoutine([] { QPixmapCache::setCacheLimit(256 * 1024); });                    \
        QTEST_MAIN_IMPL(TestObject)                                                         \
    }

// QTEST_GUILESS_MAIN with the sandbox first.
#define TARVIX_TEST_GUILESS_MAIN(TestObject)                                                \
    int main(int argc, char *argv[])                                                        \
    {                                                                                       \
        ::tarvixtest::isolate();                                                            \
        QTest::Internal::callInitMain<TestObject>();                                        \
        QCoreApplication app(argc, argv);                                                   \
        TestObject test;                                                                    \
        QTEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&test, argc, argv);                                             \
    }
