// The built installer run silently as a user would run it, each case in a sandbox of its
// own (HOME, XDG folders, TMPDIR, registry folder, working directory): the installed files
// against the MD5 table, the registry store value by value with its types, the links, the
// extra files byte for byte, the launcher's recorded calls, exit codes and the log.
#include "elfpatch.h"
#include "installerrun.h"
#include "registry.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kInstaller = tarvixtest::installerPath();
const QString kMd5Table = QStringLiteral(TARVIX_PAYLOAD_MD5_FILE);
const QString kDemoLauncher = QStringLiteral(TARVIX_PROGRAM_DEMO_LAUNCHER);
const QString kUninstallKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/"
    "7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57_is1/");
const QString kProductKey = QStringLiteral("HKEY_LOCAL_MACHINE/Software/TarVix_Acc/");
const QString kLinkName = QStringLiteral("朔岚加速器.lnk");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One user's world (tests/support) and the folders that a Windows profile always has for
// the installer's links.
class Sandbox : public tarvixtest::InstallerRun
{
public:
    QStringList linkPaths() const
    {
        return {path(QStringLiteral("home/Desktop/")) + kLinkName,
                path(QStringLiteral("data/applications/")) + kLinkName,
                path(QStringLiteral("data/Microsoft/Internet Explorer/Quick Launch/")) + kLinkName};
    }

    void makeLinkFolders() const
    {
        for (const QString &link : linkPaths())
            QDir().mkpath(QFileInfo(link).absolutePath());
    }
};

// The launcher's recorded calls, once every launcher that the run started has ended: each
// call is then recorded, and no later one can come.
QStringList launcherCalls(const QString &installFolder)
{
    if (tarvixtest::endOfDetachedLaunchers() < 0)
        return {QStringLiteral("<a launcher was still running>")};
    QStringList result;
    for (const QByteArray &line :
         readAll(installFolder + QStringLiteral("/tarvix_launcher.exe.calls")).split('\n'))
        if (!line.isEmpty() && line != "<missing>")
            result << QString::fromUtf8(line);
    return result;
}

// Each file of the MD5 table in the install folder with its digest; the total of their
// sizes is what the installer counts as installed bytes.
quint64 verifyInstalledFiles(const QString &installFolder, QStringList *mismatches)
{
    const QJsonObject table = QJsonDocument::fromJson(readAll(kMd5Table)).object();
    quint64 bytes = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
        QString relative = it.key();
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QByteArray content = readAll(installFolder + QLatin1Char('/') + relative);
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
        if (digest != it.value().toString())
            *mismatches << relative;
        bytes += quint64(content.size());
    }
    if (table.isEmpty())
        *mismatches << QStringLiteral("<empty MD5 table>");
    return bytes;
}

// The registry store after a successful installation into folder with this channel code.
QStringList expectedRegistry64(const QString &folder, quint64 bytes, const QString &channel)
{
    const QString d = QDir::toNativeSeparators(folder);
    const QString sep = QDir::separator();
    QStringList values = {
        kProductKey + QStringLiteral("src_channel = REG_SZ ") + channel,
        kUninstallKey + QStringLiteral("DisplayIcon = REG_SZ ") + d + sep + QStringLiteral("tarvix_launcher.exe,0"),
        kUninstallKey + QStringLiteral("DisplayName = REG_SZ 朔岚加速器"),
        kUninstallKey + QStringLiteral("DisplayVersion = REG_SZ 11.2.0.4"),
        kUninstallKey + QStringLiteral("EstimatedSize = REG_DWORD ") + QString::number(bytes >> 10),
        kUninstallKey + QStringLiteral("HelpLink = REG_SZ https://www.tarvix.com/"),
        kUninstallKey + QStringLiteral("InstallLocation = REG_SZ ") + d,
        kUninstallKey + QStringLiteral("NoModify = REG_DWORD 1"),
        kUninstallKey + QStringLiteral("NoRepair = REG_DWORD 1"),
        kUninstallKey + QStringLiteral("Publisher = REG_SZ 朔岚科技有限公司"),
        kUninstallKey + QStringLiteral("UninstallString = REG_SZ \"") + d + sep + QStringLiteral("Uninstall.exe\""),
    };
    values.sort();
    return values;
}

QStringList expectedRegistry32(const QString &channel)
{
    return {kProductKey + QStringLiteral("src_channel = REG_SZ ") + channel};
}

// Every file below folder, relative, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// (function, text) of each line of the log file, after checking each line's shape.
QList<QPair<QString, QString>> logEntries(const QString &logPath, QString *badLine)
{
    static const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{1,3} File:\\((.+/(main|silentinstall|qinstlthread)\\.cpp)\\) "
        "Line:\\((\\d+)\\) Function:\\(([^)]*)\\) Info:(.*)$"));
    QList<QPair<QString, QString>> entries;
    const QByteArray content = readAll(logPath);
    if (!content.endsWith('\n'))
        *badLine = QStringLiteral("<no final line feed>");
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch m = shape.match(QString::fromUtf8(line));
        if (!m.hasMatch()) {
            *badLine = QString::fromUtf8(line);
            continue;
        }
        entries << qMakePair(m.captured(4), m.captured(5));
    }
    return entries;
}

using LogEntries = QList<QPair<QString, QString>>;

QPair<QString, QString> mainLine(const QString &text) { return qMakePair(QStringLiteral("main"), text); }
QPair<QString, QString> runLine(const QString &text) { return qMakePair(QStringLiteral("QInstlThread::run"), text); }

} // namespace

class TestSilentInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshInstallWithStart();
    void secondInstallOverSameFolder_data();
    void secondInstallOverSameFolder();
    void upgradeKeepsLookAlikes();
    // One case table, run as two functions so that each runs beside the other.
    void fullTemporaryFolder_data() { nearlyFullFolderRows(QStringLiteral("tmp")); }
    void fullTemporaryFolder() { nearlyFullFolder(); }
    void fullStoreFolder_data() { nearlyFullFolderRows(QStringLiteral("registry")); }
    void fullStoreFolder() { nearlyFullFolder(); }
    void unreadableStore_data();
    void unreadableStore();
    void upgradeWithAFullTemporaryFolder();
    void otherProgramsLinesStay();
    void relativeInstallFolder();
    void dottedInstallFolder_data();
    void dottedInstallFolder();
    void emptyInstallFolder();
    void uncreatableInstallFolder();
    void withoutDisplay();
    void failedInstallWithStart_data();
    void failedInstallWithStart();
    void logLines();
    void channelCodesOfCopies_data();
    void channelCodesOfCopies();

private:
    static void nearlyFullFolderRows(const QString &full);
    void nearlyFullFolder();
};

void TestSilentInstall::initTestCase()
{
    tarvixtest::adoptDetachedPrograms();
    QVERIFY2(QFileInfo(kInstaller).isExecutable(), qPrintable(kInstaller));
    QVERIFY2(QFileInfo(kMd5Table).isFile(), qPrintable(kMd5Table));

    // The patch helper finds the built-in codes where the build put them.
    const QByteArray image = readAll(kInstaller);
    QString error;
    const ElfSymbolLocation channel = findDynamicSymbol(image, "channelCode", &error);
    QVERIFY2(channel.offset > 0, qPrintable(error));
    QCOMPARE(image.mid(channel.offset, channel.size), QByteArray("channelalpha").leftJustified(24, '\0'));
    const ElfSymbolLocation subchannel = findDynamicSymbol(image, "subchannelCode", &error);
    QVERIFY2(subchannel.offset > 0, qPrintable(error));
    QCOMPARE(image.mid(subchannel.offset, subchannel.size),
             QByteArray("corvane_abcdtarvix").leftJustified(256, '\0'));
    QCOMPARE(findDynamicSymbol(image, "channelCod", &error).offset, qint64(-1));
    QCOMPARE(findDynamicSymbol(image, "main", &error).offset, qint64(-1));
}

void TestSilentInstall::freshInstallWithStart()
{
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    // A folder with a blank and non-ASCII characters, below parents that do not exist yet.
    const QString folder = box.path(QStringLiteral("Program Files/朔岚 TarVix_Acc"));

    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder,
                      QStringLiteral("/START")}),
             0);

    QStringList mismatches;
    const quint64 bytes = verifyInstalledFiles(folder, &mismatches);
    QCOMPARE(mismatches, QStringList());
    QVERIFY(QFileInfo(folder + QStringLiteral("/resources/cache")).isDir());

    QCOMPARE(box.registryValues(platform::RegistryView::View64),
             expectedRegistry64(folder, bytes, QStringLiteral("channelalpha")));
    QCOMPARE(box.registryValues(platform::RegistryView::View32),
             expectedRegistry32(QStringLiteral("channelalpha")));

    for (const QString &link : box.linkPaths()) {
        QVERIFY2(QFileInfo(link).isSymLink(), qPrintable(link));
        QCOMPARE(QFileInfo(link).symLinkTarget(), folder + QStringLiteral("/tarvix_launcher.exe"));
    }

    QCOMPARE(readAll(folder + QStringLiteral("/subchannelcode.txt")),
             QByteArray("corvane_abcdtarvix_QTarvixInstaller.exe"));
    QCOMPARE(readAll(folder + QStringLiteral("/user.ini")),
             QByteArray("[set]\r\nsrc_channel=abcdtarvix"));
    QCOMPARE(readAll(folder + QStringLiteral("/MyAppName.txt")), QByteArray("QTarvixInstaller"));

    QCOMPARE(launcherCalls(folder), QStringList(QStringLiteral("[\"-installstart\"]")));

    // Nothing else in the folder, no font, no log without "/DEBUG".
    QStringList expectedFiles = {QStringLiteral("MyAppName.txt"), QStringLiteral("subchannelcode.txt"),
                                 QStringLiteral("tarvix_launcher.exe.calls"), QStringLiteral("user.ini")};
    const QJsonObject table = QJsonDocument::fromJson(readAll(kMd5Table)).object();
    for (const QString &key : table.keys())
        expectedFiles << QString(key).replace(QLatin1Char('\\'), QLatin1Char('/'));
    expectedFiles.sort();
    QCOMPARE(filesBelow(folder), expectedFiles);
    QCOMPARE(filesBelow(box.path(QStringLiteral("work"))), QStringList());
}

void TestSilentInstall::secondInstallOverSameFolder_data()
{
    QTest::addColumn<QString>("relative"); // the install folder below the sandbox
    QTest::newRow("plain") << "apps/TarVix_Acc";
    // QSettings' own writer would drop the emoji, and the next start would install elsewhere.
    QTest::newRow("outside the BMP") << "apps/游戏😀/TarVix_Acc";
}

