// The built installer tried the way a careless environment or another local user would
// try it: failed installations must say so, nothing planted in a shared folder may stop
// or fool the single-instance guard, no display is needed for a silent run, and no link
// or pipe at a path the installer writes may redirect a write or hold the run.
#include "installerrun.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>

namespace {

const QString kMd5Table = QStringLiteral(TARVIX_PAYLOAD_MD5_FILE);
const QString kArchive = QStringLiteral(TARVIX_PAYLOAD_ARCHIVE_FILE);
const QString kAppGuid = QStringLiteral("7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57");
// The files beside the product as the built-in channel buffers make them.
const QByteArray kUserIni = "[set]\r\nsrc_channel=abcdtarvix";
const QByteArray kMyAppName = "QTarvixInstaller";
const QByteArray kSubChannel = "corvane_abcdtarvix_QTarvixInstaller.exe";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QJsonObject md5Table()
{
    return QJsonDocument::fromJson(readAll(kMd5Table)).object();
}

// Entries of the MD5 table whose file in folder is missing or differs.
QStringList mismatchedFiles(const QString &folder)
{
    const QJsonObject table = md5Table();
    QStringList mismatches;
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QString relative = QString(it.key()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QByteArray digest =
            QCryptographicHash::hash(readAll(folder + QLatin1Char('/') + relative), QCryptographicHash::Md5).toHex();
        if (QString::fromLatin1(digest) != it.value().toString())
            mismatches << relative;
    }
    if (table.isEmpty())
        mismatches << QStringLiteral("<empty MD5 table>");
    return mismatches;
}

struct LogEntry
{
    QString function;
    QString info;
    bool operator==(const LogEntry &other) const { return function == other.function && info == other.info; }
};

// Entries of a log file; a message may span lines, so an entry runs to the next time stamp.
QList<LogEntry> logEntries(const QString &path)
{
    static const QRegularExpression start(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{1,3} File:\\(.*?\\) Line:\\(\\d+\\) "
                       "Function:\\(([^)]*)\\) Info:"),
        QRegularExpression::MultilineOption);
    const QString text = QString::fromUtf8(readAll(path));
    QList<LogEntry> entries;
    QRegularExpressionMatchIterator it = start.globalMatch(text);
    QRegularExpressionMatch match = it.hasNext() ? it.next() : QRegularExpressionMatch();
    while (match.hasMatch()) {
        const QRegularExpressionMatch next = it.hasNext() ? it.next() : QRegularExpressionMatch();
        const int end = next.hasMatch() ? next.capturedStart() : text.size();
        QString info = text.mid(match.capturedEnd(), end - match.capturedEnd());
        info.chop(1); // the line feed of the format
        entries.append({match.captured(1), info});
        match = next;
    }
    return entries;
}

QStringList infosOf(const QList<LogEntry> &entries)
{
    QStringList infos;
    for (const LogEntry &entry : entries)
        infos << entry.info;
    return infos;
}

// The lines of an installer's stderr that begin with prefix.
QList<QByteArray> errorLines(const QByteArray &errors, const QByteArray &prefix)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : errors.split('\n'))
        if (line.startsWith(prefix))
            lines << line;
    return lines;
}

// One user's installation in a sandbox of its own (tests/support), into "TarVix_Acc" there.
class Box : public tarvixtest::InstallerRun
{
public:
    QString installFolder() const { return path(QStringLiteral("TarVix_Acc")); }

    int install(const QStringList &extra)
    {
        return run(QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + installFolder()} + extra,
                   60000);
    }

    bool registered() const
    {
        return QFileInfo::exists(registryFile(platform::RegistryView::View32))
               || QFileInfo::exists(registryFile(platform::RegistryView::View64));
    }

    // The launcher's recorded calls, once every launcher that the run started has ended.
    QByteArray launcherCalls() const
    {
        if (tarvixtest::endOfDetachedLaunchers() < 0)
            return QByteArrayLiteral("<a launcher was still running>");
        const QString calls = installFolder() + QStringLiteral("/tarvix_launcher.exe.calls");
        return QFileInfo::exists(calls) ? readAll(calls) : QByteArray();
    }

    // Installs with switches ("/DIR=" is added) into a file system of sizeBytes mounted at
    // "disk" in this test's own mount namespace (tests/support), so a full disk hurts nobody
    // else; optionally with an old "user.ini" there first. The disk stays mounted, with the
    // install folder at diskInstallFolder(), while the box lives. The installer's exit code; 97 (and
    // smallDiskProblem() says why) or 98 when the disk could not be made.
    int onSmallDisk(qint64 sizeBytes, bool oldUserIni, const QStringList &switches)
    {
        const QString disk = path(QStringLiteral("disk"));
        QDir().mkpath(disk);
        smallDisk = std::make_unique<tarvixtest::SmallDisk>(disk, sizeBytes);
        if (!smallDisk->isMounted())
            return 97;
        if (oldUserIni
            && !(QDir().mkpath(diskInstallFolder())
                 && writeFile(diskInstallFolder() + QStringLiteral("/user.ini"), "old user.ini")))
            return 98;
        const int code = run(switches + QStringList{QStringLiteral("/DIR=") + diskInstallFolder()}, 60000);
        struct statvfs info;
        usage = ::statvfs(QFile::encodeName(disk).constData(), &info) == 0
                ? qint64(info.f_blocks - info.f_bfree) * qint64(info.f_frsize)
                : -1;
        return code;
    }
    QString diskInstallFolder() const { return path(QStringLiteral("disk/TarVix_Acc")); }
    QString smallDiskProblem() const { return smallDisk ? smallDisk->why() : QString(); }
    // Bytes in use on the small disk when the installer had ended; -1 when unknown.
    qint64 diskUsage() const { return usage; }

    // Looks at the process now: its end is noticed only when waited for.
    bool running()
    {
        return childProcess().state() == QProcess::Running && !childProcess().waitForFinished(0);
    }

