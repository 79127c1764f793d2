// The install worker against archives packed at build time: every folder kind, the
// failures with their messages and what they leave on disk, progress, repeated runs.
#include "installerinfo.h"
#include "qinstlthread.h"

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

const QString kFixtures = QStringLiteral(ARCHIVE_FIXTURES);

QString archiveRcc(const QString &name) { return kFixtures + QStringLiteral("/archive-") + name + QStringLiteral(".rcc"); }
QString tableRcc(const QString &name) { return kFixtures + QStringLiteral("/table-") + name + QStringLiteral(".rcc"); }
QString fixtureTree(const QString &name) { return kFixtures + QStringLiteral("/trees/") + name; }

// The archive and table resources of one case; an empty name registers nothing.
class Payload
{
public:
    Payload(const QString &archive, const QString &table)
    {
        add(archive.isEmpty() ? QString() : archiveRcc(archive));
        add(table.isEmpty() ? QString() : tableRcc(table));
    }
    ~Payload()
    {
        for (const QString &file : qAsConst(files))
            QResource::unregisterResource(file);
    }
    Payload(const Payload &) = delete;
    Payload &operator=(const Payload &) = delete;

    void add(const QString &rcc)
    {
        if (rcc.isEmpty())
            return;
        if (QResource::registerResource(rcc))
            files << rcc;
        else
            qWarning("cannot register %s", qPrintable(rcc));
    }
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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Every entry under a folder, relative, folders marked with a trailing "/". The small files
// that a successful run adds beside the product after extracting are left out.
QStringList listing(const QString &root)
{
    static const QStringList registrationFiles = {
        QStringLiteral("MyAppName.txt"), QStringLiteral("user.ini"), QStringLiteral("subchannelcode.txt")};
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString entry = QDir(root).relativeFilePath(path);
        if (!registrationFiles.contains(entry))
            entries << entry + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    entries.sort();
    return entries;
}

QStringList progressUpTo100()
{
    QStringList events;
    for (int i = 1; i <= 100; ++i)
        events << QStringLiteral("progress %1").arg(i);
    return events;
}

} // namespace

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
    void tableNotLoaded_data();
    void tableNotLoaded();
    void installFolderMissing();
    void savedDirectoryGone();
    void progress_data();
    void progress();
    void secondRunReusesTableAndRestartsProgress();
    void unwritableFile_data();
    void unwritableFile();

private:
    // Runs the worker to its end; events as "progress N", "error <text>", "finished",
    // "failed". filesAtProgress gets the number of files on disk at each progress signal.
    QStringList runWorker(QInstlThread &worker, QList<int> *filesAtProgress = nullptr);

    std::unique_ptr<QTemporaryDir> caseDir;
    QString installDir;
    QString startDir;
};

void tst_QInstlThread::init()
{
    caseDir.reset(new QTemporaryDir);
    QVERIFY(caseDir->isValid());
    installDir = caseDir->filePath(QStringLiteral("install"));
    QVERIFY(QDir().mkpath(installDir));
    InstallerInfo::instance()->setInstallPath(QDir::toNativeSeparators(installDir));
    startDir = QDir::currentPath();
}

void tst_QInstlThread::cleanup()
{
    QDir::setCurrent(startDir);
    caseDir.reset();
}