void TestSilentInstall::secondInstallOverSameFolder()
{
    QFETCH(QString, relative);
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    const QString folder = box.path(relative);
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder}), 0);
    QCOMPARE(launcherCalls(folder), QStringList());
    const QStringList registry64 = box.registryValues(platform::RegistryView::View64);

    // Damage and leftovers between the two installations.
    {
        QFile damaged(folder + QStringLiteral("/tarvix.exe"));
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("damaged");
    }
    QVERIFY(QFile::remove(folder + QStringLiteral("/locales/en-US.pak")));
    {
        QFile oldFont(folder + QStringLiteral("/MiSans-Regular.ttf"));
        QVERIFY(oldFont.open(QIODevice::WriteOnly));
        oldFont.write("old font");
    }

    // No "/DIR=": the previous installation's folder comes back from the registry.
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/START")}), 0);

    QStringList mismatches;
    const quint64 bytes = verifyInstalledFiles(folder, &mismatches);
    QCOMPARE(mismatches, QStringList());
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/MiSans-Regular.ttf")));
    QCOMPARE(box.registryValues(platform::RegistryView::View64), registry64);
    QCOMPARE(registry64, expectedRegistry64(folder, bytes, QStringLiteral("channelalpha")));
    QCOMPARE(box.registryValues(platform::RegistryView::View32),
             expectedRegistry32(QStringLiteral("channelalpha")));
    for (const QString &link : box.linkPaths())
        QCOMPARE(QFileInfo(link).symLinkTarget(), folder + QStringLiteral("/tarvix_launcher.exe"));
    QCOMPARE(readAll(folder + QStringLiteral("/user.ini")),
             QByteArray("[set]\r\nsrc_channel=abcdtarvix"));
    QCOMPARE(launcherCalls(folder), QStringList(QStringLiteral("[\"-installstart\"]")));
    // No second folder beside the first one.
    QCOMPARE(QDir(box.path(QStringLiteral("apps"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList(relative.section(QLatin1Char('/'), 1, 1)));
}

// An upgrade over an installation removes only what killed runs of the installer left (names of
// its own exact form); the files that a user, an editor or another program put beside the
// product's files and the store's views stay as they are, also while they are held open or
// locked, and so do the names that the release before gave its temporaries.
void TestSilentInstall::upgradeKeepsLookAlikes()
{
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    const QString folder = box.path(QStringLiteral("apps/TarVix_Acc"));
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder}), 0);

    const QString tail = QStringLiteral("tarvix~0a1b2c3d4e5f6g7h");
    struct Planted
    {
        QString folder; // "install", "registry" or "tmp"
        QString name;
        QString held; // "", "open" (a descriptor, as editors keep a swap file) or "locked" (flock)
        bool removed;
    };
    const QList<Planted> planted = {
            {QStringLiteral("install"), QStringLiteral(".user.ini.swp"), QStringLiteral("open"), false},
            {QStringLiteral("install"), QStringLiteral(".MyAppName.txt.1"), QStringLiteral("locked"), false},
            {QStringLiteral("install"), QStringLiteral(".subchannelcode.txt.orig"), QString(), false},
            {QStringLiteral("install"), QStringLiteral(".user.ini.1x9z"), QString(), false},
            {QStringLiteral("install"), QStringLiteral(".user.ini.") + tail, QString(), true},
            {QStringLiteral("registry"), QStringLiteral(".registry64.ini.bak"), QStringLiteral("open"),
             false},
            {QStringLiteral("registry"), QStringLiteral(".registry32.ini.old"), QString(), false},
            {QStringLiteral("registry"), QStringLiteral(".registry64.ini.k3j9x0a"), QString(), false},
            {QStringLiteral("registry"), QStringLiteral(".registry64.ini.") + tail, QString(), true},
            {QStringLiteral("tmp"), QStringLiteral("tarvix-registry-copy-Ab3dE9"), QString(), false},
            // The store keeps nothing in the temporary folder: what the release before left stays.
            {QStringLiteral("tmp"), QStringLiteral("tarvix-registry-copy-") + tail, QString(), false},
    };
    QList<int> descriptors;
    const auto closeAll = qScopeGuard([&descriptors] {
        for (const int fd : qAsConst(descriptors))
            ::close(fd);
    });
    const auto pathOf = [&](const Planted &each) {
        return (each.folder == QLatin1String("install") ? folder : box.path(each.folder)) + QLatin1Char('/')
                + each.name;
    };
    for (const Planted &each : planted) {
        const QString path = pathOf(each);
        if (each.folder == QLatin1String("tmp")) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(each.name.toUtf8()) > 0);
        }
        if (!each.held.isEmpty()) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            descriptors << fd;
            if (each.held == QLatin1String("locked"))
                QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
    }

    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder}), 0);

    for (const Planted &each : planted) {
        const QString path = pathOf(each);
        QVERIFY2(QFileInfo::exists(path) != each.removed, qPrintable(path));
        if (!each.removed && each.folder != QLatin1String("tmp"))
            QCOMPARE(readAll(path), each.name.toUtf8());
    }
    QStringList mismatches;
    verifyInstalledFiles(folder, &mismatches);
    QCOMPARE(mismatches, QStringList());
    QCOMPARE(readAll(folder + QStringLiteral("/user.ini")), QByteArray("[set]\r\nsrc_channel=abcdtarvix"));
}

// A relative folder lies below the installer's working directory; what is registered and
// linked is the absolute folder.
void TestSilentInstall::relativeInstallFolder()
{
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/START"),
                      QStringLiteral("/DIR=apps/TarVix_Acc")}),
             0);

    const QString folder = box.path(QStringLiteral("work/apps/TarVix_Acc"));
    QStringList mismatches;
    const quint64 bytes = verifyInstalledFiles(folder, &mismatches);
    QCOMPARE(mismatches, QStringList());
    QCOMPARE(box.registryValues(platform::RegistryView::View64),
             expectedRegistry64(folder, bytes, QStringLiteral("channelalpha")));
    for (const QString &link : box.linkPaths())
        QCOMPARE(QFileInfo(link).symLinkTarget(), folder + QStringLiteral("/tarvix_launcher.exe"));
    QCOMPARE(launcherCalls(folder), QStringList(QStringLiteral("[\"-installstart\"]")));
}

void TestSilentInstall::dottedInstallFolder_data()
{
    QTest::addColumn<QString>("typed");   // below the sandbox
    QTest::addColumn<QString>("cleaned"); // where everything must land
    // ".." is taken out as text: "nope" is never made, and "link/.." is not the link's parent.
    QTest::newRow("missing level") << QStringLiteral("apps/nope/../TarVix_Acc") << QStringLiteral("apps/TarVix_Acc");
    QTest::newRow("link level") << QStringLiteral("apps/link/../X") << QStringLiteral("apps/X");
}