private:
    std::unique_ptr<tarvixtest::SmallDisk> smallDisk;
    qint64 usage = -1;
};

// A copy of the installer with bytes of its embedded payload replaced; empty on failure.
QString patchedInstaller(const Box &box, const QByteArray &find, const QByteArray &replace, qint64 skip,
                         QString *error)
{
    QByteArray image = readAll(tarvixtest::installerPath());
    const int at = image.indexOf(find);
    if (at < 0 || image.indexOf(find, at + 1) >= 0) {
        *error = QStringLiteral("the bytes to patch are not in the installer exactly once");
        return QString();
    }
    image.replace(int(at + skip), replace.size(), replace);
    QDir().mkpath(box.path(QStringLiteral("bin")));
    const QString copy = box.path(QStringLiteral("bin/QTarvixInstaller"));
    if (!writeFile(copy, image) || !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *error = QStringLiteral("cannot write ") + copy;
        return QString();
    }
    return copy;
}

// The names of the guard that the installer used before its files moved to a private
// folder: lock file and mutex folder in the shared temporary folder.
QString oldLockFileName(uid_t uid)
{
    QString prefix = kAppGuid;
    prefix.remove(QRegularExpression(QStringLiteral("[^a-zA-Z]")));
    const QByteArray id = kAppGuid.toUtf8();
    return QStringLiteral("soloapp-") + prefix.left(6) + QLatin1Char('-')
           + QString::number(qChecksum(id.constData(), uint(id.size()), Qt::ChecksumIso3309), 16)
           + QLatin1Char('-') + QString::number(uid, 16) + QStringLiteral("-lockfile");
}

// Runs a shell command as another user, with no groups.
bool runAs(uid_t uid, const QString &command)
{
    QProcess shell;
    shell.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                 QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-ec"), command});
    if (!shell.waitForFinished(10000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        qWarning("as %u: %s failed: %s", uint(uid), qPrintable(command), shell.readAllStandardError().constData());
        return false;
    }
    return true;
}

QString quoted(const QString &path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

struct Snapshot
{
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    ino_t inode = 0;
    qint64 mtime = 0;
    QByteArray content;
    bool operator==(const Snapshot &other) const
    {
        return exists == other.exists && mode == other.mode && uid == other.uid && inode == other.inode
               && mtime == other.mtime && content == other.content;
    }
};

// What stands at a path, without following a link there.
Snapshot snapshot(const QString &path)
{
    Snapshot shot;
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return shot;
    shot.exists = true;
    shot.mode = info.st_mode;
    shot.uid = info.st_uid;
    shot.inode = info.st_ino;
    shot.mtime = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode))
        shot.content = readAll(path);
    return shot;
}

// Every file and folder below root (root's own entry as ""), as snapshots.
QMap<QString, Snapshot> treeSnapshot(const QString &root)
{
    QMap<QString, Snapshot> tree;
    tree.insert(QString(), snapshot(root));
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), snapshot(path));
    }
    return tree;
}

// The folders inside folder on the way to the product's files (and at the levels given)
// that are not real folders.
QStringList unrealFolders(const QString &folder, const QStringList &levels)
{
    QStringList wanted = levels;
    for (const QString &key : md5Table().keys()) {
        const QStringList parts = QString(key).split(QLatin1Char('\\'));
        for (int i = 1; i < parts.size(); ++i)
            wanted << QStringList(parts.mid(0, i)).join(QLatin1Char('/'));
    }
    wanted.removeDuplicates();
    QStringList unreal;
    for (const QString &level : qAsConst(wanted)) {
        struct stat info;
        if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + level).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            unreal << level;
    }
    return unreal;
}

} // namespace

class TestHardening : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedRunsSayWhy_data();
    void failedRunsSayWhy();
    void unreachableDisplay();
    void plantedAtTargets_data();
    void plantedAtTargets();
    void plantedAtTheLog_data();
    void plantedAtTheLog();
    void plantedAtFoldersInside_data();
    void plantedAtFoldersInside();
    void lastStepFaults_data();
    void lastStepFaults();
    void registryStorePlants_data();
    void registryStorePlants();
    void guardPlantedByAnotherUser_data();
    void guardPlantedByAnotherUser();
    void plantedAtTheGuardsFiles_data();
    void plantedAtTheGuardsFiles();
    void handOffToABusyInstaller();
    void plantedAtTheLaunchersRecord_data();
    void plantedAtTheLaunchersRecord();
};

void TestHardening::initTestCase()
{
    tarvixtest::adoptDetachedPrograms();
    QVERIFY2(QFileInfo(tarvixtest::installerPath()).isExecutable(), qPrintable(tarvixtest::installerPath()));
    QVERIFY2(!md5Table().isEmpty(), qPrintable(kMd5Table));
    QVERIFY2(QFileInfo(kArchive).isFile(), qPrintable(kArchive));
}

void TestHardening::failedRunsSayWhy_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("corrupt stream") << "stream";
    QTest::newRow("table does not match") << "table";
}

