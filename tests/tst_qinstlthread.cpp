// The install worker against archives packed at build time: every folder kind, the
// failures with their messages and what they leave on disk, progress, repeated runs.
#include "installerinfo.h"
#include "qinstlthread.h"
#include "registry.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folder holding the packed .rcc fixtures and their trees under "trees/"; the demo payload's file
// name is this path plus "-payload.rcc". The path is given as a macro.
const QString kFixtures = QStringLiteral(ARCHIVE_FIXTURES);

// Builds fixture paths by name. archiveRcc("kinds") gives "<fixtures>/archive-kinds.rcc",
// tableRcc("kinds") gives "<fixtures>/table-kinds.rcc", and fixtureTree("kinds") gives
// "<fixtures>/trees/kinds", the tree the installed files are compared with.
QString archiveRcc(const QString &name) { return kFixtures + QStringLiteral("/archive-") + name + QStringLiteral(".rcc"); }
QString tableRcc(const QString &name) { return kFixtures + QStringLiteral("/table-") + name + QStringLiteral(".rcc"); }
QString fixtureTree(const QString &name) { return kFixtures + QStringLiteral("/trees/") + name; }

// The archive and table resources of one case; an empty name registers nothing.
class Payload
{
public:
    // Registers the archive first, then the table. An empty name reaches add() as an empty path
    // and is skipped, so complete() counts only the resources actually registered.
    Payload(const QString &archive, const QString &table)
    {
        add(archive.isEmpty() ? QString() : archiveRcc(archive));
        add(table.isEmpty() ? QString() : tableRcc(table));
    }
    // Unregisters only what add() managed to register, so the case's resources are gone when the
    // test function returns.
    ~Payload()
    {
        for (const QString &file : qAsConst(files))
            QResource::unregisterResource(file);
    }
    // Copying is deleted so that two objects never unregister the same files.
    Payload(const Payload &) = delete;
    Payload &operator=(const Payload &) = delete;