void TestSilentInstall::dottedInstallFolder()
{
    QFETCH(QString, typed);
    QFETCH(QString, cleaned);
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    // The link leads to a folder of another parent, where "link/../X" would end up on Linux.
    const QString elsewhere = box.path(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere + QStringLiteral("/deep")));
    QVERIFY(QDir().mkpath(box.path(QStringLiteral("apps"))));
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/deep"), box.path(QStringLiteral("apps/link"))));

    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + box.path(typed),
                      QStringLiteral("/START")}),
             0);

    const QString folder = box.path(cleaned);
    QStringList mismatches;
    const quint64 bytes = verifyInstalledFiles(folder, &mismatches);
    QCOMPARE(mismatches, QStringList());
    QCOMPARE(box.registryValues(platform::RegistryView::View64),
             expectedRegistry64(folder, bytes, QStringLiteral("channelalpha")));
    for (const QString &link : box.linkPaths())
        QCOMPARE(QFileInfo(link).symLinkTarget(), folder + QStringLiteral("/tarvix_launcher.exe"));
    QCOMPARE(readAll(folder + QStringLiteral("/user.ini")), QByteArray("[set]\r\nsrc_channel=abcdtarvix"));
    QCOMPARE(readAll(folder + QStringLiteral("/MyAppName.txt")), QByteArray("QTarvixInstaller"));
    QCOMPARE(readAll(folder + QStringLiteral("/subchannelcode.txt")),
             QByteArray("corvane_abcdtarvix_QTarvixInstaller.exe"));
    QCOMPARE(launcherCalls(folder), QStringList(QStringLiteral("[\"-installstart\"]")));

    QVERIFY(!QFileInfo::exists(box.path(QStringLiteral("apps/nope"))));
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"deep"});
    QCOMPARE(QDir(elsewhere + QStringLiteral("/deep")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestSilentInstall::emptyInstallFolder()
{
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR="), QStringLiteral("/DEBUG"),
                      QStringLiteral("/START")}),
             1);

    QString badLine;
    const LogEntries entries = logEntries(box.path(QStringLiteral("work/TarvixInstaller.log")), &badLine);
    QCOMPARE(badLine, QString());
    QCOMPARE(entries, (LogEntries{mainLine(QStringLiteral("日志初始化成功")),
                                  mainLine(QStringLiteral("命令行参数（4）：/START")),
                                  mainLine(QStringLiteral("创建文件夹失败（）"))}));
    // Said on stderr too, in one line, and without the toolkit's own complaint about the name.
    QCOMPARE(box.standardError(), QByteArray("the install folder cannot be created (): no folder was given\n"));
    QCOMPARE(box.registryValues(platform::RegistryView::View64), QStringList());
    QCOMPARE(box.registryValues(platform::RegistryView::View32), QStringList());
    QCOMPARE(filesBelow(box.path(QStringLiteral("work"))), QStringList(QStringLiteral("TarvixInstaller.log")));
    for (const QString &link : box.linkPaths())
        QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSilentInstall::uncreatableInstallFolder()
{
    Sandbox box;
    QVERIFY(box.isValid());
    const QString first = box.path(QStringLiteral("work/first"));
    const QString blocker = box.path(QStringLiteral("work/plain-file"));
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The last "/DIR=" counts; a folder below a plain file cannot be made. It is given relative
    // to the working folder and with a "." level: the log shows it as given, stderr says which
    // folder of the one worked on could not be made, and why.
    const QString given = QStringLiteral("plain-file/./sub");
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"),
                      QStringLiteral("/DIR=") + first, QStringLiteral("/DIR=") + given}),
             1);

    QString badLine;
    const LogEntries entries = logEntries(box.path(QStringLiteral("work/TarvixInstaller.log")), &badLine);
    QCOMPARE(badLine, QString());
    QVERIFY(!entries.isEmpty());
    QCOMPARE(entries.last(), mainLine(QStringLiteral("创建文件夹失败（%1）").arg(given)));
    QCOMPARE(QString::fromUtf8(box.standardError()),
             QStringLiteral("the install folder cannot be created (%1): %2: Not a directory\n").arg(given, blocker));
    QVERIFY(!QFileInfo::exists(first));
    QCOMPARE(box.registryValues(platform::RegistryView::View64), QStringList());
}

void TestSilentInstall::withoutDisplay()
{
    Sandbox box;
    QVERIFY(box.isValid());
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        box.environment().remove(QLatin1String(name));
    const QString folder = box.path(QStringLiteral("TarVix_Acc"));
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder}), 0);

    QStringList mismatches;
    verifyInstalledFiles(folder, &mismatches);
    QCOMPARE(mismatches, QStringList());
}

void TestSilentInstall::failedInstallWithStart_data()
{
    QTest::addColumn<QString>("blocked");      // a folder where the archive has a file
    QTest::addColumn<bool>("launcherPresent"); // a launcher from an earlier installation

    QTest::newRow("launcher from before") << "LICENSE.txt" << true;
    QTest::newRow("no launcher") << "tarvix_launcher.exe" << false;
}