// A failed run exits with 2, gives the worker's message in the log (a line after the
// worker's own) and as one line on stderr, starts no launcher and registers nothing.
void TestHardening::failedRunsSayWhy()
{
    QFETCH(QString, damage);
    Box box;
    QString error;
    QString program;
    QRegularExpression expected;
    if (damage == QLatin1String("stream")) {
        // Bytes inside the first folder's packed data, behind the 32-byte signature header.
        const QByteArray archive = readAll(kArchive);
        QVERIFY(archive.size() > 512);
        program = patchedInstaller(box, archive.left(96), QByteArray(64, '\x5a'), 48, &error);
        expected.setPattern(QStringLiteral("^资源文件\\((.+)\\)释放失败$"));
    } else {
        const QJsonObject table = md5Table();
        const QString key = table.keys().first();
        const QByteArray digest = table.value(key).toString().toLatin1();
        QByteArray wrong = digest;
        wrong[0] = wrong[0] == '0' ? '1' : '0';
        program = patchedInstaller(box, '"' + digest + '"', wrong, 1, &error);
        const QString path = QString(key).replace(QLatin1Char('\\'), QLatin1Char('/'));
        expected.setPattern(QLatin1Char('^')
                            + QRegularExpression::escape(QStringLiteral("资源文件(%1)md5不符:\n1.资源md5:%2\n2.实际md5:%3\n")
                                                             .arg(path, QString::fromLatin1(wrong),
                                                                  QString::fromLatin1(digest)))
                            + QLatin1Char('$'));
    }
    QVERIFY2(!program.isEmpty(), qPrintable(error));

    box.setProgram(program);
    QCOMPARE(box.install({QStringLiteral("/START"), QStringLiteral("/DEBUG")}), 2);

    const QList<LogEntry> entries = logEntries(box.logPath());
    QVERIFY2(entries.size() >= 3, qPrintable(infosOf(entries).join(QLatin1Char('|'))));
    QCOMPARE(entries.at(entries.size() - 2), (LogEntry{QStringLiteral("main"), QStringLiteral("静默安装完成")}));
    const LogEntry last = entries.last();
    QCOMPARE(last.function, QStringLiteral("main"));
    QVERIFY2(last.info.startsWith(QStringLiteral("静默安装失败：")), qPrintable(last.info));
    const QString message = last.info.mid(7);
    QVERIFY2(expected.match(message).hasMatch(), qPrintable(message));
    if (damage == QLatin1String("stream")) {
        const QString stored = expected.match(message).captured(1);
        QVERIFY2(md5Table().contains(QString(stored).replace(QLatin1Char('/'), QLatin1Char('\\'))), qPrintable(stored));
    }

    const QList<QByteArray> lines = errorLines(box.standardError(), "the installation failed: ");
    QCOMPARE(lines.size(), 1);
    QCOMPARE(QString::fromUtf8(lines.first()),
             QStringLiteral("the installation failed: ") + message.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' ')));

    QVERIFY(!infosOf(entries).contains(QStringLiteral("启动成功")));
    QVERIFY(!infosOf(entries).contains(QStringLiteral("启动失败")));
    QCOMPARE(box.launcherCalls(), QByteArray());
    QVERIFY(!box.registered());
    QVERIFY(!QFileInfo(box.path(QStringLiteral("home/Desktop/朔岚加速器.lnk"))).isSymLink());
}

// A stale DISPLAY (after ssh or sudo) names a server that is not there.
void TestHardening::unreachableDisplay()
{
    Box box;
    QProcessEnvironment &env = box.environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A display number that nobody on this machine serves: no socket of that number exists.
    int display = 9000 + int(::getpid() % 20000);
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
        ++display;
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));

    QCOMPARE(box.install({}), 0);
    QCOMPARE(mismatchedFiles(box.installFolder()), QStringList());
}

void TestHardening::plantedAtTargets_data()
{
    QTest::addColumn<QString>("target"); // in the install folder
    QTest::addColumn<QString>("kind");   // "link" to a victim file, "pipe", "pipe with reader"
    QTest::newRow("link at an extracted file") << "resources/app.asar" << "link";
    QTest::newRow("link at the launcher") << "tarvix_launcher.exe" << "link";
    QTest::newRow("link at user.ini") << "user.ini" << "link";
    QTest::newRow("link at MyAppName.txt") << "MyAppName.txt" << "link";
    QTest::newRow("pipe at an extracted file") << "LICENSE.txt" << "pipe";
    QTest::newRow("pipe with a reader at the launcher") << "tarvix_launcher.exe" << "pipe with reader";
    QTest::newRow("pipe with a reader at user.ini") << "user.ini" << "pipe with reader";
    QTest::newRow("link at subchannelcode.txt") << "subchannelcode.txt" << "link";
    QTest::newRow("pipe at user.ini") << "user.ini" << "pipe";
    QTest::newRow("pipe at MyAppName.txt") << "MyAppName.txt" << "pipe";
    QTest::newRow("pipe with a reader at subchannelcode.txt") << "subchannelcode.txt" << "pipe with reader";
}

// The entry lands as a regular file of its own with its bytes, times and mode; the file a
// link pointed to is untouched, nothing goes down a pipe, and the run does not hang.
void TestHardening::plantedAtTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, kind);
    Box box;
    const QString folder = box.installFolder();
    const QString targetPath = folder + QLatin1Char('/') + target;
    QVERIFY(QDir().mkpath(QFileInfo(targetPath).path()));
    const QString victim = box.path(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "precious"));
    QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0640), 0);
    int reader = -1;
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(victim, targetPath));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(targetPath).constData(), 0666), 0);
        if (kind == QLatin1String("pipe with reader")) {
            reader = ::open(QFile::encodeName(targetPath).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        }
    }
    const Snapshot victimBefore = snapshot(victim);

    // Every archive entry was made before the run; a file that kept the time of its
    // writing would be newer.
    const QDateTime beforeTheRun = QDateTime::currentDateTime();
    const int exitCode = box.install({});
    char byte;
    const ssize_t piped = reader >= 0 ? ::read(reader, &byte, 1) : 0;
    if (reader >= 0)
        ::close(reader);

    QCOMPARE(exitCode, 0);
    QCOMPARE(piped, ssize_t(0));
    QVERIFY(snapshot(victim) == victimBefore);
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(targetPath).constData(), &info), 0);
    QVERIFY2(S_ISREG(info.st_mode), "no regular file at the target");
    QCOMPARE(int(info.st_nlink), 1);
    QCOMPARE(mismatchedFiles(folder), QStringList());
    if (target == QLatin1String("user.ini"))
        QCOMPARE(readAll(targetPath), kUserIni);
    if (target == QLatin1String("MyAppName.txt"))
        QCOMPARE(readAll(targetPath), kMyAppName);
    if (target == QLatin1String("subchannelcode.txt"))
        QCOMPARE(readAll(targetPath), kSubChannel);
    if (target == QLatin1String("tarvix_launcher.exe")) {
        // Mode and time of the archive entry went to the new file.
        QVERIFY2(info.st_mode & S_IXUSR, "the launcher is not executable");
        QVERIFY(QFileInfo(targetPath).lastModified() < beforeTheRun);
    }
}