    void add(const QString &rcc)
    {
        if (rcc.isEmpty())
            return;
        // A failed registration is only warned about and not recorded, so complete() falls short
        // of the count the case expects and its QVERIFY fails.
        if (QResource::registerResource(rcc))
            files << rcc;
        else
            qWarning("cannot register %s", qPrintable(rcc));
    }
    // Lets a case swap one resource for another between two runs of the same worker; complete()
    // then counts the ones that remain.
    void remove(const QString &rcc)
    {
        QResource::unregisterResource(rcc);
        files.removeAll(rcc);
    }
    bool complete(int expected) const { return files.size() == expected; }

private:
    QStringList files;
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened yields a marker instead of empty bytes, so a missing copy does
    // not compare equal to an empty source file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QString md5Hex(const QByteArray &bytes)
{
    // Lower-case hexadecimal digest of 32 characters, the form that the tables and the error
    // messages are compared against.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

int modeOf(const QString &path)
{
    struct stat st;
    // lstat reads a symbolic link itself rather than its target. The mask keeps the permission,
    // setuid, setgid and sticky bits, so a regular file of mode 0100644 gives 0644. A path that
    // cannot be read gives -1.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Every entry under a folder, relative, folders marked with a trailing "/". The small files
// that a successful run adds beside the product after extracting are left out.
QStringList listing(const QString &root)
{
    // These names are dropped only at the top level, where the relative path equals the bare name;
    // the same name inside a subfolder is kept.
    static const QStringList registrationFiles = {
        QStringLiteral("MyAppName.txt"), QStringLiteral("user.ini"), QStringLiteral("subchannelcode.txt")};
    QStringList entries;
    // Hidden and System make dot files and special entries count too, and Subdirectories walks the
    // whole tree.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString entry = QDir(root).relativeFilePath(path);
        if (!registrationFiles.contains(entry))
            entries << entry + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // Sorted so that comparing two listings does not depend on the order in which the iterator
    // visits entries.
    entries.sort();
    return entries;
}

// What a run leaves when it gets as far as the registration steps: the files beside the
// product and the uninstall entry in the registry store.
QStringList registrationTraces(const QString &installDir)
{
    QStringList traces;
    // Each registration file is looked for only directly in the install folder.
    for (const QString &name : {QStringLiteral("MyAppName.txt"), QStringLiteral("user.ini"),
                                QStringLiteral("subchannelcode.txt")}) {
        if (QFileInfo::exists(installDir + QLatin1Char('/') + name))
            traces << name;
    }
    // A store file for either view counts as a trace. init() gives each case its own registry
    // store, so whatever is found here came from that case's run.
    if (QFileInfo::exists(platform::RegistryKey::storeFile(platform::RegistryView::View32)))
        traces << QStringLiteral("registry32");
    if (QFileInfo::exists(platform::RegistryKey::storeFile(platform::RegistryView::View64)))
        traces << QStringLiteral("registry64");
    return traces;
}

platform::RegistryKey uninstallKey()
{
    // Opens the product's uninstall key, named after the application GUID plus "_is1", in the
    // 64-bit view that registrationTraces reports as "registry64".
    return platform::RegistryKey(
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%1_is1")
            .arg(InstallerInfo::instance()->getAppGuid()),
        platform::RegistryView::View64);
}

// What run_worker reported: the events in the form runWorker() records them, and the
// helper's current directory after the run.
struct HelperRun
{
    QStringList events;
    QString currentDirectory;
};

// Each event is a JSON array of a name and an optional value. A string value is appended as it is
// and any other value as an integer, so ["progress", 33] becomes "progress 33" and ["finished"]
// stays "finished". Output that is not a JSON object gives no events and an empty directory.
HelperRun parseHelperOutput(const QByteArray &output)
{
    HelperRun result;
    const QJsonObject report = QJsonDocument::fromJson(output).object();
    for (const QJsonValue &event : report.value(QStringLiteral("events")).toArray()) {
        const QJsonArray pair = event.toArray();
        QString text = pair.at(0).toString();
        if (pair.size() > 1)
            text += QLatin1Char(' ') + (pair.at(1).isString() ? pair.at(1).toString() : QString::number(pair.at(1).toInt()));
        result.events << text;
    }
    result.currentDirectory = report.value(QStringLiteral("currentDirectory")).toString();
    return result;
}

// Expected events when each percentage from 1 to 100 is reported once, as progress_data expects
// for archives of 100 or more entries.
QStringList progressUpTo100()
{
    QStringList events;
    for (int i = 1; i <= 100; ++i)
        events << QStringLiteral("progress %1").arg(i);
    return events;
}

} // namespace

// Every case runs the worker against resources registered through Payload. Cases that need another
// user or a file-size limit run it through the run_worker helper instead.
class tst_QInstlThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void installsEveryFolderKind();
    void installsDemoPayload();
    void emptyArchiveFinishesWithoutProgress();
    void rewritesExistingWritableFile();
    void tableMismatch_data();
    void tableMismatch();
    void archiveFailures_data();
    void archiveFailures();
    void newRunAfterArchiveFailure_data();
    void newRunAfterArchiveFailure();
    void tableNotLoaded_data();
    void tableNotLoaded();
    void tableLoadedByRun();
    void installFolderMissing();
    void savedDirectoryGone();
    void progress_data();
    void progress();
    void secondRunReusesTableAndRestartsProgress();
    void stopBetweenEntries_data();
    void stopBetweenEntries();
    void linkAtFolderOnTheWay_data();
    void linkAtFolderOnTheWay();
    void unwritableFile_data();
    void unwritableFile();
    void writeFailure_data();
    void writeFailure();
    void entryAttributes_data();
    void entryAttributes();
    void staysInside_data();
    void staysInside();

private:
    // Runs the worker to its end; events as "progress N", "error <text>", "finished",
    // "failed". filesAtProgress gets the number of files on disk at each progress signal.
    QStringList runWorker(QInstlThread &worker, QList<int> *filesAtProgress = nullptr);
    // Runs the worker in run_worker, started in the case's folder.
    HelperRun runHelper(const QStringList &args);

    // Per-case folder that holds the install folder and serves as the helper's working directory;
    // init() replaces it and cleanup() deletes it.
    std::unique_ptr<QTemporaryDir> caseDir;
    // Per-case registry store folder, deleted in cleanup() after the environment variable has been
    // put back.
    std::unique_ptr<QTemporaryDir> caseRegistry;
    // The install path handed to InstallerInfo in init(). Some cases point InstallerInfo elsewhere
    // but still list this folder.
    QString installDir;
    // Current directory before the case. Cases compare against it to check that the worker went
    // back, and cleanup() returns to it.
    QString startDir;
    // Value of TARVIX_REGISTRY_DIR before init() changed it, restored in cleanup().
    QByteArray registryDir;
};

// QtTest calls init() before each test function and each data row, so every case starts with an
// empty install folder and a registry store of its own.
void tst_QInstlThread::init()
{
    caseDir.reset(new QTemporaryDir);
    QVERIFY(caseDir->isValid());
    installDir = caseDir->filePath(QStringLiteral("install"));
    QVERIFY(QDir().mkpath(installDir));
    // The install path is handed over in native separators; with '/' separators the string is
    // unchanged.
    InstallerInfo::instance()->setInstallPath(QDir::toNativeSeparators(installDir));
    startDir = QDir::currentPath();
    // A registry store of the case's own, so that what a case finds there is its own run's.
    registryDir = qgetenv("TARVIX_REGISTRY_DIR");
    caseRegistry.reset(new QTemporaryDir);
    QVERIFY(caseRegistry->isValid());
    qputenv("TARVIX_REGISTRY_DIR", QFile::encodeName(caseRegistry->path()));
}

void tst_QInstlThread::cleanup()
{
    // Returns to startDir before the temporary folders are deleted, since the worker or a case may
    // have left the process in another directory.
    QDir::setCurrent(startDir);
    qputenv("TARVIX_REGISTRY_DIR", registryDir);
    caseRegistry.reset();
    caseDir.reset();
}

QStringList tst_QInstlThread::runWorker(QInstlThread &worker, QList<int> *filesAtProgress)
{
    QStringList events;
    // The lambda captures its own copy of the install path, not this.
    const QString folder = installDir;
    // Direct connections: recorded on the worker thread, read after wait() returned.
    const QList<QMetaObject::Connection> connections{
        connect(&worker, &QInstlThread::displayProgress, this,
                [&events, filesAtProgress, folder](int percent) {
                    events << QStringLiteral("progress %1").arg(percent);
                    // Counts only plain files directly in the install folder, at the moment the
                    // signal is emitted on the worker thread.
                    if (filesAtProgress)
                        *filesAtProgress << QDir(folder).entryList(QDir::Files).size();
                },
                Qt::DirectConnection),
        connect(&worker, &QInstlThread::errorInstlNotify, this,
                [&events](const QString &message) { events << QStringLiteral("error ") + message; },
                Qt::DirectConnection),
        connect(&worker, &QInstlThread::instlFinished, this,
                [&events] { events << QStringLiteral("finished"); }, Qt::DirectConnection),
        connect(&worker, &QInstlThread::instlFailed, this,
                [&events] { events << QStringLiteral("failed"); }, Qt::DirectConnection),
    };
    // start() begins the thread, and this thread blocks in wait(), so the lambdas never run while
    // events is being read. If the worker hangs, qFatal ends the whole binary but names the
    // function and data row first.
    worker.start();
    // Destroying a QThread that still runs would abort the binary without naming the case.
    if (!worker.wait(120000))
        qFatal("%s(%s): the install worker did not finish within 120 s", QTest::currentTestFunction(),
               QTest::currentDataTag() ? QTest::currentDataTag() : "");
    // events is local to this call, so without disconnecting, a later runWorker on the same worker
    // would append through dangling references.
    for (const auto &connection : connections)
        disconnect(connection);
    return events;
}

HelperRun tst_QInstlThread::runHelper(const QStringList &args)
{
    QProcess helper;
    // The helper starts in the case folder, so a HelperRun::currentDirectory equal to
    // caseDir->path() shows that the worker went back there.
    helper.setWorkingDirectory(caseDir->path());
    helper.start(QStringLiteral(TARVIX_PROGRAM_RUN_WORKER), args);
    // On timeout the helper is killed and reaped. The empty HelperRun that results makes the
    // case's comparisons fail instead of hanging.
    if (!helper.waitForFinished(120000)) {
        helper.kill();
        helper.waitForFinished();
        qWarning("run_worker did not finish within 120 s");
        return {};
    }
    // A crash or a non-zero exit also gives an empty HelperRun, with the helper's stderr in the
    // warning.
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        qWarning("run_worker failed: %s", helper.readAllStandardError().constData());
        return {};
    }
    return parseHelperOutput(helper.readAllStandardOutput());
}

