// Registration and extra files on their own, for what a silent installation cannot show:
// the auto-start value, the size limits of the uninstall entry, links into missing or
// relative folders, the font step's outcomes and the exact bytes of the extra files.
#include "installerinfo.h"
#include "registration.h"
#include "registry.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kUninstall = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57_is1");
const QString kRun =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Returns a marker instead of empty bytes when the file cannot be opened, so a missing or
// unreadable file fails a byte comparison visibly rather than matching an expected empty text.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Gives the desktop, applications and Quick Launch paths of the one shortcut name; the Quick
// Launch folder hangs off the parent of AppDataLocation, not AppDataLocation itself.
QStringList linkPaths()
{
    const QString name = QStringLiteral("/朔岚加速器.lnk");
    return {QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + name,
            QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + name,
            QFileInfo(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).absolutePath()
                + QStringLiteral("/Microsoft/Internet Explorer/Quick Launch") + name};
}

} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void estimatedSize_data();
    void estimatedSize();
    void registryValues_data();
    void registryValues();
    void registryFailuresAreReturned();
    void shortcuts_data();
    void shortcuts();
    void shortcutLeftovers_data();
    void shortcutLeftovers();
    void fontStep();
    void extraFiles();
};

// The version set here is the one registryValues expects as DisplayVersion.
void TestRegistration::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TarVix"));
    QCoreApplication::setApplicationVersion(QStringLiteral("11.2.0.4"));
    QVERIFY(InstallerInfo::instance() != nullptr);
    // The wrapper's private profile, never the real one.
    QVERIFY(!qEnvironmentVariableIsEmpty("TARVIX_REGISTRY_DIR"));
    // cleanup removes each link's whole folder recursively below the standard paths, so a home at
    // the root would put that removal outside any private profile.
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::HomeLocation) != QDir::rootPath());
}

void TestRegistration::cleanup()
{
    // Resets the global flag read by writeRegistration, deletes both store files and removes every
    // shortcut folder, so each row starts with no values and no profile folders unless it makes
    // them.
    autoStartEnabled = false;
    QFile::remove(platform::RegistryKey::storeFile(platform::RegistryView::View32));
    QFile::remove(platform::RegistryKey::storeFile(platform::RegistryView::View64));
    for (const QString &link : linkPaths())
        QDir(QFileInfo(link).absolutePath()).removeRecursively();
}

// Worked rows: 2047 bytes floor to 1 KiB; 3 MiB + 512 bytes give 3072; 2^42 bytes are 2^32 KiB,
// which wrap to 0 in 32 bits; (1024 << 32) | 0xFFFFFFFF is 2^32 + 0x3FFFFF KiB after flooring,
// keeping 0x3FFFFF; a high word of 1025 gives no value at all.
void TestRegistration::estimatedSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<bool>("written");
    QTest::addColumn<uint>("kib");

    QTest::newRow("nothing") << quint64(0) << true << 0u;
    QTest::newRow("fraction dropped") << quint64(2047) << true << 1u;
    QTest::newRow("demo-sized") << quint64(3) * 1024 * 1024 + 512 << true << 3072u;
    QTest::newRow("4 TiB wraps to zero") << (quint64(1) << 42) << true << 0u;
    QTest::newRow("high word 1024, low bits kept")
        << ((quint64(1024) << 32) | 0xFFFFFFFFu) << true << 0x3FFFFFu;
    QTest::newRow("high word 1025") << (quint64(1025) << 32) << false << 0u;
}

void TestRegistration::estimatedSize()
{
    QFETCH(quint64, bytes);
    QFETCH(bool, written);
    QFETCH(uint, kib);
    // An empty result means no EstimatedSize value is written, which registryValues checks through
    // its second row.
    const std::optional<uint> size = estimatedSizeKiB(bytes);
    QCOMPARE(size.has_value(), written);
    if (written)
        QCOMPARE(*size, kib);
}

void TestRegistration::registryValues_data()
{
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<quint64>("bytes");

    // 5121 bytes floor to 5 KiB, the EstimatedSize checked below.
    QTest::newRow("auto-start") << true << quint64(5 * 1024 + 1);
    // Past the size limit, so this row also shows the entry is written without EstimatedSize.
    QTest::newRow("no auto-start, size too large") << false << (quint64(1025) << 32);
}