void TestHardening::plantedAtTheLog_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link") << "link";
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("pipe with a reader") << "pipe with reader";
}

// The log's name in the working folder is not the installer's to take over: what stands
// there is left alone and the log stays off, but the installation goes on.
void TestHardening::plantedAtTheLog()
{
    QFETCH(QString, kind);
    Box box;
    const QString victim = box.path(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "precious"));
    int reader = -1;
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(victim, box.logPath()));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(box.logPath()).constData(), 0666), 0);
        if (kind == QLatin1String("pipe with reader")) {
            reader = ::open(QFile::encodeName(box.logPath()).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        }
    }
    const Snapshot logBefore = snapshot(box.logPath());
    const Snapshot victimBefore = snapshot(victim);

    const int exitCode = box.install({QStringLiteral("/DEBUG")});
    char byte;
    const ssize_t piped = reader >= 0 ? ::read(reader, &byte, 1) : 0;
    if (reader >= 0)
        ::close(reader);

    QCOMPARE(exitCode, 0);
    QCOMPARE(piped, ssize_t(0));
    QVERIFY(snapshot(victim) == victimBefore);
    QVERIFY(snapshot(box.logPath()) == logBefore);
    QCOMPARE(mismatchedFiles(box.installFolder()), QStringList());
}

void TestHardening::plantedAtFoldersInside_data()
{
    QTest::addColumn<QString>("level"); // inside the install folder; "" for the folder itself
    // "link" to a folder outside, "closed link" to one closed to writing, "file", "pipe"
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("link at resources") << "resources" << "link" << 0;
    QTest::newRow("link at 文档") << "文档" << "link" << 0;
    QTest::newRow("link at resources/bin/arm64") << "resources/bin/arm64" << "link" << 0;
    QTest::newRow("link at the empty folder resources/cache") << "resources/cache" << "link" << 0;
    QTest::newRow("link at locales to a folder closed to writing") << "locales" << "closed link" << 0;
    QTest::newRow("file at locales") << "locales" << "file" << 2;
    QTest::newRow("pipe at resources/bin") << "resources/bin" << "pipe" << 2;
    // An empty folder of the product has no file of its own that would fail in its place.
    QTest::newRow("file at the empty folder resources/cache") << "resources/cache"
                                                              << "file" << 2;
    QTest::newRow("pipe at the empty folder resources/cache") << "resources/cache"
                                                              << "pipe" << 2;
    // The install folder itself is the user's choice and is followed.
    QTest::newRow("link at the install folder") << "" << "link" << 0;
}

// A link planted at a folder inside the install folder is never followed: the product's
// files land in a real folder in its place, and the folder it pointed to keeps what it had
// (the product's names there included). Anything else at a folder's name fails the run.
void TestHardening::plantedAtFoldersInside()
{
    QFETCH(QString, level);
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    Box box;
    const QString folder = box.installFolder();
    const QString at = level.isEmpty() ? folder : folder + QLatin1Char('/') + level;
    QVERIFY(QDir().mkpath(QFileInfo(at).path()));
    const QString outside = box.path(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    if (kind.endsWith(QLatin1String("link"))) {
        // The folder outside holds files of the names the product has below that level.
        if (!level.isEmpty()) {
            const QString prefix = QString(level).replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char('\\');
            for (const QString &key : md5Table().keys()) {
                if (!key.startsWith(prefix))
                    continue;
                const QString path = outside + QLatin1Char('/') + key.mid(prefix.size()).replace(QLatin1Char('\\'), QLatin1Char('/'));
                QVERIFY(QDir().mkpath(QFileInfo(path).path()));
                QVERIFY(writeFile(path, "precious"));
            }
        }
        QVERIFY(writeFile(outside + QStringLiteral("/own.txt"), "precious"));
        QVERIFY(QFile::link(outside, at));
        if (kind == QLatin1String("closed link")) {
            QDirIterator it(outside, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext())
                QCOMPARE(::chmod(QFile::encodeName(it.next()).constData(), 0555), 0);
            QCOMPARE(::chmod(QFile::encodeName(outside).constData(), 0555), 0);
        }
    } else if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(at, "precious"));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(at).constData(), 0666), 0);
    }
    const Snapshot plantBefore = snapshot(at);
    const QMap<QString, Snapshot> outsideBefore = treeSnapshot(outside);

    const int code = box.install({});
    const QList<QByteArray> failures = errorLines(box.standardError(), "the installation failed: ");

    QCOMPARE(code, exitCode);
    if (level.isEmpty()) {
        QVERIFY(snapshot(at) == plantBefore);
        QCOMPARE(mismatchedFiles(outside), QStringList());
        QCOMPARE(unrealFolders(outside, {}), QStringList());
        return;
    }
    if (!kind.endsWith(QLatin1String("link")))
        QVERIFY(snapshot(at) == plantBefore);
    // Nothing outside was written, removed or made, inside the target of a link or anywhere.
    const QMap<QString, Snapshot> outsideAfter = treeSnapshot(outside);
    QCOMPARE(outsideAfter.keys(), outsideBefore.keys());
    for (auto it = outsideBefore.begin(); it != outsideBefore.end(); ++it)
        QVERIFY2(outsideAfter.value(it.key()) == it.value(), qPrintable(it.key()));

    if (exitCode == 0) {
        QCOMPARE(failures.size(), 0);
        QCOMPARE(unrealFolders(folder, {level}), QStringList());
        QCOMPARE(mismatchedFiles(folder), QStringList());
        QVERIFY(box.registered());
        return;
    }
    QCOMPARE(failures.size(), 1);
    // A file below the level, or the level itself when it is an empty folder of the product.
    const QRegularExpression expected(
            QStringLiteral(
                    "^the installation failed: 释放后的文件\\(%1(/[^)]+)?\\)创建失败: Not a directory$")
                    .arg(QRegularExpression::escape(level)));
    QVERIFY2(expected.match(QString::fromUtf8(failures.first())).hasMatch(), failures.first().constData());
    QVERIFY(!box.registered());
}