void tst_QInstlThread::installsEveryFolderKind()
{
    Payload payload(QStringLiteral("kinds"), QStringLiteral("kinds"));
    QVERIFY(payload.complete(2));
    QInstlThread worker;
    const QStringList events = runWorker(worker);
    QCOMPARE(events.last(), QStringLiteral("finished"));
    // Joining the events lets one check catch an "error ..." entry anywhere in the run.
    QVERIFY(!events.join(QLatin1Char('\n')).contains(QStringLiteral("error")));
    // The worker must leave the test process in the directory it started in.
    QCOMPARE(QDir::currentPath(), startDir);

    // Same entries, same bytes, same permissions, times cut to whole seconds.
    const QString source = fixtureTree(QStringLiteral("kinds"));
    const QStringList entries = listing(source);
    // The install folder must hold exactly the fixture tree's entries, apart from the registration
    // files.
    QCOMPARE(listing(installDir), entries);
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/')))
            continue;
        const QString from = source + QLatin1Char('/') + entry;
        const QString to = installDir + QLatin1Char('/') + entry;
        QVERIFY2(fileBytes(to) == fileBytes(from), qPrintable(entry));
        QCOMPARE(modeOf(to), modeOf(from));
        const QDateTime packed = QFileInfo(from).lastModified().toUTC();
        // The expected time drops the fraction of a second: a packed time of 12:34:56.789 is
        // expected back as 12:34:56.000.
        const QDateTime expected(packed.date(), QTime(packed.time().hour(), packed.time().minute(),
                                                      packed.time().second()), Qt::UTC);
        QCOMPARE(QFileInfo(to).lastModified().toUTC(), expected);
    }
    // Spot checks of particular entries of the "kinds" tree on top of the general comparison: an
    // executable script, a read-only file, a 9000000-byte file, a fixed time stamp, an empty
    // folder, an empty file, and a non-ASCII name with CRLF line ends.
    QCOMPARE(modeOf(installDir + QStringLiteral("/bin/run.sh")), 0755);
    QCOMPARE(modeOf(installDir + QStringLiteral("/readonly.txt")), 0444);
    QCOMPARE(QFileInfo(installDir + QStringLiteral("/big/data.bin")).size(), qint64(9000000));
    QCOMPARE(QFileInfo(installDir + QStringLiteral("/stamp.txt")).lastModified().toUTC(),
             QDateTime(QDate(2021, 5, 6), QTime(12, 34, 56, 0), Qt::UTC));
    QVERIFY(QFileInfo(installDir + QStringLiteral("/empty-dir")).isDir());
    QCOMPARE(QFileInfo(installDir + QStringLiteral("/empty.dat")).size(), qint64(0));
    QCOMPARE(fileBytes(installDir + QStringLiteral("/docs/说明.txt")),
             QStringLiteral("朔岚加速器\r\n说明\r\n").toUtf8());
}

void tst_QInstlThread::installsDemoPayload()
{
    // Empty names register nothing. The demo payload is a single resource, so complete(1).
    Payload payload{QString(), QString()};
    payload.add(kFixtures + QStringLiteral("-payload.rcc"));
    QVERIFY(payload.complete(1));
    QFile tableFile(QStringLiteral(":/res/json/fileMd5.json"));
    QVERIFY(tableFile.open(QIODevice::ReadOnly));
    // The payload's own checksum table, keyed by paths relative to the install folder with
    // backslash separators.
    const QJsonObject table = QJsonDocument::fromJson(tableFile.readAll()).object();
    QVERIFY(!table.isEmpty());

    QInstlThread worker;
    const QStringList events = runWorker(worker);
    QCOMPARE(events.last(), QStringLiteral("finished"));

    int files = 0;
    for (const QString &entry : listing(installDir)) {
        if (entry.endsWith(QLatin1Char('/')))
            continue;
        ++files;
        QString key = entry;
        // For example, "bin/app.exe" becomes the key "bin\app.exe".
        key.replace(QLatin1Char('/'), QLatin1Char('\\'));
        QVERIFY2(table.contains(key), qPrintable(entry));
        // Each installed file's digest must equal its entry in the table.
        QCOMPARE(md5Hex(fileBytes(installDir + QLatin1Char('/') + entry)), table.value(key).toString());
    }
    // Every installed file has a key and the counts are equal, so no table entry is left
    // uninstalled.
    QCOMPARE(files, table.size());
    QVERIFY(QFileInfo(installDir + QStringLiteral("/tarvix_launcher.exe")).isExecutable());
}

void tst_QInstlThread::emptyArchiveFinishesWithoutProgress()
{
    Payload payload(QStringLiteral("empty"), QStringLiteral("empty"));
    QVERIFY(payload.complete(2));
    QInstlThread worker;
    // An empty archive gives no progress signal at all, only "finished".
    QCOMPARE(runWorker(worker), QStringList{QStringLiteral("finished")});
    QVERIFY(listing(installDir).isEmpty());
    QCOMPARE(QDir::currentPath(), startDir);
}

void tst_QInstlThread::rewritesExistingWritableFile()
{
    Payload payload(QStringLiteral("progress-3"), QStringLiteral("progress-3"));
    QVERIFY(payload.complete(2));
    // The old file is filled with 'z' bytes, so comparing whole files catches both unchanged bytes
    // and a leftover tail.
    const QString target = installDir + QStringLiteral("/f001.txt");
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10000, 'z'));
    old.close();

    QInstlThread worker;
    QCOMPARE(runWorker(worker).last(), QStringLiteral("finished"));
    QCOMPARE(fileBytes(target), fileBytes(fixtureTree(QStringLiteral("progress-3")) + QStringLiteral("/f001.txt")));
}

void tst_QInstlThread::tableMismatch_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("listed");

    // Digest of the real file, which the error message reports as the actual one.
    const QString right = md5Hex(fileBytes(fixtureTree(QStringLiteral("one")) + QStringLiteral("/deep/er/target.txt")));
    // Only the table changes between rows. listed is what the message shows for the table's entry,
    // empty when that entry is missing or not a string. The upper-case row shows that the
    // comparison is exact about letter case.
    QTest::newRow("wrong digest") << QStringLiteral("one-wrong") << md5Hex("other");
    QTest::newRow("upper case") << QStringLiteral("one-upper") << right.toUpper();
    QTest::newRow("missing") << QStringLiteral("one-missing") << QString();
    QTest::newRow("not a string") << QStringLiteral("one-number") << QString();
}