QStringList tst_QInstlThread::runWorker(QInstlThread &worker, QList<int> *filesAtProgress)
{
    QStringList events;
    const QString folder = installDir;
    // Direct connections: recorded on the worker thread, read after wait() returned.
    const QList<QMetaObject::Connection> connections{
        connect(&worker, &QInstlThread::displayProgress, this,
                [&events, filesAtProgress, folder](int percent) {
                    events << QStringLiteral("progress %1").arg(percent);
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
    worker.start();
    if (!worker.wait(120000))
        events << QStringLiteral("timed out");
    for (const auto &connection : connections)
        disconnect(connection);
    return events;
}

void tst_QInstlThread::installsEveryFolderKind()
{
    Payload payload(QStringLiteral("kinds"), QStringLiteral("kinds"));
    QVERIFY(payload.complete(2));
    QInstlThread worker;
    const QStringList events = runWorker(worker);
    QCOMPARE(events.last(), QStringLiteral("finished"));
    QVERIFY(!events.join(QLatin1Char('\n')).contains(QStringLiteral("error")));
    QCOMPARE(QDir::currentPath(), startDir);

    // Same entries, same bytes, same permissions, times cut to whole seconds.
    const QString source = fixtureTree(QStringLiteral("kinds"));
    const QStringList entries = listing(source);
    QCOMPARE(listing(installDir), entries);
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/')))
            continue;
        const QString from = source + QLatin1Char('/') + entry;
        const QString to = installDir + QLatin1Char('/') + entry;
        QVERIFY2(fileBytes(to) == fileBytes(from), qPrintable(entry));
        QCOMPARE(modeOf(to), modeOf(from));
        const QDateTime packed = QFileInfo(from).lastModified().toUTC();
        const QDateTime expected(packed.date(), QTime(packed.time().hour(), packed.time().minute(),
                                                      packed.time().second()), Qt::UTC);
        QCOMPARE(QFileInfo(to).lastModified().toUTC(), expected);
    }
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
    Payload payload{QString(), QString()};
    payload.add(kFixtures + QStringLiteral("-payload.rcc"));
    QVERIFY(payload.complete(1));
    QFile tableFile(QStringLiteral(":/res/json/fileMd5.json"));
    QVERIFY(tableFile.open(QIODevice::ReadOnly));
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
        key.replace(QLatin1Char('/'), QLatin1Char('\\'));
        QVERIFY2(table.contains(key), qPrintable(entry));
        QCOMPARE(md5Hex(fileBytes(installDir + QLatin1Char('/') + entry)), table.value(key).toString());
    }
    QCOMPARE(files, table.size());
    QVERIFY(QFileInfo(installDir + QStringLiteral("/tarvix_launcher.exe")).isExecutable());
}

void tst_QInstlThread::emptyArchiveFinishesWithoutProgress()
{
    Payload payload(QStringLiteral("empty"), QStringLiteral("empty"));
    QVERIFY(payload.complete(2));
    QInstlThread worker;
    QCOMPARE(runWorker(worker), QStringList{QStringLiteral("finished")});
    QVERIFY(listing(installDir).isEmpty());
    QCOMPARE(QDir::currentPath(), startDir);
}

void tst_QInstlThread::rewritesExistingWritableFile()
{
    Payload payload(QStringLiteral("progress-3"), QStringLiteral("progress-3"));
    QVERIFY(payload.complete(2));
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

    const QString right = md5Hex(fileBytes(fixtureTree(QStringLiteral("one")) + QStringLiteral("/deep/er/target.txt")));
    QTest::newRow("wrong digest") << QStringLiteral("one-wrong") << md5Hex("other");
    QTest::newRow("upper case") << QStringLiteral("one-upper") << right.toUpper();
    QTest::newRow("missing") << QStringLiteral("one-missing") << QString();
}

void tst_QInstlThread::tableMismatch()
{
    QFETCH(QString, table);
    QFETCH(QString, listed);

    Payload payload(QStringLiteral("one"), table);
    QVERIFY(payload.complete(2));
    QInstlThread worker;
    const QString actual = md5Hex(fileBytes(fixtureTree(QStringLiteral("one")) + QStringLiteral("/deep/er/target.txt")));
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

    const QString escaped = mustNotExist.isEmpty() ? QString() : QDir(installDir).filePath(mustNotExist);
    if (!escaped.isEmpty())
        QVERIFY2(!QFileInfo::exists(escaped), "a file written by an earlier faulty run is in the way");

    Payload payload(archive, table);
    QVERIFY(payload.complete(archive.isEmpty() ? 1 : 2));
    QInstlThread worker;
    QCOMPARE(runWorker(worker), (QStringList{QStringLiteral("error ") + message, QStringLiteral("failed")}));
    QCOMPARE(listing(installDir), QStringList());
    QCOMPARE(listing(caseDir->path()), QStringList{QStringLiteral("install/")});
    if (!escaped.isEmpty())
        QVERIFY(!QFileInfo::exists(escaped));
    QCOMPARE(QDir::currentPath(), startDir);
}

void tst_QInstlThread::tableNotLoaded_data()
{
    QTest::addColumn<QString>("table");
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
    QCOMPARE(runWorker(worker),
             (QStringList{QStringLiteral("error 资源文件json初始化失败"), QStringLiteral("failed")}));
    QCOMPARE(QDir::currentPath(), startDir);
}

void tst_QInstlThread::installFolderMissing()
{
    Payload payload(QStringLiteral("kinds"), QStringLiteral("kinds"));
    QVERIFY(payload.complete(2));
    const QString absent = caseDir->filePath(QStringLiteral("absent"));
    InstallerInfo::instance()->setInstallPath(QDir::toNativeSeparators(absent));
    QInstlThread worker;
    QCOMPARE(runWorker(worker), (QStringList{QStringLiteral("error 当前路径设置失败（%1）").arg(absent),
                                             QStringLiteral("failed")}));
    QVERIFY(!QFileInfo::exists(absent));
    QCOMPARE(QDir::currentPath(), startDir);
}

void tst_QInstlThread::savedDirectoryGone()
{
    Payload payload(QStringLiteral("progress-3"), QStringLiteral("progress-3"));
    QVERIFY(payload.complete(2));
    // The run starts in a folder that no longer exists, so it cannot go back there.
    const QString gone = caseDir->filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(gone));
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir().rmdir(gone));

    QInstlThread worker;
    const QStringList events = runWorker(worker);
    QDir::setCurrent(startDir);
    QCOMPARE(events, (QStringList{QStringLiteral("progress 33"), QStringLiteral("progress 66"),
                                  QStringLiteral("progress 100"),
                                  QStringLiteral("error 当前路径还原失败（%1）").arg(installDir),
                                  QStringLiteral("failed")}));
    QCOMPARE(listing(installDir).size(), 3);
}