// A failed run says so: exit code 2, the worker's message in the log and on stderr, and no
// launcher start, not even of one left by an earlier installation.
void TestSilentInstall::failedInstallWithStart()
{
    QFETCH(QString, blocked);
    QFETCH(bool, launcherPresent);

    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    const QString folder = box.path(QStringLiteral("TarVix_Acc"));
    QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + blocked + QStringLiteral("/in-the-way")));
    if (launcherPresent)
        QVERIFY(QFile::copy(kDemoLauncher, folder + QStringLiteral("/tarvix_launcher.exe")));

    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/START"), QStringLiteral("/DEBUG"),
                      QStringLiteral("/DIR=") + folder}),
             2);

    QCOMPARE(launcherCalls(folder), QStringList());
    const QString message = QStringLiteral("释放后的文件(%1)创建失败: Is a directory").arg(blocked);
    QVERIFY(box.standardError().contains(QStringLiteral("the installation failed: %1\n").arg(message).toUtf8()));
    QString badLine;
    const LogEntries entries = logEntries(box.path(QStringLiteral("work/TarvixInstaller.log")), &badLine);
    QCOMPARE(badLine, QString());
    QVERIFY(entries.size() >= 4);
    QCOMPARE(entries.mid(entries.size() - 2),
             (LogEntries{mainLine(QStringLiteral("静默安装完成")), mainLine(QStringLiteral("静默安装失败：") + message)}));
    for (const auto &entry : entries)
        QVERIFY2(entry.second != QStringLiteral("注册表设置完成"), "registration after a failure");

    // A failed run registers nothing and leaves no extra file or link.
    QCOMPARE(box.registryValues(platform::RegistryView::View64), QStringList());
    QCOMPARE(box.registryValues(platform::RegistryView::View32), QStringList());
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/user.ini")));
    for (const QString &link : box.linkPaths())
        QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSilentInstall::logLines()
{
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    const QString folder = box.path(QStringLiteral("TarVix_Acc"));
    // An earlier run's lines stay; the new ones follow them.
    {
        QFile old(box.path(QStringLiteral("work/TarvixInstaller.log")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("2000-01-01 00:00:00.0 File:(/x/main.cpp) Line:(1) Function:(main) Info:earlier\n");
    }

    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"),
                      QStringLiteral("/DIR=") + folder, QStringLiteral("/START"),
                      QStringLiteral("/debug")}),
             0);

    QString badLine;
    const LogEntries entries = logEntries(box.path(QStringLiteral("work/TarvixInstaller.log")), &badLine);
    QCOMPARE(badLine, QString());
    const LogEntries expected = {
        mainLine(QStringLiteral("earlier")),
        mainLine(QStringLiteral("日志初始化成功")),
        mainLine(QStringLiteral("命令行参数（3）：/DIR=") + folder),
        mainLine(QStringLiteral("命令行参数（4）：/START")),
        mainLine(QStringLiteral("命令行参数（5）：/debug")),
        mainLine(QStringLiteral("静默安装开始")),
        runLine(QStringLiteral("设置当前路径成功")),
        runLine(QStringLiteral("资源初始化完成")),
        runLine(QStringLiteral("资源卸载完成")),
        runLine(QStringLiteral("还原当前路径成功")),
        runLine(QStringLiteral("注册表设置完成")),
        runLine(QStringLiteral("快捷方式创建完成")),
        runLine(QStringLiteral("释放字体文件失败")),
        runLine(QStringLiteral("额外文件创建完成")),
        mainLine(QStringLiteral("静默安装完成")),
        mainLine(QStringLiteral("启动成功")),
    };
    QCOMPARE(entries, expected);
    QCOMPARE(launcherCalls(folder), QStringList(QStringLiteral("[\"-installstart\"]")));
}

void TestSilentInstall::channelCodesOfCopies_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("channelBuffer");    // null: as built
    QTest::addColumn<QByteArray>("subchannelBuffer"); // null: as built
    QTest::addColumn<QString>("registryChannel");
    QTest::addColumn<QByteArray>("subchannelFile");   // null: no file
    QTest::addColumn<QByteArray>("userIniChannel");

    QTest::newRow("patched codes") << "QTarvixInstaller" << QByteArray("chanbeta")
                                   << QByteArray("corvane_x_y") << "chanbeta"
                                   << QByteArray("corvane_x_y_QTarvixInstaller.exe") << QByteArray("y");
    QTest::newRow("longest codes") << "QTarvixInstaller" << QByteArray(23, 'c')
                                   << QByteArray("corvane_") + QByteArray(247, 's')
                                   << QString(23, QLatin1Char('c'))
                                   << QByteArray("corvane_") + QByteArray(247, 's') + "_QTarvixInstaller.exe"
                                   << QByteArray(247, 's');
    QTest::newRow("foreign code, empty channel") << "QTarvixInstaller" << QByteArray("")
                                                 << QByteArray("partner_x") << ""
                                                 << QByteArray() << QByteArray("");
    QTest::newRow("renamed, empty stored code") << "corvane_spring_88.exe" << QByteArray()
                                                << QByteArray("") << "channelalpha"
                                                << QByteArray("corvane_spring_88.exe") << QByteArray("spring");
    QTest::newRow("renamed, built-in code") << "setup_beta.2_77.exe" << QByteArray() << QByteArray()
                                            << "channelalpha"
                                            << QByteArray("corvane_abcdtarvix_beta.exe")
                                            << QByteArray("abcdtarvix");
    QTest::newRow("renamed foreign name, empty stored code") << "setup_88.exe" << QByteArray()
                                                             << QByteArray("") << "channelalpha"
                                                             << QByteArray() << QByteArray("channelalpha");
}

void TestSilentInstall::channelCodesOfCopies()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, channelBuffer);
    QFETCH(QByteArray, subchannelBuffer);
    QFETCH(QString, registryChannel);
    QFETCH(QByteArray, subchannelFile);
    QFETCH(QByteArray, userIniChannel);

    Sandbox box;
    QVERIFY(box.isValid());
    const QString copy = box.path(QStringLiteral("bin/")) + fileName;
    QVERIFY(QDir().mkpath(box.path(QStringLiteral("bin"))));
    QVERIFY(QFile::copy(kInstaller, copy));
    QString error;
    if (!channelBuffer.isNull())
        QVERIFY2(writeExportedBuffer(copy, "channelCode", channelBuffer, &error), qPrintable(error));
    if (!subchannelBuffer.isNull())
        QVERIFY2(writeExportedBuffer(copy, "subchannelCode", subchannelBuffer, &error), qPrintable(error));

    const QString folder = box.path(QStringLiteral("TarVix_Acc"));
    box.setProgram(copy);
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder}), 0);

    QStringList mismatches;
    const quint64 bytes = verifyInstalledFiles(folder, &mismatches);
    QCOMPARE(mismatches, QStringList());
    QCOMPARE(box.registryValues(platform::RegistryView::View64), expectedRegistry64(folder, bytes, registryChannel));
    QCOMPARE(box.registryValues(platform::RegistryView::View32), expectedRegistry32(registryChannel));
    QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/subchannelcode.txt")), !subchannelFile.isNull());
    if (!subchannelFile.isNull())
        QCOMPARE(readAll(folder + QStringLiteral("/subchannelcode.txt")), subchannelFile);
    QCOMPARE(readAll(folder + QStringLiteral("/user.ini")), QByteArray("[set]\r\nsrc_channel=") + userIniChannel);
    QCOMPARE(readAll(folder + QStringLiteral("/MyAppName.txt")), fileName.toUtf8());
}