void tst_QInstlThread::tableMismatch()
{
    QFETCH(QString, table);
    QFETCH(QString, listed);

    Payload payload(QStringLiteral("one"), table);
    QVERIFY(payload.complete(2));
    QInstlThread worker;
    const QString actual = md5Hex(fileBytes(fixtureTree(QStringLiteral("one")) + QStringLiteral("/deep/er/target.txt")));
    // The message names the entry with '/' separators, then gives the table digest and the actual
    // digest on lines of their own, and ends with a newline.
    const QStringList expected{
        QStringLiteral("error 资源文件(deep/er/target.txt)md5不符:\n1.资源md5:") + listed
            + QStringLiteral("\n2.实际md5:") + actual + QStringLiteral("\n"),
        QStringLiteral("failed")};
    QCOMPARE(runWorker(worker), expected);
    // The parents were made, the file never written.
    QCOMPARE(listing(installDir), (QStringList{QStringLiteral("deep/"), QStringLiteral("deep/er/")}));
    QCOMPARE(QDir::currentPath(), startDir);
}

void tst_QInstlThread::archiveFailures_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("mustNotExist");

    // In every row the run fails with one message and no progress, and the install folder stays
    // empty. mustNotExist names the path that an entry escaping the install folder would reach.
    QTest::newRow("crc error") << QStringLiteral("crc") << QStringLiteral("crc")
                               << QStringLiteral("资源文件(data/blob.bin)释放失败") << QString();
    QTest::newRow("truncated") << QStringLiteral("truncated") << QStringLiteral("kinds")
                               << QStringLiteral("文件档案库无法打开") << QString();
    QTest::newRow("not an archive") << QStringLiteral("notarchive") << QStringLiteral("kinds")
                                    << QStringLiteral("文件档案库无法打开") << QString();
    QTest::newRow("no archive resource") << QString() << QStringLiteral("kinds")
                                         << QStringLiteral("资源文件无法打开") << QString();
    QTest::newRow("dot-dot level") << QStringLiteral("dotdot") << QStringLiteral("dotdot")
                                   << QStringLiteral("资源文件(../escape.txt)释放失败")
                                   << QStringLiteral("../escape.txt");
    // The archived entry is an absolute path. QDir::filePath leaves it unchanged, so the check
    // looks at the victim itself in the fixture tree, and the message shows the entry as that full
    // path.
    const QString victim = fixtureTree(QStringLiteral("absolute")) + QStringLiteral("/victim.txt");
    QTest::newRow("absolute path") << QStringLiteral("absolute") << QStringLiteral("absolute")
                                   << QStringLiteral("资源文件(%1)释放失败").arg(victim) << victim;
}

void tst_QInstlThread::archiveFailures()
{
    QFETCH(QString, archive);
    QFETCH(QString, table);
    QFETCH(QString, message);
    QFETCH(QString, mustNotExist);

    // For "../escape.txt" this gives "<install>/../escape.txt", which is escape.txt in the case
    // folder.
    const QString escaped = mustNotExist.isEmpty() ? QString() : QDir(installDir).filePath(mustNotExist);
    if (!escaped.isEmpty())
        QVERIFY2(!QFileInfo::exists(escaped), "a file written by an earlier faulty run is in the way");

    Payload payload(archive, table);
    // In the row without an archive, only the table is registered.
    QVERIFY(payload.complete(archive.isEmpty() ? 1 : 2));
    QInstlThread worker;
    QCOMPARE(runWorker(worker), (QStringList{QStringLiteral("error ") + message, QStringLiteral("failed")}));
    QCOMPARE(listing(installDir), QStringList());
    // The case folder must hold nothing but install/, which also catches a write one level up.
    QCOMPARE(listing(caseDir->path()), QStringList{QStringLiteral("install/")});
    // The path was checked before the run too, so its absence now shows that the run itself did
    // not write it.
    if (!escaped.isEmpty())
        QVERIFY(!QFileInfo::exists(escaped));
    QCOMPARE(QDir::currentPath(), startDir);
}

void tst_QInstlThread::newRunAfterArchiveFailure_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("message");
    QTest::newRow("truncated") << QStringLiteral("truncated") << QStringLiteral("文件档案库无法打开");
    QTest::newRow("no archive resource") << QString() << QStringLiteral("资源文件无法打开");
}

// A failed open leaves the process-wide decoder state behind; the next run of the same
// worker must open the good archive afresh.
void tst_QInstlThread::newRunAfterArchiveFailure()
{
    QFETCH(QString, archive);
    QFETCH(QString, message);

    Payload payload(archive, QStringLiteral("kinds"));
    QVERIFY(payload.complete(archive.isEmpty() ? 1 : 2));
    QInstlThread worker;
    QCOMPARE(runWorker(worker), (QStringList{QStringLiteral("error ") + message, QStringLiteral("failed")}));
    QCOMPARE(listing(installDir), QStringList());

    // The same worker object is reused: the failing archive is unregistered and the good one
    // registered before the second run.
    if (!archive.isEmpty())
        payload.remove(archiveRcc(archive));
    payload.add(archiveRcc(QStringLiteral("kinds")));
    QVERIFY(payload.complete(2));
    const QStringList events = runWorker(worker);
    QCOMPARE(events.last(), QStringLiteral("finished"));
    // The joined events go into the failure text, so a stray message shows up.
    QVERIFY2(!events.join(QLatin1Char('\n')).contains(QStringLiteral("error")), qPrintable(events.join(QLatin1Char('\n'))));
    QCOMPARE(QDir::currentPath(), startDir);

    const QString source = fixtureTree(QStringLiteral("kinds"));
    const QStringList entries = listing(source);
    QCOMPARE(listing(installDir), entries);
    for (const QString &entry : entries) {
        if (!entry.endsWith(QLatin1Char('/')))
            QVERIFY2(fileBytes(installDir + QLatin1Char('/') + entry) == fileBytes(source + QLatin1Char('/') + entry),
                     qPrintable(entry));
    }
}

void tst_QInstlThread::tableNotLoaded_data()
{
    QTest::addColumn<QString>("table");
    // Each row leaves the worker without a usable table: an array at the top, unparsable JSON, or
    // no table resource at all.
    QTest::newRow("array at the top") << QStringLiteral("array");
    QTest::newRow("broken json") << QStringLiteral("broken");
    QTest::newRow("no table resource") << QString();
}