void TestHardening::lastStepFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("pagesShort"); // of the room the installation takes, on a small disk
    QTest::addColumn<bool>("oldUserIni");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("failing"); // the extra file named in the message; empty: a product file
    // Each small file takes a page of its own; they come in the order sub-channel, "user.ini",
    // "MyAppName.txt".
    QTest::newRow("folder at user.ini") << "folder" << 0 << false << 2 << "user.ini";
    QTest::newRow("full disk, 1 page short") << "disk" << 1 << false << 2 << "MyAppName.txt";
    QTest::newRow("full disk, 3 pages short") << "disk" << 3 << false << 2 << "subchannelcode.txt";
    QTest::newRow("full disk, 8 pages short") << "disk" << 8 << false << 2 << "";
    // The new "user.ini" needs its page while the old one still holds its own.
    QTest::newRow("full disk, 1 page short, old user.ini") << "disk" << 1 << true << 2 << "user.ini";
    QTest::newRow("full disk, just room, old user.ini") << "disk" << 0 << true << 0 << "";
}

// The files beside the product are there with all their bytes, or the run says it failed:
// exit 2 with one line on stderr, nothing started, and an old "user.ini" kept whole.
void TestHardening::lastStepFaults()
{
    QFETCH(QString, fault);
    QFETCH(int, pagesShort);
    QFETCH(bool, oldUserIni);
    QFETCH(int, exitCode);
    QFETCH(QString, failing);
    Box box;
    const QStringList switches{QStringLiteral("/VERYSILENT"), QStringLiteral("/START"), QStringLiteral("/DEBUG")};
    QString folder = box.installFolder();
    int code = -3;
    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/user.ini/inner")));
        code = box.install({QStringLiteral("/START"), QStringLiteral("/DEBUG")});
        QVERIFY(QFileInfo(folder + QStringLiteral("/user.ini/inner")).isDir());
    } else {
        // A small file system of its own, mounted where only this test sees it.
        const long page = ::sysconf(_SC_PAGESIZE);
        static qint64 roomyUsage = -1;
        QString error;
        if (roomyUsage < 0) {
            // Without "/START": the launcher's own record of its call takes room too.
            Box roomy;
            if (roomy.onSmallDisk(64 << 20, false, {QStringLiteral("/VERYSILENT")}) != 0 || roomy.diskUsage() <= 0)
                QSKIP(qPrintable(QStringLiteral("no small file system can be mounted here: ")
                                 + roomy.smallDiskProblem() + QString::fromUtf8(roomy.standardError())));
            roomyUsage = roomy.diskUsage();
            QCOMPARE(mismatchedFiles(roomy.diskInstallFolder()), QStringList());
        }
        code = box.onSmallDisk(roomyUsage - pagesShort * page, oldUserIni, switches);
        QVERIFY2(code != 97 && code != 98, qPrintable(box.smallDiskProblem()));
        folder = box.diskInstallFolder();
    }

    QCOMPARE(code, exitCode);
    const QList<QByteArray> failures = errorLines(box.standardError(), "the installation failed: ");
    const QStringList infos = infosOf(logEntries(box.logPath()));
    const QList<QPair<QString, QByteArray>> extras = {{QStringLiteral("subchannelcode.txt"), kSubChannel},
                                                      {QStringLiteral("user.ini"), kUserIni},
                                                      {QStringLiteral("MyAppName.txt"), kMyAppName}};
    if (code == 0) {
        QCOMPARE(failures.size(), 0);
        QCOMPARE(mismatchedFiles(folder), QStringList());
        for (const auto &extra : extras)
            QCOMPARE(readAll(folder + QLatin1Char('/') + extra.first), extra.second);
        QVERIFY(infos.contains(QStringLiteral("启动成功")));
    } else {
        QCOMPARE(failures.size(), 1);
        const QString line = QString::fromUtf8(failures.first());
        const QString reason = fault == QLatin1String("folder") ? QStringLiteral("Is a directory")
                                                                 : QStringLiteral("No space left on device");
        QVERIFY2(line.endsWith(QStringLiteral("写入失败: ") + reason), qPrintable(line));
        const QString installedAt =
            fault == QLatin1String("folder") ? box.installFolder() : box.path(QStringLiteral("disk/TarVix_Acc"));
        if (failing.isEmpty())
            QVERIFY2(line.startsWith(QStringLiteral("the installation failed: 释放后的文件(")), qPrintable(line));
        else
            QCOMPARE(line, QStringLiteral("the installation failed: 额外文件(%1/%2)写入失败: %3")
                               .arg(installedAt, failing, reason));
        QVERIFY(infos.contains(QStringLiteral("静默安装失败：") + line.mid(25)));
        QVERIFY(!infos.contains(QStringLiteral("启动成功")));
        QVERIFY(!infos.contains(QStringLiteral("启动失败")));
        // Every extra file there is whole; an old one is the old one or the new one, never empty.
        for (const auto &extra : extras) {
            const QString path = folder + QLatin1Char('/') + extra.first;
            if (!QFileInfo(path).isFile())
                continue;
            const QByteArray bytes = readAll(path);
            QVERIFY2(bytes == extra.second || (oldUserIni && bytes == "old user.ini"),
                     qPrintable(extra.first + QStringLiteral(": ") + QString::fromUtf8(bytes)));
        }
        if (oldUserIni && failing == QLatin1String("user.ini"))
            QCOMPARE(readAll(folder + QStringLiteral("/user.ini")), QByteArray("old user.ini"));
    }
    QCOMPARE(box.launcherCalls(), QByteArray());
    // No half-written new file stays beside the product.
    QCOMPARE(QDir(folder).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression(QStringLiteral("^\\."))),
             QStringList());
}

