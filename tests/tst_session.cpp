// The private folder of the single-instance guard: which place is taken, and that nothing
// another user made, and no link, is ever taken for it.
#include "session.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using platform::PrivateFolderPlaces;

namespace {

// A uid that no process of this run uses, for folders "of another user".
constexpr uid_t kOtherUser = 64999;

} // namespace

// Each private slot is a QtTest case, and a slot ending in _data supplies the rows that the slot
// of the same name without that suffix runs once each.
class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void placeTaken_data();
    void placeTaken();
    void takenFallbackFails_data();
    void takenFallbackFails();
    void processPlaces();
};

void TestSession::placeTaken_data()
{
    // "missing" names a path that is never made, "relative" gives the bare name "runtime", and ""
    // leaves the runtime place unset.
    QTest::addColumn<QString>("runtime");   // "good", "open", "link", "missing", "relative", "foreign", ""
    QTest::addColumn<bool>("withRun");      // a system run folder is given (the superuser's case)
    QTest::addColumn<QString>("expected");  // "runtime", "run", "temp"

    QTest::newRow("runtime folder") << "good" << true << "runtime";
    QTest::newRow("no runtime folder") << "" << false << "temp";
    QTest::newRow("runtime open to others") << "open" << false << "temp";
    QTest::newRow("runtime is a link") << "link" << false << "temp";
    QTest::newRow("runtime missing") << "missing" << false << "temp";
    QTest::newRow("runtime relative") << "relative" << false << "temp";
    QTest::newRow("superuser without runtime") << "" << true << "run";
    QTest::newRow("superuser, runtime open") << "open" << true << "run";
    // Handing a folder to another uid with chown needs the superuser, so this row exists only when
    // the test runs as root.
    if (::geteuid() == 0)
        QTest::newRow("runtime of another user") << "foreign" << false << "temp";
}

void TestSession::placeTaken()
{
    QFETCH(QString, runtime);
    QFETCH(bool, withRun);
    QFETCH(QString, expected);

    // A fresh temporary base per row keeps one row's folders from deciding another's, and it is
    // removed when the case ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.path();
    // "run" and "tmp" always exist, so a fallback never fails for want of a parent; "real-runtime"
    // is only the target of the "link" row.
    for (const char *sub : {"run", "tmp", "real-runtime"})
        QVERIFY(QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub)));
    const QString runtimePath = base + QStringLiteral("/runtime");
    if (runtime == QLatin1String("good") || runtime == QLatin1String("open") || runtime == QLatin1String("foreign")) {
        QVERIFY(QDir().mkpath(runtimePath));
        // 0700 leaves group and others no access, while 0755 lets them read and enter, which alone
        // makes the "open" folder unusable.
        QCOMPARE(::chmod(QFile::encodeName(runtimePath).constData(), runtime == QLatin1String("open") ? 0755 : 0700), 0);
        if (runtime == QLatin1String("foreign"))
            QCOMPARE(::chown(QFile::encodeName(runtimePath).constData(), kOtherUser, kOtherUser), 0);
    } else if (runtime == QLatin1String("link")) {
        // The link's target is itself private, so only the fact that the runtime path is a link
        // can make it be passed over.
        QCOMPARE(::chmod(QFile::encodeName(base + QStringLiteral("/real-runtime")).constData(), 0700), 0);
        QVERIFY(QFile::link(base + QStringLiteral("/real-runtime"), runtimePath));
    }

    PrivateFolderPlaces places;
    if (runtime == QLatin1String("relative"))
        places.runtimeDirectory = QStringLiteral("runtime");
    else if (!runtime.isEmpty())
        places.runtimeDirectory = runtimePath;
    if (withRun)
        places.systemRunDirectory = base + QStringLiteral("/run");
    places.temporaryDirectory = base + QStringLiteral("/tmp");

    QString failure;
    const QString folder = platform::userPrivateFolder(places, &failure);
    // For an effective uid of 1000 this gives "/tarvix-guard-1000", which is added below "run" or
    // "tmp"; a runtime folder is expected as given, with nothing added.
    const QString own = QStringLiteral("/tarvix-guard-") + QString::number(::geteuid());
    const QString expectedFolder = expected == QLatin1String("runtime") ? runtimePath
                                   : expected == QLatin1String("run")   ? base + QStringLiteral("/run") + own
                                                                        : base + QStringLiteral("/tmp") + own;
    QCOMPARE(folder, expectedFolder);
    QCOMPARE(failure, QString());
    struct stat info;
    // lstat does not follow a link, so a link at the returned path fails the directory check
    // instead of passing through to its target.
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    // The folder must be owned by the caller with no group or other bits set: 0700 & 0077 is 0,
    // while 0755 & 0077 is 055.
    QCOMPARE(info.st_mode & 0077, mode_t(0));
    // Asked again, the same folder.
    QCOMPARE(platform::userPrivateFolder(places, &failure), folder);
}