void tst_QInstlThread::tableNotLoaded()
{
    QFETCH(QString, table);
    Payload payload(QStringLiteral("kinds"), table);
    QVERIFY(payload.complete(table.isEmpty() ? 1 : 2));
    // A folder that does not exist: reaching it would give another message.
    InstallerInfo::instance()->setInstallPath(caseDir->filePath(QStringLiteral("absent")));
    QInstlThread worker;
    // Only the table message is expected, so the table is checked before the install folder is
    // entered.
    QCOMPARE(runWorker(worker),
             (QStringList{QStringLiteral("error 资源文件json初始化失败"), QStringLiteral("failed")}));
    QCOMPARE(QDir::currentPath(), startDir);
}

// The constructor finds no table; the first run loads it, and a later run keeps what that
// run loaded.
void tst_QInstlThread::tableLoadedByRun()
{
    // Only the archive is registered when the worker is constructed.
    Payload payload(QStringLiteral("progress-3"), QString());
    QVERIFY(payload.complete(1));
    QInstlThread worker;

    payload.add(tableRcc(QStringLiteral("progress-3")));
    QVERIFY(payload.complete(2));
    // With three entries the percentages are 1*100/3 = 33, 2*100/3 = 66 and 3*100/3 = 100.
    const QStringList success{QStringLiteral("progress 33"), QStringLiteral("progress 66"),
                              QStringLiteral("progress 100"), QStringLiteral("finished")};
    QCOMPARE(runWorker(worker), success);

    payload.remove(tableRcc(QStringLiteral("progress-3")));
    // The table resource now holds an array, which tableNotLoaded shows is refused. The second run
    // still succeeding means the worker kept the table from the first run.
    payload.add(tableRcc(QStringLiteral("array")));
    QVERIFY(payload.complete(2));
    QCOMPARE(runWorker(worker), success);
    for (const QString &file : {QStringLiteral("f000.txt"), QStringLiteral("f001.txt"), QStringLiteral("f002.txt")})
        QCOMPARE(fileBytes(installDir + QLatin1Char('/') + file),
                 fileBytes(fixtureTree(QStringLiteral("progress-3")) + QLatin1Char('/') + file));
}

void tst_QInstlThread::installFolderMissing()
{
    Payload payload(QStringLiteral("kinds"), QStringLiteral("kinds"));
    QVERIFY(payload.complete(2));
    const QString absent = caseDir->filePath(QStringLiteral("absent"));
    // The expected message shows absent as built here, with '/' separators.
    InstallerInfo::instance()->setInstallPath(QDir::toNativeSeparators(absent));
    QInstlThread worker;
    QCOMPARE(runWorker(worker), (QStringList{QStringLiteral("error 当前路径设置失败（%1）").arg(absent),
                                             QStringLiteral("failed")}));
    // A missing install folder is reported, not created.
    QVERIFY(!QFileInfo::exists(absent));
    QCOMPARE(QDir::currentPath(), startDir);
}

void tst_QInstlThread::savedDirectoryGone()
{
    Payload payload(QStringLiteral("progress-3"), QStringLiteral("progress-3"));
    QVERIFY(payload.complete(2));
    // The run starts in a folder that no longer exists, so it cannot go back there.
    const QString gone = caseDir->filePath(QStringLiteral("gone"));
    // The process enters the folder and then removes it, so its current directory no longer
    // exists.
    QVERIFY(QDir().mkpath(gone));
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir().rmdir(gone));

    QInstlThread worker;
    const QStringList events = runWorker(worker);
    // Restored at once, so the process is out of the removed folder before any comparison can
    // return early.
    QDir::setCurrent(startDir);
    // All three entries are installed before the error. The error names the install folder and is
    // followed by "failed" instead of "finished".
    QCOMPARE(events, (QStringList{QStringLiteral("progress 33"), QStringLiteral("progress 66"),
                                  QStringLiteral("progress 100"),
                                  QStringLiteral("error 当前路径还原失败（%1）").arg(installDir),
                                  QStringLiteral("failed")}));
    // listing() hides the registration files, so registrationTraces checks for them separately.
    QCOMPARE(listing(installDir).size(), 3);
    // Every entry is in place, but the registration and file steps never ran.
    QCOMPARE(registrationTraces(installDir), QStringList());
    // The uninstall key must not carry an InstallLocation value.
    QVERIFY(!uninstallKey().contains(QStringLiteral("InstallLocation")));
}

void tst_QInstlThread::progress_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("filesAtFirstSignal");

    // filesAtFirstSignal is the file count at the first progress signal. With 101 entries,
    // 1*100/101 = 0 and 2*100/101 = 1, so the first signal follows the second file. With 274
    // entries it follows the third, since 2*100/274 = 0 and 3*100/274 = 1.
    QTest::newRow("1") << 1 << QStringList{QStringLiteral("progress 100")} << 1;
    QTest::newRow("3") << 3
                       << QStringList{QStringLiteral("progress 33"), QStringLiteral("progress 66"),
                                      QStringLiteral("progress 100")}
                       << 1;
    // From 100 entries on, each step adds less than one percent, so every percentage from 1 to 100
    // appears exactly once.
    QTest::newRow("100") << 100 << progressUpTo100() << 1;
    QTest::newRow("101") << 101 << progressUpTo100() << 2;
    QTest::newRow("274") << 274 << progressUpTo100() << 3;
}

void tst_QInstlThread::progress()
{
    QFETCH(int, count);
    QFETCH(QStringList, events);
    QFETCH(int, filesAtFirstSignal);

    const QString name = QStringLiteral("progress-%1").arg(count);
    Payload payload(name, name);
    QVERIFY(payload.complete(2));
    QInstlThread worker;
    QList<int> files;
    // Exactly the expected signals, each once, then "finished".
    QCOMPARE(runWorker(worker, &files), events + QStringList{QStringLiteral("finished")});
    QCOMPARE(files.first(), filesAtFirstSignal);
    QCOMPARE(files.last(), count);
    // A signal follows the entry that moved the percentage, never a later one.
    for (int i = 0; i < files.size(); ++i) {
        // mid(9) drops the nine characters of "progress ", leaving the number.
        const int percent = events.at(i).mid(9).toInt();
        // The file count at each signal must give its percentage, while one file fewer must give
        // less. With 274 entries, 3 files give 300/274 = 1 and 2 files give 200/274 = 0.
        QVERIFY(files.at(i) * 100 / count == percent && (files.at(i) - 1) * 100 / count < percent);
    }
}