void TestSilentInstall::nearlyFullFolderRows(const QString &full)
{
    QTest::addColumn<QString>("full"); // the sandbox folder on a small disk: "tmp" (TMPDIR) or "registry"
    QTest::addColumn<int>("freePages");
    QTest::addColumn<bool>("upgrade"); // over an earlier installation with the same values
    QTest::addColumn<int>("otherSize"); // of another product's value in both views
    const bool temporary = full == QLatin1String("tmp");
    const QString where = temporary ? QStringLiteral("TMPDIR") : QStringLiteral("store");
    for (const int pages : temporary ? QList<int>{0, 1, 2, 3, 5, 8} : QList<int>{0, 1, 2, 4}) {
        for (const bool upgrade : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2 pages free%3")
                                             .arg(where)
                                             .arg(pages)
                                             .arg(upgrade ? ", upgrade" : "")))
                    << full << pages << upgrade << 3;
    }
    // The 64-bit view outgrows its first page while the uninstall entry is written.
    for (const int pages : temporary ? QList<int>{3, 4, 5} : QList<int>{1, 2})
        QTest::newRow(
                qPrintable(QStringLiteral("%1, %2 pages free, view near a page's end").arg(where).arg(pages)))
                << full << pages << false << 3700;
}

// A nearly full store folder never costs the store a value: the run registers the whole
// uninstall entry and ends with 0, or it fails in the open (2, one line on stderr, nothing
// started) with every value written before the failure in place, nothing after it, and the
// views' text as it was before the failing change. Another product's value in the store is
// never lost. A full temporary folder does not matter to the store.
void TestSilentInstall::nearlyFullFolder()
{
    QFETCH(QString, full);
    QFETCH(int, freePages);
    QFETCH(bool, upgrade);
    QFETCH(int, otherSize);
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    const QString folder = box.path(QStringLiteral("TarVix_Acc"));
    const QStringList arguments{QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder,
                                QStringLiteral("/START"), QStringLiteral("/DEBUG")};
    const QString other = QString(otherSize, QLatin1Char('7'));
    const QString otherValue =
            QStringLiteral("HKEY_LOCAL_MACHINE/Software/OtherProduct/Version = REG_SZ ") + other;
    for (const auto view : {platform::RegistryView::View32, platform::RegistryView::View64})
        QVERIFY(box.setRegistryValue(view, QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\OtherProduct"),
                                     QStringLiteral("Version"), other));
    if (upgrade) {
        QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder}), 0);
        QFile::remove(folder + QStringLiteral("/tarvix_launcher.exe.calls"));
    }
    const QString views[] = {box.registryFile(platform::RegistryView::View32),
                             box.registryFile(platform::RegistryView::View64)};
    const QByteArray before[] = {readAll(views[0]), readAll(views[1])};

    tarvixtest::SmallDisk disk(box.path(full));
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.why()));
    if (full == QLatin1String("registry")) {
        for (int i = 0; i < 2; ++i) {
            QFile file(views[i]);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before[i]) == before[i].size());
        }
    }
    QVERIFY2(disk.leaveFree(freePages), qPrintable(disk.why()));

    const int code = box.run(arguments);

    QStringList mismatches;
    const quint64 bytes = verifyInstalledFiles(folder, &mismatches);
    QCOMPARE(mismatches, QStringList());
    const QStringList registry32 = box.registryValues(platform::RegistryView::View32);
    const QStringList registry64 = box.registryValues(platform::RegistryView::View64);
    QVERIFY(registry32.contains(otherValue));
    QVERIFY(registry64.contains(otherValue));
    QStringList failures;
    for (const QByteArray &line : box.standardError().split('\n'))
        if (line.startsWith("the installation failed: "))
            failures << QString::fromUtf8(line);
    QString badLine;
    QStringList infos;
    for (const auto &entry : logEntries(box.logPath(), &badLine))
        infos << entry.second;
    QCOMPARE(badLine, QString());

    // Nothing to write on an upgrade into a full store folder; the store needs no room in TMPDIR.
    if (freePages == 0 && full == QLatin1String("registry"))
        QCOMPARE(code, upgrade ? 0 : 2);
    if (freePages >= 8 || full == QLatin1String("tmp"))
        QCOMPARE(code, 0);
    const auto withOther = [&otherValue](QStringList values) {
        values << otherValue;
        values.sort();
        return values;
    };
    if (code == 0) {
        QCOMPARE(failures, QStringList());
        QCOMPARE(registry64, withOther(expectedRegistry64(folder, bytes, QStringLiteral("channelalpha"))));
        QCOMPARE(registry32, withOther(expectedRegistry32(QStringLiteral("channelalpha"))));
        QVERIFY(infos.contains(QStringLiteral("注册表设置完成")));
        QCOMPARE(launcherCalls(folder), QStringList(QStringLiteral("[\"-installstart\"]")));
        return;
    }
    QCOMPARE(code, 2);
    QCOMPARE(failures.size(), 1);
    static const QRegularExpression shape(
            QStringLiteral("^the installation failed: 注册表写入失败（(.+)）: (.+)$"));
    const QRegularExpressionMatch failure = shape.match(failures.first());
    QVERIFY2(failure.hasMatch(), qPrintable(failures.first()));
    QVERIFY(!infos.contains(QStringLiteral("注册表设置完成")));
    QVERIFY(!infos.contains(QStringLiteral("启动成功")));
    QCOMPARE(launcherCalls(folder), QStringList());
    if (upgrade) {
        // The same values again: a failed write changed nothing.
        QCOMPARE(readAll(views[0]), before[0]);
        QCOMPARE(readAll(views[1]), before[1]);
        return;
    }
    // The values in the order written; those before the failing one are in place, no other.
    const QString product = kProductKey + QStringLiteral("src_channel");
    const QStringList order = QStringList{product, product}
            + QStringList{QStringLiteral("NoRepair"),        QStringLiteral("NoModify"),
                          QStringLiteral("DisplayName"),     QStringLiteral("DisplayIcon"),
                          QStringLiteral("DisplayVersion"),  QStringLiteral("InstallLocation"),
                          QStringLiteral("UninstallString"), QStringLiteral("Publisher"),
                          QStringLiteral("EstimatedSize"),   QStringLiteral("HelpLink")}
                      .replaceInStrings(QRegularExpression(QStringLiteral("^")), kUninstallKey);
    const QString failing = QString(failure.captured(1)).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The second "src_channel" is the 64-bit one: it fails only when the 32-bit one is in place.
    const int at = failing == product && registry32.size() == 2 ? 1 : order.indexOf(failing);
    QVERIFY2(at >= 0, qPrintable(failing));
    const auto written = [&order, at](const QStringList &values, int first, int last) {
        QStringList kept;
        for (const QString &value : values) {
            const int index = order.indexOf(value.section(QStringLiteral(" = "), 0, 0), first);
            if (index >= 0 && index <= last && index < at)
                kept << value;
        }
        return kept;
    };
    QCOMPARE(registry32, withOther(written(expectedRegistry32(QStringLiteral("channelalpha")), 0, 0)));
    QCOMPARE(registry64,
             withOther(written(expectedRegistry64(folder, bytes, QStringLiteral("channelalpha")), 1,
                               order.size())));
}