// Something at our folder's name in the shared temporary folder that is not a private
// folder of ours is never used, and never changed: the guard cannot be set up, and says why.
void TestSession::takenFallbackFails_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("folder open to others") << "open";
    QTest::newRow("link to a private folder") << "link";
    QTest::newRow("file") << "file";
    QTest::newRow("pipe") << "pipe";
    // Here the temporary folder itself is never made, so nothing exists at the guard's name and
    // the lookup must fail without creating it.
    QTest::newRow("temporary folder missing") << "no temp";
    if (::geteuid() == 0)
        QTest::newRow("folder of another user") << "foreign";
}

void TestSession::takenFallbackFails()
{
    QFETCH(QString, planted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString temp = dir.path() + QStringLiteral("/tmp");
    // Only the temporary place is set, so this name below it is the one candidate and every
    // planted row must make the lookup fail.
    const QString ours = temp + QStringLiteral("/tarvix-guard-") + QString::number(::geteuid());
    const QByteArray oursName = QFile::encodeName(ours);
    if (planted != QLatin1String("no temp"))
        QVERIFY(QDir().mkpath(temp));
    if (planted == QLatin1String("open") || planted == QLatin1String("foreign")) {
        QCOMPARE(::mkdir(oursName.constData(), 0700), 0);
        // The "foreign" folder keeps 0700, so its owner alone, not its mode, is what must make it
        // be refused.
        QCOMPARE(::chmod(oursName.constData(), planted == QLatin1String("open") ? 0777 : 0700), 0);
        if (planted == QLatin1String("foreign"))
            QCOMPARE(::chown(oursName.constData(), kOtherUser, kOtherUser), 0);
    } else if (planted == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/elsewhere")));
        // The link points at a private folder, so accepting it would have to come from following
        // the link.
        QCOMPARE(::chmod(QFile::encodeName(dir.path() + QStringLiteral("/elsewhere")).constData(), 0700), 0);
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/elsewhere"), ours));
    } else if (planted == QLatin1String("file")) {
        QVERIFY(QFile(ours).open(QIODevice::WriteOnly));
    } else if (planted == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(oursName.constData(), 0600), 0);
    }
    struct stat before;
    // In the "no temp" row nothing exists, so existed is false and the later check asserts that
    // nothing appears.
    const bool existed = ::lstat(oursName.constData(), &before) == 0;

    PrivateFolderPlaces places;
    places.temporaryDirectory = temp;
    QString failure;
    // A refusal returns an empty path, and the failure text must begin with the path that was
    // refused.
    QCOMPARE(platform::userPrivateFolder(places, &failure), QString());
    QVERIFY2(failure.startsWith(ours), qPrintable(failure));

    struct stat after;
    QCOMPARE(::lstat(oursName.constData(), &after) == 0, existed);
    if (existed) {
        // Unchanged mode, owner and inode show that the planted entry was neither chmodded,
        // chowned nor swapped for a new one.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_ino, before.st_ino);
    }
}

void TestSession::processPlaces()
{
    const PrivateFolderPlaces places = platform::privateFolderPlaces();
    QCOMPARE(places.runtimeDirectory, qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // A system run folder is offered only to the superuser; everyone else gets an empty string.
    QCOMPARE(places.systemRunDirectory, ::geteuid() == 0 ? QStringLiteral("/run") : QString());
    QCOMPARE(places.temporaryDirectory, QDir::tempPath());
    // The sandbox's runtime folder is private, so it is the one.
    QString failure;
    // The runtime place is cleaned before the comparison, so a trailing slash or a "." in
    // XDG_RUNTIME_DIR does not cause a mismatch.
    QCOMPARE(platform::userPrivateFolder(&failure), QDir::cleanPath(places.runtimeDirectory));
}

TARVIX_TEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