void TestRegistration::registryValues()
{
    QFETCH(bool, autoStart);
    QFETCH(quint64, bytes);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // InstallLocation and the auto-start command are compared in native separators.
    const QString d = QDir::toNativeSeparators(folder.path());
    {
        // A value from an earlier installation that only auto-start may replace.
        platform::RegistryKey run(kRun, platform::RegistryView::View32);
        run.setValue(QStringLiteral("electron.app.tarvix"), QStringLiteral("old"));
    }

    // writeRegistration reads this global, so it must be set before the call.
    autoStartEnabled = autoStart;
    const std::optional<RegistryFailure> failure = writeRegistration(QDir(folder.path()), bytes);
    QVERIFY2(!failure, failure ? qPrintable(failure->value + QStringLiteral(": ") + failure->reason) : "");

    platform::RegistryKey run(kRun, platform::RegistryView::View32);
    // With auto-start the value becomes the install folder, a separator and "tarvix.exe
    // -autoLaunch"; without it the earlier "old" stays, so the writer does not delete it.
    QCOMPARE(run.value(QStringLiteral("electron.app.tarvix")),
             QVariant(autoStart ? d + QDir::separator() + QStringLiteral("tarvix.exe -autoLaunch")
                                : QStringLiteral("old")));
    platform::RegistryKey run64(kRun, platform::RegistryView::View64);
    // The auto-start value belongs to the 32-bit view only.
    QVERIFY(!run64.contains(QStringLiteral("electron.app.tarvix")));

    // src_channel is written to both views with the same text.
    for (const auto view : {platform::RegistryView::View32, platform::RegistryView::View64}) {
        platform::RegistryKey product(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc"), view);
        QCOMPARE(product.value(QStringLiteral("src_channel")), QVariant(QStringLiteral("channelalpha")));
    }

    // The uninstall entry is checked in the 64-bit view; the 32-bit check below shows it is not
    // duplicated there.
    platform::RegistryKey uninstall(kUninstall, platform::RegistryView::View64);
    QCOMPARE(uninstall.value(QStringLiteral("NoRepair")), QVariant(uint(1)));
    QCOMPARE(uninstall.value(QStringLiteral("NoModify")), QVariant(uint(1)));
    QCOMPARE(uninstall.value(QStringLiteral("InstallLocation")), QVariant(d));
    QCOMPARE(uninstall.value(QStringLiteral("DisplayVersion")), QVariant(QStringLiteral("11.2.0.4")));
    QCOMPARE(uninstall.contains(QStringLiteral("EstimatedSize")), autoStart);
    if (autoStart)
        QCOMPARE(uninstall.value(QStringLiteral("EstimatedSize")), QVariant(uint(5)));
    platform::RegistryKey uninstall32(kUninstall, platform::RegistryView::View32);
    QVERIFY(!uninstall32.contains(QStringLiteral("InstallLocation")));
}

void TestRegistration::shortcuts_data()
{
    QTest::addColumn<bool>("foldersExist");
    QTest::addColumn<bool>("relativeFolder");
    QTest::addColumn<bool>("earlierLinks");

    QTest::newRow("profile folders present") << true << false << false;
    QTest::newRow("relative install folder") << true << true << false;
    QTest::newRow("profile folders missing") << false << false << false;
    QTest::newRow("earlier installation elsewhere") << true << false << true;
}

void TestRegistration::shortcuts()
{
    QFETCH(bool, foldersExist);
    QFETCH(bool, relativeFolder);
    QFETCH(bool, earlierLinks);

    // Without this the folders stay missing, since cleanup removed them, and createShortcuts must
    // not create them.
    const QStringList links = linkPaths();
    if (foldersExist) {
        for (const QString &link : links)
            QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
    }
    // Shortcuts of an earlier installation into another folder are replaced, not kept.
    if (earlierLinks) {
        // These links point at another launcher, so a kept link would fail the target comparison
        // below.
        for (const QString &link : links)
            QVERIFY(QFile::link(QStringLiteral("/elsewhere/tarvix_launcher.exe"), link));
    }
    // Made under the current directory so a relative form of its path exists.
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/install-XXXXXX"));
    QVERIFY(folder.isValid());
    // The expected target below is the absolute launcher path, so a relative folder must be made
    // absolute before linking.
    const QString given = relativeFolder ? QDir::current().relativeFilePath(folder.path())
                                         : folder.path();
    // Guards that the row really hands over the kind of path it names.
    QVERIFY(QDir(given).isRelative() == relativeFolder);

    createShortcuts(QDir(given));

    const QString launcher = folder.path() + QStringLiteral("/tarvix_launcher.exe");
    for (const QString &link : links) {
        const QFileInfo info(link);
        // Shortcuts are symbolic links here, present exactly when their folder existed.
        QCOMPARE(info.isSymLink(), foldersExist);
        if (foldersExist)
            QCOMPARE(info.symLinkTarget(), launcher);
        else
            QVERIFY(!QFileInfo::exists(info.absolutePath()));
        // Nothing is left beside the shortcut.
        if (foldersExist)
            QCOMPARE(QDir(info.absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                     QStringList{info.fileName()});
    }
}

void TestRegistration::shortcutLeftovers_data()
{
    QTest::addColumn<QString>("name"); // beside the desktop shortcut; %1 = a pid that has ended
    QTest::addColumn<bool>("link");    // a symbolic link, else a regular file
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("foreign"); // owned by another user

    const QString ours = QStringLiteral("朔岚加速器.lnk.tarvix~0a1b2c3d4e5f6g7h.");
    QTest::newRow("link of an ended run") << ours + QStringLiteral("%1") << true << true << false;
    // Pid 1 stands for a run still alive, so its link stays even though the name matches.
    QTest::newRow("link of a live run") << ours + QStringLiteral("1") << true << false << false;
    QTest::newRow("regular file of an ended run") << ours + QStringLiteral("%1") << false << false << false;
    if (::geteuid() == 0)
        QTest::newRow("another user's link of an ended run")
                << ours + QStringLiteral("%1") << true << false << true;
    QTest::newRow("link of another shortcut")
            << "其他.lnk.tarvix~0a1b2c3d4e5f6g7h.%1" << true << false << false;
    QTest::newRow("link with more after the pid")
            << ours + QStringLiteral("%1.bak") << true << false << false;
    QTest::newRow("link with a leading zero") << ours + QStringLiteral("0%1") << true << false << false;
    // Drops the trailing dot, leaving the name without any pid.
    QTest::newRow("link without a pid") << ours.chopped(1) << true << false << false;
    QTest::newRow("random part one short")
            << "朔岚加速器.lnk.tarvix~0a1b2c3d4e5f6g7.%1" << true << false << false;
    QTest::newRow("link of the release before") << "朔岚加速器.lnk.new-%1" << true << false << false;
}

// A run killed between making its shortcut's link and renaming it leaves the link beside
// the shortcut; the next run that makes the shortcut there removes such links of runs that
// have ended, made by the same user under exactly that name, and nothing else. What a link
// points to is never touched.
void TestRegistration::shortcutLeftovers()
{
    QFETCH(QString, name);
    QFETCH(bool, link);
    QFETCH(bool, removed);
    QFETCH(bool, foreign);

    // The child exits at once and is reaped; kill then failing shows the pid names no running
    // process.
    const pid_t ended = ::fork();
    QVERIFY(ended >= 0);
    if (ended == 0)
        ::_exit(0);
    int status = 0;
    QCOMPARE(::waitpid(ended, &status, 0), ended);
    QCOMPARE(::kill(ended, 0), -1);

    const QStringList links = linkPaths();
    for (const QString &shortcut : links)
        QVERIFY(QDir().mkpath(QFileInfo(shortcut).absolutePath()));
    const QString desktop = QFileInfo(links.first()).absolutePath();
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString victim = elsewhere.filePath(QStringLiteral("tarvix_launcher.exe"));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("victim"), qint64(6));
    }
    // Rows with "%1" get the ended child's pid in place.
    const QString leftover =
            desktop + QLatin1Char('/') + (name.contains(QLatin1String("%1")) ? name.arg(ended) : name);
    if (link) {
        QVERIFY(QFile::link(victim, leftover));
        if (foreign)
            QCOMPARE(::lchown(QFile::encodeName(leftover).constData(), 64998, 64998), 0);
    } else {
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("kept"), qint64(4));
    }

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    createShortcuts(QDir(folder.path()));

    const QFileInfo left(leftover);
    // exists() follows the link, so isSymLink is needed to see a link whose target exists or not.
    QCOMPARE(left.exists() || left.isSymLink(), !removed);
    if (!removed)
        QCOMPARE(left.isSymLink(), link);
    // Removing a leftover must never write through it to the file it points at.
    QCOMPARE(readAll(victim), QByteArray("victim"));
    // The desktop shortcut is made whatever was beside it.
    QCOMPARE(QFileInfo(links.first()).symLinkTarget(), folder.path() + QStringLiteral("/tarvix_launcher.exe"));
}