void tst_QInstlThread::secondRunReusesTableAndRestartsProgress()
{
    Payload payload(QStringLiteral("progress-3"), QStringLiteral("progress-3"));
    QVERIFY(payload.complete(2));
    QInstlThread worker;

    // A folder where the second entry's file belongs stops the first run there.
    const QString blocker = installDir + QStringLiteral("/f001.txt");
    // With f001.txt taken by a folder, creating the second entry's file fails after the first
    // entry was written.
    QVERIFY(QDir().mkpath(blocker));
    const QStringList first = runWorker(worker);
    QCOMPARE(first.size(), 3);
    QCOMPARE(first.at(0), QStringLiteral("progress 33"));
    // Only the prefix is fixed; the system's error text after it can vary.
    QVERIFY2(first.at(1).startsWith(QStringLiteral("error 释放后的文件(f001.txt)创建失败: ")), qPrintable(first.at(1)));
    QCOMPARE(first.at(2), QStringLiteral("failed"));
    QCOMPARE(QDir::currentPath(), startDir);

    // The table resource now holds no object: the second run must use the loaded one.
    QVERIFY(QDir().rmdir(blocker));
    // The blocker is gone, so f001.txt can now be created. The table is replaced by an array,
    // which cannot be loaded.
    payload.remove(tableRcc(QStringLiteral("progress-3")));
    payload.add(tableRcc(QStringLiteral("array")));
    QVERIFY(payload.complete(2));
    // Progress starts again at 33, not where the first run stopped.
    QCOMPARE(runWorker(worker), (QStringList{QStringLiteral("progress 33"), QStringLiteral("progress 66"),
                                             QStringLiteral("progress 100"), QStringLiteral("finished")}));
    for (const QString &file : {QStringLiteral("f000.txt"), QStringLiteral("f001.txt"), QStringLiteral("f002.txt")})
        QCOMPARE(fileBytes(installDir + QLatin1Char('/') + file),
                 fileBytes(fixtureTree(QStringLiteral("progress-3")) + QLatin1Char('/') + file));
}

void tst_QInstlThread::stopBetweenEntries_data()
{
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QStringList>("written");
    // With three entries, 33 comes after the first entry and 100 after the last.
    QTest::newRow("after the first entry") << 33 << QStringList{QStringLiteral("f000.txt")};
    // Every entry is in place, but a stopped run registers nothing.
    QTest::newRow("after the last entry") << 100
        << QStringList{QStringLiteral("f000.txt"), QStringLiteral("f001.txt"), QStringLiteral("f002.txt")};
}

void tst_QInstlThread::stopBetweenEntries()
{
    QFETCH(int, stopAt);
    QFETCH(QStringList, written);
    Payload payload(QStringLiteral("progress-3"), QStringLiteral("progress-3"));
    QVERIFY(payload.complete(2));
    QInstlThread worker;

    // Asked on the worker thread right after the entry, as if the window closed just then.
    const QMetaObject::Connection stop = connect(
        &worker, &QInstlThread::displayProgress, this,
        [&worker, stopAt](int percent) {
            // The direct connection runs this on the worker thread inside the signal, so the
            // request is in place before the worker moves to its next step.
            if (percent == stopAt)
                worker.requestInterruption();
        },
        Qt::DirectConnection);
    QStringList expected;
    // The expected signals are those up to and including stopAt: 33 gives only "progress 33", and
    // 100 gives all three.
    for (int percent : {33, 66, 100}) {
        if (percent <= stopAt)
            expected << QStringLiteral("progress %1").arg(percent);
    }
    // No message, no end signal: nobody is listening any more.
    QCOMPARE(runWorker(worker), expected);
    // Dropped before the second run, which would otherwise be stopped again at the same
    // percentage.
    disconnect(stop);

    // Only the entries finished before the stop are on disk.
    QCOMPARE(listing(installDir), written);
    for (const QString &file : written)
        QCOMPARE(fileBytes(installDir + QLatin1Char('/') + file),
                 fileBytes(fixtureTree(QStringLiteral("progress-3")) + QLatin1Char('/') + file));
    // A stopped run writes no registration files and no registry store.
    QCOMPARE(registrationTraces(installDir), QStringList());
    QCOMPARE(QDir::currentPath(), startDir);

    // A new start is a whole new run.
    QCOMPARE(runWorker(worker), (QStringList{QStringLiteral("progress 33"), QStringLiteral("progress 66"),
                                             QStringLiteral("progress 100"), QStringLiteral("finished")}));
    // Run again on the same worker after the interruption, it completes and registers in the
    // 64-bit view.
    QVERIFY(registrationTraces(installDir).contains(QStringLiteral("registry64")));
}

void tst_QInstlThread::linkAtFolderOnTheWay_data()
{
    QTest::addColumn<QString>("level"); // of "deep/er/target.txt", an entry with no folder entries
    QTest::newRow("outer folder") << QStringLiteral("deep");
    QTest::newRow("inner folder") << QStringLiteral("deep/er");
}

// The file's own walk to its folder replaces a link there by a real folder, so the entry
// lands in the install folder and the link's target keeps the file of that name it had.
void tst_QInstlThread::linkAtFolderOnTheWay()
{
    QFETCH(QString, level);
    Payload payload(QStringLiteral("one"), QStringLiteral("one"));
    QVERIFY(payload.complete(2));
    // For "deep" the link is deep -> outside, so the entry's path would lead to
    // outside/er/target.txt. For "deep/er" the link is deep/er -> outside, so it would lead to
    // outside/target.txt. kept is that file.
    const QString outside = caseDir->filePath(QStringLiteral("outside"));
    const QString kept = outside + (level == QLatin1String("deep") ? QStringLiteral("/er/target.txt")
                                                                    : QStringLiteral("/target.txt"));
    QVERIFY(QDir().mkpath(QFileInfo(kept).path()));
    {
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("precious"), qint64(8));
    }
    // Creates the link's parent: the install folder itself for "deep", and install/deep for
    // "deep/er".
    QVERIFY(QDir().mkpath(QFileInfo(installDir + QLatin1Char('/') + level).path()));
    QVERIFY(QFile::link(outside, installDir + QLatin1Char('/') + level));

    QInstlThread worker;
    QCOMPARE(runWorker(worker).last(), QStringLiteral("finished"));

    // The file behind the link still holds its 8 bytes.
    QCOMPARE(fileBytes(kept), QByteArray("precious"));
    // Both levels must now be real folders, not links.
    for (const QString &folder : {QStringLiteral("/deep"), QStringLiteral("/deep/er")}) {
        const QFileInfo info(installDir + folder);
        QVERIFY2(info.isDir() && !info.isSymLink(), qPrintable(folder));
    }
    // The entry itself was written inside the install folder.
    QCOMPARE(fileBytes(installDir + QStringLiteral("/deep/er/target.txt")),
             fileBytes(fixtureTree(QStringLiteral("one")) + QStringLiteral("/deep/er/target.txt")));
}