void tst_QInstlThread::progress_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("filesAtFirstSignal");

    QTest::newRow("1") << 1 << QStringList{QStringLiteral("progress 100")} << 1;
    QTest::newRow("3") << 3
                       << QStringList{QStringLiteral("progress 33"), QStringLiteral("progress 66"),
                                      QStringLiteral("progress 100")}
                       << 1;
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
    QCOMPARE(runWorker(worker, &files), events + QStringList{QStringLiteral("finished")});
    QCOMPARE(files.first(), filesAtFirstSignal);
    QCOMPARE(files.last(), count);
    // A signal follows the entry that moved the percentage, never a later one.
    for (int i = 0; i < files.size(); ++i) {
        const int percent = events.at(i).mid(9).toInt();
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
    QVERIFY(QDir().mkpath(blocker));
    const QStringList first = runWorker(worker);
    QCOMPARE(first.size(), 3);
    QCOMPARE(first.at(0), QStringLiteral("progress 33"));
    QVERIFY2(first.at(1).startsWith(QStringLiteral("error 释放后的文件(f001.txt)创建失败: ")), qPrintable(first.at(1)));
    QCOMPARE(first.at(2), QStringLiteral("failed"));
    QCOMPARE(QDir::currentPath(), startDir);

    // The table resource now holds no object: the second run must use the loaded one.
    QVERIFY(QDir().rmdir(blocker));
    payload.remove(tableRcc(QStringLiteral("progress-3")));
    payload.add(tableRcc(QStringLiteral("array")));
    QVERIFY(payload.complete(2));
    QCOMPARE(runWorker(worker), (QStringList{QStringLiteral("progress 33"), QStringLiteral("progress 66"),
                                             QStringLiteral("progress 100"), QStringLiteral("finished")}));
    for (const QString &file : {QStringLiteral("f000.txt"), QStringLiteral("f001.txt"), QStringLiteral("f002.txt")})
        QCOMPARE(fileBytes(installDir + QLatin1Char('/') + file),
                 fileBytes(fixtureTree(QStringLiteral("progress-3")) + QLatin1Char('/') + file));
}

void tst_QInstlThread::unwritableFile_data()
{
    QTest::addColumn<bool>("same");
    QTest::newRow("same content") << true;
    QTest::newRow("different content") << false;
}

// A file that cannot be opened for writing. Root may write anything, so as root the
// worker runs in a helper process that gives up its rights for "nobody".
void tst_QInstlThread::unwritableFile()
{
    QFETCH(bool, same);

    QStringList args{archiveRcc(QStringLiteral("progress-1")), tableRcc(QStringLiteral("progress-1")), installDir};
    QList<QPair<QString, QFile::Permissions>> widened;
    if (::geteuid() == 0) {
        if (!getpwnam("nobody"))
            QSKIP("running as root and there is no user \"nobody\" to drop to");
        args << QStringLiteral("nobody");
        // "nobody" must be able to reach the install folder; the private test folders
        // above it are opened for passing through (not listing) for this case only.
        for (QString dir = installDir; dir != QLatin1String("/"); dir = QFileInfo(dir).path()) {
            const QFile::Permissions permissions = QFile::permissions(dir);
            if (!(permissions & QFile::ExeOther)) {
                widened.append({dir, permissions});
                QVERIFY(QFile::setPermissions(dir, permissions | QFile::ExeOther));
            }
        }
    }
    const auto restore = qScopeGuard([&widened] {
        for (const auto &entry : qAsConst(widened))
            QFile::setPermissions(entry.first, entry.second);
    });

    const QByteArray right = fileBytes(fixtureTree(QStringLiteral("progress-1")) + QStringLiteral("/f000.txt"));
    const QByteArray content = same ? right : QByteArray("something else\n");
    const QString target = installDir + QStringLiteral("/f000.txt");
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    QVERIFY(file.flush()); // or closing would stamp the time of the write
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(installDir, QFile::permissions(installDir) | QFile::ReadOther | QFile::ExeOther));

    QProcess helper;
    helper.start(QStringLiteral(RUN_WORKER), args);
    QVERIFY(helper.waitForFinished(60000));
    QVERIFY2(helper.exitCode() == 0, helper.readAllStandardError().constData());
    QStringList events;
    for (const QJsonValue &event : QJsonDocument::fromJson(helper.readAllStandardOutput()).array()) {
        const QJsonArray pair = event.toArray();
        QString text = pair.at(0).toString();
        if (pair.size() > 1)
            text += QLatin1Char(' ') + (pair.at(1).isString() ? pair.at(1).toString() : QString::number(pair.at(1).toInt()));
        events << text;
    }

    if (same) {
        // Already in place: no message, and neither rewritten nor re-stamped.
        QCOMPARE(events, (QStringList{QStringLiteral("progress 100"), QStringLiteral("finished")}));
    } else {
        QCOMPARE(events, (QStringList{QStringLiteral("error 释放后的文件(f000.txt)创建失败: Permission denied"),
                                      QStringLiteral("failed")}));
    }
    QCOMPARE(fileBytes(target), content);
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), old);
    QCOMPARE(modeOf(target), 0444);
}

QTEST_GUILESS_MAIN(tst_QInstlThread)
#include "tst_qinstlthread.moc"