void TestRegistration::fontStep()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    const QString font = dir.filePath(QStringLiteral("MiSans-Regular.ttf"));

    // The resource tree has no font: the copy fails, with or without an old file.
    QCOMPARE(releaseFontFile(dir), FontRelease::CopyFailed);
    QVERIFY(!QFileInfo::exists(font));
    {
        QFile old(font);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old file is removed before the copy is tried, so a failed copy still leaves no font
        // behind.
        old.write("old font");
    }
    QCOMPARE(releaseFontFile(dir), FontRelease::CopyFailed);
    QVERIFY(!QFileInfo::exists(font));

    // Something that cannot be removed as a file stops the step before the copy.
    QVERIFY(dir.mkpath(QStringLiteral("MiSans-Regular.ttf/keep")));
    QCOMPARE(releaseFontFile(dir), FontRelease::RemoveFailed);
    QVERIFY(QFileInfo(font + QStringLiteral("/keep")).isDir());
}

void TestRegistration::extraFiles()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    {
        QFile old(dir.filePath(QStringLiteral("user.ini")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old text is longer than the new one, so any leftover tail would show in the exact
        // comparison.
        old.write("[set]\r\nsrc_channel=a-much-longer-old-channel-code\r\n");
    }
    QVERIFY(writeInstallFolderFile(dir, QStringLiteral("user.ini"), userIniText(QStringLiteral("渠道_1"))));
    // The whole file is the new text: CRLF after the section, the channel name's UTF-8 bytes, no
    // trailing line end and nothing of the old content.
    QCOMPARE(readAll(dir.filePath(QStringLiteral("user.ini"))),
             QByteArray("[set]\r\nsrc_channel=\xe6\xb8\xa0\xe9\x81\x93_1"));

    QVERIFY(writeInstallFolderFile(dir, QStringLiteral("MyAppName.txt"), QStringLiteral("setup.exe")));
    QCOMPARE(readAll(dir.filePath(QStringLiteral("MyAppName.txt"))), QByteArray("setup.exe"));

    // A name taken by a folder is a failure the caller learns of; the folder stays.
    QVERIFY(dir.mkdir(QStringLiteral("subchannelcode.txt")));
    QVERIFY(!writeInstallFolderFile(dir, QStringLiteral("subchannelcode.txt"), QStringLiteral("corvane_x")));
    // The failure's cause is left in errno for the caller.
    QCOMPARE(errno, EISDIR);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("subchannelcode.txt"))).isDir());
}