void tst_QInstlThread::unwritableFile_data()
{
    QTest::addColumn<bool>("same");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("linkedFolder"); // "deep/er" a link to a folder outside that holds the file
    QTest::addColumn<QString>("message");

    const QString denied = QStringLiteral("释放后的文件(deep/er/target.txt)创建失败: Permission denied");
    // Only a read-only file that already holds the right bytes counts as in place. Every other row
    // fails with the same message.
    QTest::newRow("read-only, same content") << true << 0444 << false << QString();
    QTest::newRow("read-only, different content") << false << 0444 << false << denied;
    // Not even readable: the content cannot be compared, so it counts as different.
    QTest::newRow("no access, same content") << true << 0000 << false << denied;
    // The link cannot be replaced by a folder ("deep" is closed to writing), and a file
    // reached through it is not in the install folder, whatever it holds.
    QTest::newRow("behind a folder link, same content") << true << 0444 << true << denied;
}

// A file that cannot be opened for writing. Root may write anything, so as root the
// worker runs in a helper process that gives up its rights for "nobody".
void tst_QInstlThread::unwritableFile()
{
    QFETCH(bool, same);
    QFETCH(int, mode);
    QFETCH(bool, linkedFolder);
    QFETCH(QString, message);

    QStringList args;
    QList<QPair<QString, QFile::Permissions>> widened;
    // geteuid decides: as root the helper gets "--user nobody", otherwise it runs as the test's
    // own user.
    if (::geteuid() == 0) {
        if (!getpwnam("nobody"))
            QSKIP("running as root and there is no user \"nobody\" to drop to");
        args << QStringLiteral("--user") << QStringLiteral("nobody");
        // "nobody" must be able to reach the install folder; the private test folders
        // above it are opened for passing through (not listing) for this case only.
        for (QString dir = installDir; dir != QLatin1String("/"); dir = QFileInfo(dir).path()) {
            // Walks up from the install folder to the root, for example "/tmp/x/install", then
            // "/tmp/x", then "/tmp", stopping at "/". Where execute for others is missing it is
            // added, and the old permissions are recorded.
            const QFile::Permissions permissions = QFile::permissions(dir);
            if (!(permissions & QFile::ExeOther)) {
                widened.append({dir, permissions});
                QVERIFY(QFile::setPermissions(dir, permissions | QFile::ExeOther));
            }
        }
    }
    // Restores every widened folder when the function returns, including early returns from a
    // failing QVERIFY.
    const auto restore = qScopeGuard([&widened] {
        for (const auto &entry : qAsConst(widened))
            QFile::setPermissions(entry.first, entry.second);
    });
    // The archive, table and install folder follow any user option.
    args << archiveRcc(QStringLiteral("one")) << tableRcc(QStringLiteral("one")) << installDir;
    // The run's registration must reach the case's registry store (its folder is listed and
    // synced too), and its files beside the product the install folder.
    const QString registry = QFile::decodeName(qgetenv("TARVIX_REGISTRY_DIR"));
    // Others get read, write and execute on the registry store folder, so a run as another user
    // can list it, write it and sync it.
    QVERIFY(QFile::setPermissions(
            registry, QFile::permissions(registry) | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    // Others may also write into the install folder, where the registration files go.
    QVERIFY(QFile::setPermissions(installDir, QFile::permissions(installDir) | QFile::WriteOther | QFile::ExeOther));
    const QString helperTemp = caseDir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(helperTemp));
    // 01777 lets any user create files in the helper's temporary folder, with the sticky bit set.
    // TMPDIR points there and QProcess passes it on to the helper.
    QCOMPARE(::chmod(QFile::encodeName(helperTemp).constData(), 01777), 0);
    const QByteArray testTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(helperTemp));
    // TMPDIR is put back when the function returns.
    const auto restoreTemp = qScopeGuard([&testTemp] { qputenv("TMPDIR", testTemp); });

    const QByteArray right = fileBytes(fixtureTree(QStringLiteral("one")) + QStringLiteral("/deep/er/target.txt"));
    const QByteArray content = same ? right : QByteArray("something else\n");
    const QString deep = installDir + QStringLiteral("/deep");
    // By default the file goes to its real place, install/deep/er.
    QString folder = deep + QStringLiteral("/er");
    if (linkedFolder) {
        // With linkedFolder the file lives in caseDir/outside, and install/deep/er is a link to
        // that folder.
        folder = caseDir->filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QFile::link(folder, deep + QStringLiteral("/er")));
    }
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/target.txt");
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    QVERIFY(file.flush()); // or closing would stamp the time of the write
    // An old time stamp, checked at the end to show that the file was not stamped again.
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    file.close();
    // The mode is applied after writing, since 0000 or 0444 would stop the test itself from
    // writing the file.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0);
    if (linkedFolder)
        QCOMPARE(::chmod(QFile::encodeName(deep).constData(), 0555), 0);
    // Puts deep back to 0755 on return, so the temporary folder can be deleted.
    const auto reopen = qScopeGuard([&deep] { ::chmod(QFile::encodeName(deep).constData(), 0755); });

    const HelperRun run = runHelper(args);
    // No message expected means the row's file already counts as in place.
    if (message.isEmpty()) {
        // Already in place: no message, and neither rewritten nor re-stamped.
        QCOMPARE(run.events.join(QLatin1Char('|')), QStringLiteral("progress 100|finished"));
        // Nor counted: the file's 5000 bytes would make the size 4 KiB.
        QCOMPARE(uninstallKey().value(QStringLiteral("EstimatedSize")), QVariant(uint(0)));
    } else {
        QCOMPARE(run.events, (QStringList{QStringLiteral("error ") + message, QStringLiteral("failed")}));
        QVERIFY(!uninstallKey().contains(QStringLiteral("InstallLocation")));
    }
    // The helper's working directory is the case folder, so its final current directory shows that
    // the worker went back there.
    QCOMPARE(run.currentDirectory, caseDir->path());
    // Whatever the outcome, the file keeps its content, time stamp and mode, and the link stays a
    // link.
    QCOMPARE(fileBytes(target), content);
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), old);
    QCOMPARE(modeOf(target), mode);
    QCOMPARE(QFileInfo(deep + QStringLiteral("/er")).isSymLink(), linkedFolder);
}