void TestHardening::registryStorePlants_data()
{
    QTest::addColumn<QString>("name"); // in the registry folder
    QTest::addColumn<QString>("kind"); // "pipe", "folder", "link" to a victim, "held" by another writer
    QTest::addColumn<int>("exitCode");
    for (const char *view : {"registry32.ini", "registry64.ini"}) {
        for (const char *kind : {"pipe", "link"})
            QTest::newRow(qPrintable(QStringLiteral("%1 at %2").arg(QLatin1String(kind), QLatin1String(view))))
                << view << kind << 2;
        // QSettings' own lock beside each view is no longer anything the store uses.
        for (const char *kind : {"folder", "pipe"})
            QTest::newRow(qPrintable(QStringLiteral("%1 at %2.lock").arg(QLatin1String(kind), QLatin1String(view))))
                << QStringLiteral("%1.lock").arg(QLatin1String(view)) << kind << 0;
    }
    QTest::newRow("folder at registry64.ini") << "registry64.ini" << "folder" << 2;
    QTest::newRow("pipe at the writers' lock") << "registry.lock" << "pipe" << 2;
    QTest::newRow("writers' lock held") << "registry.lock" << "held" << 2;
}

// Nothing in the registry folder holds a run or receives the store's text through a link,
// and the exit code tells whether the product was registered.
void TestHardening::registryStorePlants()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    Box box;
    const QString planted = box.registryDir() + QLatin1Char('/') + name;
    const QByteArray plantedName = QFile::encodeName(planted);
    const QString victim = box.path(QStringLiteral("victim.ini"));
    QVERIFY(writeFile(victim, "[HKEY_LOCAL_MACHINE]\nSoftware\\TarVix_Acc\\src_channel=victim\n"));
    int holder = -1;
    if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(plantedName.constData(), 0666), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(planted + QStringLiteral("/inner")));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(victim, planted));
    else {
        holder = ::open(plantedName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const Snapshot plantBefore = snapshot(planted);
    const Snapshot victimBefore = snapshot(victim);

    QElapsedTimer timer;
    timer.start();
    const int code = box.install({QStringLiteral("/START"), QStringLiteral("/DEBUG")});
    const qint64 elapsed = timer.elapsed();
    if (holder >= 0)
        ::close(holder);

    QCOMPARE(code, exitCode);
    // The lock is waited for a few seconds; nothing else waits at all.
    QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));
    if (kind != QLatin1String("held"))
        QVERIFY(snapshot(planted) == plantBefore);
    QVERIFY(snapshot(victim) == victimBefore);
    QCOMPARE(mismatchedFiles(box.installFolder()), QStringList());
    const QStringList infos = infosOf(logEntries(box.logPath()));
    const QList<QByteArray> failures = errorLines(box.standardError(), "the installation failed: ");
    if (exitCode == 0) {
        QCOMPARE(failures.size(), 0);
        QVERIFY(readAll(box.registryFile(platform::RegistryView::View64)).contains("InstallLocation="));
        QVERIFY(readAll(box.registryFile(platform::RegistryView::View32)).contains("src_channel=channelalpha"));
        QVERIFY(infos.contains(QStringLiteral("启动成功")));
        return;
    }
    QCOMPARE(failures.size(), 1);
    const QString line = QString::fromUtf8(failures.first());
    QVERIFY2(line.startsWith(QStringLiteral("the installation failed: 注册表写入失败（HKEY_LOCAL_MACHINE\\")),
             qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("）: ") + planted + QStringLiteral(": ")), qPrintable(line));
    QVERIFY(infos.contains(line.mid(25)));
    QVERIFY(infos.contains(QStringLiteral("静默安装失败：") + line.mid(25)));
    QVERIFY(!infos.contains(QStringLiteral("注册表设置完成")));
    QVERIFY(!infos.contains(QStringLiteral("启动成功")));
    QCOMPARE(box.launcherCalls(), QByteArray());
}

void TestHardening::guardPlantedByAnotherUser_data()
{
    QTest::addColumn<QString>("where"); // "old lock file", "old mutex folder", "private folder"
    QTest::addColumn<QString>("kind");  // "file", "link", "pipe", "folder"
    for (const char *where : {"old lock file", "old mutex folder"}) {
        for (const char *kind : {"file", "link", "pipe", "folder"})
            QTest::newRow(qPrintable(QStringLiteral("%1 at the %2").arg(QLatin1String(kind), QLatin1String(where))))
                << where << kind;
    }
    QTest::newRow("folder at the private folder") << "private folder" << "folder";
    QTest::newRow("link at the private folder") << "private folder" << "link";
}