// A store that cannot be written stops the registration at its first value there, and the
// caller learns which value and why.
void TestRegistration::registryFailuresAreReturned()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString view64 = platform::RegistryKey::storeFile(platform::RegistryView::View64);
    // A folder at the 64-bit store's file name makes every write to that view fail.
    QVERIFY(QDir().mkpath(view64));
    autoStartEnabled = false;
    const std::optional<RegistryFailure> failure = writeRegistration(QDir(folder.path()), 1024);
    // rmdir succeeds only on an empty folder, so this also shows the writer put nothing inside it.
    QVERIFY(QDir().rmdir(view64));

    QVERIFY(failure);
    // The failing value is the 64-bit src_channel, so the 32-bit one was written first and nothing
    // after it was tried.
    QCOMPARE(failure->value, QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc\\src_channel"));
    QVERIFY2(failure->reason.startsWith(view64 + QStringLiteral(": ")), qPrintable(failure->reason));
    // The 32-bit view is a file of its own and got its value; nothing after the failure was
    // tried.
    QCOMPARE(platform::RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc"),
                                   platform::RegistryView::View32)
                 .value(QStringLiteral("src_channel")),
             QVariant(QStringLiteral("channelalpha")));
    QVERIFY(!QFileInfo::exists(view64));
}

TARVIX_TEST_GUILESS_MAIN(TestRegistration)
#include "tst_registration.moc"