void TestSilentInstall::unreadableStore_data()
{
    QTest::addColumn<QString>("plant"); // what keeps the store, or the folder in it, from being used
    QTest::addColumn<bool>("withDir");
    for (const char *plant : {"hard link at registry64.ini", "pipe at registry64.ini", "a line without =",
                              "random bytes", "InstallLocation not UTF-8", "InstallLocation with a NUL"}) {
        QTest::newRow(plant) << plant << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, /DIR=").arg(QLatin1String(plant)))) << plant << true;
    }
}

// A store that cannot be read, or a stored folder that names no folder as it stands (bytes
// that are not text, a NUL), says nothing about where the earlier installation is: without
// "/DIR=" the run stops with 2 and the reason before anything is made, and neither the default
// folder nor anything like the stored one gets a file; with "/DIR=" the folder is known and the
// run installs there as ever.
void TestSilentInstall::unreadableStore()
{
    QFETCH(QString, plant);
    QFETCH(bool, withDir);
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    const QString earlier = box.path(QStringLiteral("earlier/TarVix_Acc"));
    QVERIFY(box.setRegistryValue(
            platform::RegistryView::View64,
            QString(kUninstallKey).replace(QLatin1Char('/'), QLatin1Char('\\')).chopped(1),
            QStringLiteral("InstallLocation"), earlier));
    // The default folder lies on a disk of this test's own, so that what lands there shows
    // and nothing reaches the machine's real one.
    const QString defaultParent = QStringLiteral("/opt");
    tarvixtest::SmallDisk programFiles(defaultParent, 64 << 20);
    if (!programFiles.isMounted())
        QSKIP(qPrintable(programFiles.why()));
    const QString view = box.registryFile(platform::RegistryView::View64);
    const QByteArray viewName = QFile::encodeName(view);
    // The stored folder's own name, as a program that wrote it by hand would have put it.
    const QByteArray storedLine = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                  "7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57_is1\\InstallLocation=";
    const auto storeText = [&view](const QByteArray &text) {
        QFile file(view);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    };
    const QByteArray earlierName = QFile::encodeName(earlier);
    if (plant == QLatin1String("a line without =")) {
        QVERIFY(storeText(readAll(view) + "\n[Other]\nsome words\n"));
    } else if (plant == QLatin1String("random bytes")) {
        QVERIFY(storeText(QByteArray("\x9c\x01\xfe[=\x7f\n\x05\xa0\xa0\n\xff")));
    } else if (plant == QLatin1String("InstallLocation not UTF-8")) {
        QVERIFY(storeText("[HKEY_LOCAL_MACHINE]\n" + storedLine + earlierName.chopped(3) + "\xff\xfe\n"));
    } else if (plant == QLatin1String("InstallLocation with a NUL")) {
        QVERIFY(storeText("[HKEY_LOCAL_MACHINE]\n" + storedLine + earlierName + "\\0/x\n"));
    } else if (plant.startsWith(QLatin1String("hard link"))) {
        QCOMPARE(::link(viewName.constData(),
                        QFile::encodeName(box.path(QStringLiteral("second-name"))).constData()),
                 0);
    } else {
        QVERIFY(QFile::remove(view));
        QCOMPARE(::mkfifo(viewName.constData(), 0600), 0);
    }

    const QString folder = box.path(QStringLiteral("chosen/TarVix_Acc"));
    QStringList arguments{QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"), QStringLiteral("/START")};
    if (withDir)
        arguments << QStringLiteral("/DIR=") + folder;
    const int code = box.run(arguments);
    const QString errors = QString::fromUtf8(box.standardError());
    QString badLine;
    const LogEntries entries = logEntries(box.logPath(), &badLine);
    QCOMPARE(badLine, QString());

    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(defaultParent).entryList(everything), QStringList());
    // Nothing in the earlier folder, nor in one named like it with a character in the place of
    // bytes that are not text, nor in the folder that the name cut at its NUL would give.
    QCOMPARE(QDir(box.path(QStringLiteral("earlier"))).entryList(everything), QStringList());
    if (withDir) {
        QStringList mismatches;
        const quint64 bytes = verifyInstalledFiles(folder, &mismatches);
        QCOMPARE(mismatches, QStringList());
        QVERIFY2(!errors.contains(QStringLiteral("注册表读取失败")), qPrintable(errors));
        // The installer's own value is its own to replace, whatever it held.
        if (plant.startsWith(QLatin1String("InstallLocation"))) {
            QCOMPARE(code, 0);
            QCOMPARE(box.registryValues(platform::RegistryView::View64),
                     expectedRegistry64(folder, bytes, QStringLiteral("channelalpha")));
            return;
        }
        // Each other plant also keeps the registration from writing: that failure is the usual one.
        QCOMPARE(code, 2);
        QVERIFY2(errors.contains(QStringLiteral("the installation failed: 注册表写入失败（")),
                 qPrintable(errors));
        return;
    }
    QCOMPARE(code, 2);
    static const QRegularExpression shape(
            QStringLiteral("^the installation failed: "
                           "注册表读取失败（HKEY_LOCAL_MACHINE\\\\Software\\\\Microsoft\\\\Windows\\\\"
                           "CurrentVersion\\\\Uninstall\\\\7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57_"
                           "is1\\\\InstallLocation）: (.+)\n$"));
    const QRegularExpressionMatch failure = shape.match(errors);
    QVERIFY2(failure.hasMatch(), qPrintable(errors));
    // The reason names the view.
    QVERIFY2(failure.captured(1).startsWith(view + QStringLiteral(": ")), qPrintable(failure.captured(1)));
    QVERIFY(!entries.isEmpty());
    QCOMPARE(entries.last(), mainLine(QStringLiteral("静默安装失败：") + errors.mid(25).chopped(1)));
    for (const auto &entry : entries)
        QVERIFY2(entry.second != QStringLiteral("静默安装开始"), "the worker ran");
    QVERIFY(!QFileInfo::exists(box.path(QStringLiteral("chosen"))));
    for (const QString &link : box.linkPaths())
        QVERIFY(!QFileInfo(link).isSymLink());
}