void tst_QInstlThread::writeFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("entry");
    // limit is the file-size limit in bytes passed to the helper; with 4194304 (4 MiB) the large
    // file stops at that size. message is the system error text expected after the prefix.
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("message");

    // 5000 bytes fit the file's write buffer: the failure shows only when it is flushed.
    QTest::newRow("buffered, nothing written") << QStringLiteral("one") << QStringLiteral("deep/er/target.txt")
                                               << qint64(0) << QStringLiteral("File too large");
    // A short flush leaves the device with no error text of the system's own.
    QTest::newRow("buffered, partly written") << QStringLiteral("one") << QStringLiteral("deep/er/target.txt")
                                              << qint64(4096) << QStringLiteral("Unknown error");
    // 6000000 bytes go to the file directly, in device chunks; the second one fails.
    QTest::newRow("large file written directly") << QStringLiteral("large") << QStringLiteral("large.bin")
                                                 << qint64(4194304) << QStringLiteral("File too large");
}

// Writes past a file-size limit fail, so the entry's file can be created but not filled.
void tst_QInstlThread::writeFailure()
{
    QFETCH(QString, name);
    QFETCH(QString, entry);
    QFETCH(qint64, limit);
    QFETCH(QString, message);

    // The helper gets the limit option, then the archive, table and install folder.
    const HelperRun run = runHelper({QStringLiteral("--file-size-limit"), QString::number(limit),
                                     archiveRcc(name), tableRcc(name), installDir});
    QCOMPARE(run.events, (QStringList{QStringLiteral("error 释放后的文件(%1)写入失败: %2").arg(entry, message),
                                      QStringLiteral("failed")}));
    // The partly written file stays.
    const QString target = installDir + QLatin1Char('/') + entry;
    // The file keeps exactly the bytes written before the limit, 0, 4096 or 4194304 depending on
    // the row, and they match the start of the packed file.
    QCOMPARE(QFileInfo(target).size(), limit);
    QCOMPARE(fileBytes(target), fileBytes(fixtureTree(name) + QLatin1Char('/') + entry).left(int(limit)));
    QCOMPARE(run.currentDirectory, caseDir->path());
    // A write failure stops the run before any registration step.
    QCOMPARE(registrationTraces(installDir), QStringList());
}

void tst_QInstlThread::entryAttributes_data()
{
    QTest::addColumn<quint32>("word");
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<int>("permissions");

    // A mode sits in the high 16 bits when bit 15 is set. 0x81A4 is octal 0100644, a regular file
    // with permissions 0644, and the low half 0x8020 leaves 0x20 once bit 15 is dropped.
    QTest::newRow("file 0644, archive") << 0x81A48020u << 0x20u << 0644;
    QTest::newRow("file 0444, read-only") << 0x81248021u << 0x21u << 0444;
    QTest::newRow("file 0755") << 0x81ED8020u << 0x20u << 0755;
    // A word with nothing in its high half gives permissions -1.
    QTest::newRow("read-only and archive") << 0x21u << 0x21u << -1;
    QTest::newRow("archive") << 0x20u << 0x20u << -1;
    // 0xA1FF is octal 0120777, a symbolic link's type, which gives no permissions even though bit
    // 15 is set.
    QTest::newRow("symbolic link's mode") << 0xA1FF8020u << 0x20u << -1;
    // Only the low 15 bits survive a mode in the high half.
    QTest::newRow("all low bits with a mode") << 0x81A4FFFFu << 0x7FFFu << 0644;
    // Same mode, but bit 15 is clear, so the mode is ignored.
    QTest::newRow("mode without its marker") << 0x81A40020u << 0x20u << -1;
    // Nothing in the top four bits: the word is kept whole, marker included.
    QTest::newRow("marker alone") << 0x00008020u << 0x8020u << -1;
}

void tst_QInstlThread::entryAttributes()
{
    QFETCH(quint32, word);
    QFETCH(quint32, attributes);
    QFETCH(int, permissions);

    // ::entryAttributes is the free function, not this slot of the same name.
    const EntryAttributes applied = ::entryAttributes(word);
    QCOMPARE(applied.attributes, attributes);
    QCOMPARE(applied.permissions, permissions);
}

void tst_QInstlThread::staysInside_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    // Forward and backward slashes both separate levels. Names that only contain dots, or a colon
    // below the first level, stay inside.
    QTest::newRow("file") << "readme.txt" << true;
    QTest::newRow("nested") << "resources/bin/app.asar" << true;
    QTest::newRow("backslash levels") << "resources\\bin\\app.asar" << true;
    QTest::newRow("non-ASCII") << "朔岚/文件 1.txt" << true;
    QTest::newRow("dots inside a name") << "a..b/..c/d.." << true;
    QTest::newRow("three dots") << ".../x" << true;
    QTest::newRow("current level") << "./a/./b" << true;
    QTest::newRow("hidden file") << ".config" << true;
    QTest::newRow("colon later in the name") << "a/C:x" << true;

    // Any ".." level is refused, even in "a/../b", which would end up inside. Paths starting from
    // a root, a share or a drive are refused too, with or without a separator after the drive
    // letter.
    QTest::newRow("parent") << "../x" << false;
    QTest::newRow("parent, backslash") << "..\\x" << false;
    QTest::newRow("parent alone") << ".." << false;
    QTest::newRow("climbs back out") << "a/../../x" << false;
    QTest::newRow("climbs back out, backslashes") << "a\\..\\..\\x" << false;
    QTest::newRow("mixed separators") << "a/..\\..\\x" << false;
    QTest::newRow("parent level that stays inside") << "a/../b" << false;
    QTest::newRow("parent at the end") << "a/.." << false;
    QTest::newRow("absolute") << "/etc/x" << false;
    QTest::newRow("root, backslash") << "\\x" << false;
    QTest::newRow("network share") << "\\\\server\\share\\x" << false;
    QTest::newRow("drive") << "C:\\x" << false;
    QTest::newRow("drive-relative") << "d:x" << false;
}

void tst_QInstlThread::staysInside()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    // ::staysInside is the free function, not this slot of the same name.
    QCOMPARE(::staysInside(path), inside);
}

TARVIX_TEST_GUILESS_MAIN(tst_QInstlThread)
#include "tst_qinstlthread.moc"