// Two unprivileged users share a temporary folder, and the first has no runtime folder, so
// the guard's folder is made in the shared folder. Whatever the second user plants there,
// the first user's installation either installs, or (where the private folder itself is
// taken) refuses with exit code 4 and says why; it never claims a success it did not have.
void TestHardening::guardPlantedByAnotherUser()
{
    QFETCH(QString, where);
    QFETCH(QString, kind);
    if (::geteuid() != 0)
        QSKIP("needs root to run the installer and the planting as two other users");

    // Users of this run only; they need no entry in the user database.
    const uid_t first = uid_t(64000 + (::getpid() % 700) * 2);
    const uid_t second = first + 1;
    Box box;
    // Both users must reach their folders: the sandbox's own folders are opened for passing
    // through (not for listing), and the folders above it must allow that already.
    for (const QString &own : {tarvixtest::sandboxRoot(), box.path()})
        QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0711), 0);
    if (!runAs(first, QStringLiteral("test -x %1").arg(quoted(box.path()))))
        QSKIP("the folders above the test's sandbox are closed to other users");
    const QString shared = box.path(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(first),
                                          box.path(QStringLiteral("home")), box.path(QStringLiteral("config")),
                                          box.path(QStringLiteral("data")), box.path(QStringLiteral("cache")),
                                          box.registryDir(), box.workPath()});
    QVERIFY(chown.waitForFinished(10000) && chown.exitCode() == 0);
    QVERIFY(QDir().mkpath(box.path(QStringLiteral("opt"))));
    QCOMPARE(::chown(QFile::encodeName(box.path(QStringLiteral("opt"))).constData(), first, first), 0);
    const QString folder = box.path(QStringLiteral("opt/TarVix_Acc"));

    QString plantedPath;
    if (where == QLatin1String("old lock file"))
        plantedPath = shared + QLatin1Char('/') + oldLockFileName(first);
    else if (where == QLatin1String("old mutex folder"))
        plantedPath = shared + QStringLiteral("/tarvix-mutex-") + QString::number(first);
    else
        plantedPath = shared + QStringLiteral("/tarvix-guard-") + QString::number(first);
    const QString secondsFolder = shared + QStringLiteral("/second");
    QString plant;
    if (kind == QLatin1String("file"))
        plant = QStringLiteral(": > %1").arg(quoted(plantedPath));
    else if (kind == QLatin1String("link"))
        plant = QStringLiteral("mkdir -m 700 %1 && ln -s %1 %2").arg(quoted(secondsFolder), quoted(plantedPath));
    else if (kind == QLatin1String("pipe"))
        plant = QStringLiteral("mkfifo -m 666 %1").arg(quoted(plantedPath));
    else
        plant = QStringLiteral("mkdir -m 777 %1").arg(quoted(plantedPath));
    QVERIFY(runAs(second, plant));
    const Snapshot plantedBefore = snapshot(plantedPath);
    QVERIFY(plantedBefore.exists);
    QCOMPARE(plantedBefore.uid, second);

    box.environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
    box.environment().insert(QStringLiteral("TMPDIR"), shared);
    box.setProgram(QStringLiteral("setpriv"));
    const int exitCode = box.run({QStringLiteral("--reuid=%1").arg(first), QStringLiteral("--regid=%1").arg(first),
                                  QStringLiteral("--clear-groups"), tarvixtest::installerPath(),
                                  QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + folder},
                                 60000);

    QVERIFY(snapshot(plantedPath) == plantedBefore);
    if (where == QLatin1String("private folder")) {
        QCOMPARE(exitCode, 4);
        const QList<QByteArray> lines =
            errorLines(box.standardError(), "the single-instance guard could not be set up: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QFile::encodeName(plantedPath)), lines.first().constData());
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!box.registered());
    } else {
        QCOMPARE(exitCode, 0);
        QCOMPARE(mismatchedFiles(folder), QStringList());
        // The guard's folder was made where it belongs: the first user's own, closed to others.
        const Snapshot own = snapshot(shared + QStringLiteral("/tarvix-guard-") + QString::number(first));
        QVERIFY(own.exists && S_ISDIR(own.mode));
        QCOMPARE(own.uid, first);
        QCOMPARE(own.mode & 0077, mode_t(0));
    }
}

void TestHardening::plantedAtTheGuardsFiles_data()
{
    QTest::addColumn<QString>("file"); // "write mutex", "lock file" or "first reader slot"
    QTest::addColumn<QString>("kind"); // "hard link" to a file of the user's, "pipe" with a reader, "device"
    QTest::addColumn<int>("exitCode");
    for (const char *file : {"write mutex", "lock file"}) {
        for (const char *kind : {"hard link", "pipe", "device"}) {
            if (QLatin1String(kind) == QLatin1String("device") && ::geteuid() != 0)
                continue; // only root makes devices
            QTest::newRow(qPrintable(QStringLiteral("%1 at the %2").arg(QLatin1String(kind), QLatin1String(file))))
                << file << kind << 4;
        }
    }
    // A writer passes over a reader slot that it cannot open, as over a missing one.
    QTest::newRow("hard link at the first reader slot") << "first reader slot" << "hard link" << 0;
}

// The guard's own files in its private folder must be plain files of the user's own: a
// further name of another file, a pipe or a device there means the guard cannot be set up.
// The run says so and stops, and nothing is written through what was planted.
void TestHardening::plantedAtTheGuardsFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    Box box;
    // The run's guard lies in its own runtime folder.
    const QString guard = box.path(QStringLiteral("runtime"));
    const QString lockFile = guard + QLatin1Char('/') + oldLockFileName(::geteuid());
    QString planted = lockFile;
    if (file != QLatin1String("lock file")) {
        const QString mutexFolder = guard + QStringLiteral("/tarvix-mutex");
        QVERIFY(QDir().mkpath(mutexFolder));
        QCOMPARE(::chmod(QFile::encodeName(mutexFolder).constData(), 0700), 0);
        QByteArray name = (QStringLiteral("SoloLockFile mutex ") + lockFile.toLower()).toUtf8();
        if (file == QLatin1String("first reader slot"))
            name += '0';
        planted = mutexFolder + QLatin1Char('/')
                  + QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex())
                  + QStringLiteral(".mutex");
    }
    const QByteArray plantedName = QFile::encodeName(planted);
    const QString victim = guard + QStringLiteral("/victim");
    QVERIFY(writeFile(victim, "precious"));
    int reader = -1;
    if (kind == QLatin1String("hard link")) {
        QCOMPARE(::link(QFile::encodeName(victim).constData(), plantedName.constData()), 0);
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(plantedName.constData(), 0600), 0);
        reader = ::open(plantedName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    } else {
        QCOMPARE(::mknod(plantedName.constData(), S_IFCHR | 0600, makedev(1, 3)), 0); // like /dev/null
    }
    const Snapshot plantedBefore = snapshot(planted);
    const Snapshot victimBefore = snapshot(victim);

    const int code = box.install({});
    char byte;
    const ssize_t piped = reader >= 0 ? ::read(reader, &byte, 1) : 0;
    if (reader >= 0)
        ::close(reader);

    QCOMPARE(code, exitCode);
    QCOMPARE(piped, ssize_t(0));
    QVERIFY(snapshot(planted) == plantedBefore);
    QVERIFY(snapshot(victim) == victimBefore);
    const QList<QByteArray> lines = errorLines(box.standardError(), "the single-instance guard could not be set up: ");
    if (exitCode == 0) {
        QCOMPARE(lines.size(), 0);
        QCOMPARE(mismatchedFiles(box.installFolder()), QStringList());
        return;
    }
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(plantedName + ": not a regular file of this user with no other name"),
             lines.first().constData());
    QVERIFY(!QFileInfo::exists(box.installFolder()));
    QVERIFY(!box.registered());
}