// The store needs no room in the temporary folder: an upgrade without "/DIR=" reads the earlier
// folder from it and installs there, however full TMPDIR is.
void TestSilentInstall::upgradeWithAFullTemporaryFolder()
{
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    const QString folder = box.path(QStringLiteral("earlier/TarVix_Acc"));
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder}), 0);
    QVERIFY(QFile::remove(folder + QStringLiteral("/tarvix.exe")));
    tarvixtest::SmallDisk temporary(box.path(QStringLiteral("tmp")));
    if (!temporary.isMounted())
        QSKIP(qPrintable(temporary.why()));
    QVERIFY2(temporary.leaveFree(0), qPrintable(temporary.why()));

    QCOMPARE(box.run({QStringLiteral("/VERYSILENT")}), 0);

    QStringList mismatches;
    const quint64 bytes = verifyInstalledFiles(folder, &mismatches);
    QCOMPARE(mismatches, QStringList());
    QCOMPARE(box.registryValues(platform::RegistryView::View64),
             expectedRegistry64(folder, bytes, QStringLiteral("channelalpha")));
}

// Another program's lines in the store, of any form, come through an installation and an
// upgrade byte for byte; the installer's own value is replaced whatever bytes it held.
void TestSilentInstall::otherProgramsLinesStay()
{
    Sandbox box;
    QVERIFY(box.isValid());
    box.makeLinkFolders();
    const QByteArray own = "Software\\TarVix_Acc\\src_channel=\xff\xfe channel\n";
    const QByteArray text =
            "; written by hand\n"
            "[HKEY_CURRENT_USER]\n"
            "Software\\OtherApp\\state=\"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x12QMyType\\0\\0\\0\\0\\x1)\"\n"
            "Software\\Other\\list=a, b ; note\n"
            "\n"
            "[HKEY_LOCAL_MACHINE]\n"
            "Software\\Other\\latin=caf\xe9\n"
            "Software\\Other\\emoji=/opt/\xf0\x9f\x98\x80\n"
            "Software\\Other\\bom=\xef\xbb\xbf/opt\n"
            + own;
    const QString views[] = {box.registryFile(platform::RegistryView::View32),
                             box.registryFile(platform::RegistryView::View64)};
    QVERIFY(QDir().mkpath(QFileInfo(views[0]).path()));
    for (const QString &view : views) {
        QFile file(view);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    }
    // The lines of the installer's own keys.
    const auto othersOf = [](const QByteArray &viewText) {
        QByteArrayList kept;
        for (const QByteArray &line : viewText.split('\n')) {
            if (!line.startsWith("Software\\TarVix_Acc\\")
                && !line.startsWith("Software\\Microsoft\\Windows\\CurrentVersion\\Run\\electron.app.tarvix=")
                && !line.startsWith("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\7D1E94A0-"))
                kept << line;
        }
        return kept.join('\n');
    };
    const QByteArray others = QByteArray(text).replace(own, QByteArray());

    const QString folder = box.path(QStringLiteral("apps/TarVix_Acc"));
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder}), 0);
    for (const QString &view : views) {
        const QByteArray after = readAll(view);
        QCOMPARE(othersOf(after), others);
        QVERIFY2(after.contains("\nSoftware\\TarVix_Acc\\src_channel=channelalpha\n"), after.constData());
    }
    // An upgrade reads the folder from the same views and changes nothing else either.
    QVERIFY(QFile::remove(folder + QStringLiteral("/tarvix.exe")));
    QCOMPARE(box.run({QStringLiteral("/VERYSILENT")}), 0);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/tarvix.exe")));
    for (const QString &view : views)
        QCOMPARE(othersOf(readAll(view)), others);
}

TARVIX_TEST_GUILESS_MAIN(TestSilentInstall)
#include "tst_silentinstall.moc"