// The real installer, busy in a silent installation without an event loop, cannot answer
// a second start: that start still ends with 0 after its time-out and installs nothing.
void TestHardening::handOffToABusyInstaller()
{
    Box first;
    first.start({QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"), QStringLiteral("/DIR=") + first.installFolder()});
    QVERIFY(first.childProcess().waitForStarted());
    QElapsedTimer waited;
    waited.start();
    // Its guard is up before its log opens; caught as early as that, it has not begun to
    // install yet.
    const auto busy = [&first] {
        return infosOf(logEntries(first.logPath())).contains(QStringLiteral("日志初始化成功"));
    };
    while (!busy() && waited.elapsed() < 20000)
        QThread::msleep(5);
    // Held still from here on, so that it is surely busy for as long as the second start
    // waits: its main thread answers nobody during an installation anyway, and the guard's
    // socket still takes the connection.
    const pid_t firstPid = pid_t(first.childProcess().processId());
    QCOMPARE(::kill(firstPid, SIGSTOP), 0);
    const auto resume = qScopeGuard([firstPid] { ::kill(firstPid, SIGCONT); });
    QVERIFY2(busy(), "the first start did not get busy");
    QVERIFY(first.running());

    // The second start shares the first one's guard (its runtime and temporary folders).
    Box second;
    second.environment() = first.environment();
    QElapsedTimer timer;
    timer.start();
    const int secondExit = second.install({QStringLiteral("/DEBUG")});
    const qint64 secondMs = timer.elapsed();
    const bool firstStillBusy = first.running();
    QCOMPARE(::kill(firstPid, SIGCONT), 0);

    QCOMPARE(secondExit, 0);
    // Connected at once, the message written at once, then the 5 s wait for "ack"; the rest
    // is room for a busy machine.
    QVERIFY2(secondMs < 12000, QByteArray::number(secondMs).constData());
    QVERIFY2(firstStillBusy, "the first installation was not busy all along");
    QVERIFY(!QFileInfo::exists(second.installFolder()));
    QVERIFY(!QFileInfo::exists(second.logPath()));

    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(mismatchedFiles(first.installFolder()), QStringList());
    QVERIFY(readAll(first.registryFile(platform::RegistryView::View64)).contains("InstallLocation"));
}

void TestHardening::plantedAtTheLaunchersRecord_data()
{
    QTest::addColumn<QString>("planted"); // at "<launcher>.calls"
    QTest::addColumn<bool>("records");
    QTest::newRow("nothing") << "" << true;
    QTest::newRow("own record") << "own" << true;
    QTest::newRow("link to a file") << "link" << false;
    QTest::newRow("link to a missing file") << "dangling" << false;
    QTest::newRow("hard link") << "hard link" << false;
    QTest::newRow("pipe") << "pipe" << false;
    QTest::newRow("file of another user") << "foreign" << false;
}

// The demo product's launcher records its calls in the install folder, maybe as root: what
// is planted at its record is never written through nor waited on.
void TestHardening::plantedAtTheLaunchersRecord()
{
    QFETCH(QString, planted);
    QFETCH(bool, records);
    Box box;
    const QString launcher = box.path(QStringLiteral("tarvix_launcher.exe"));
    QVERIFY(QFile::copy(QStringLiteral(TARVIX_PROGRAM_DEMO_LAUNCHER), launcher));
    const QString record = launcher + QStringLiteral(".calls");
    const QString elsewhere = box.path(QStringLiteral("elsewhere"));
    const QByteArray recordName = QFile::encodeName(record);
    if (planted == QLatin1String("own")) {
        QVERIFY(writeFile(record, "[\"earlier\"]\n"));
    } else if (planted == QLatin1String("link") || planted == QLatin1String("hard link")) {
        QVERIFY(writeFile(elsewhere, "precious"));
        if (planted == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere, record));
        else
            QCOMPARE(::link(QFile::encodeName(elsewhere).constData(), recordName.constData()), 0);
    } else if (planted == QLatin1String("dangling")) {
        QVERIFY(QFile::link(elsewhere, record));
    } else if (planted == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(recordName.constData(), 0666), 0);
    } else if (planted == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("a file of another user needs root");
        QVERIFY(writeFile(record, "theirs"));
        QCOMPARE(::chown(recordName.constData(), 65534, 65534), 0);
    }
    const Snapshot recordBefore = snapshot(record);
    const Snapshot elsewhereBefore = snapshot(elsewhere);

    QProcess run;
    run.start(launcher, {QStringLiteral("-installstart"), QStringLiteral("-startup")});
    QVERIFY(run.waitForStarted());
    // A launcher that waits on the pipe fails here instead of holding the suite.
    const bool finished = run.waitForFinished(10000);
    if (!finished)
        run.kill();
    QVERIFY2(finished, "the launcher waited on what stands at its record");
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), records ? 0 : 1);

    QVERIFY(snapshot(elsewhere) == elsewhereBefore);
    if (!records) {
        QVERIFY(snapshot(record) == recordBefore);
        return;
    }
    const QByteArray earlier = planted.isEmpty() ? QByteArray() : QByteArray("[\"earlier\"]\n");
    QCOMPARE(readAll(record), earlier + "[\"-installstart\", \"-startup\"]\n");
}

TARVIX_TEST_GUILESS_MAIN(TestHardening)
#include "tst_hardening.moc"
