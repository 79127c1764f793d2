#include "registry.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using platform::RegistryKey;
using platform::RegistryView;

namespace {

const QString kKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What stands at a path, without following a link there.
struct Entry
{
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    qint64 mtime = 0;
    QByteArray content;
    bool operator==(const Entry &other) const
    {
        return exists == other.exists && mode == other.mode && inode == other.inode && mtime == other.mtime
               && content == other.content;
    }
};

Entry entryAt(const QString &path)
{
    Entry entry;
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return entry;
    entry.exists = true;
    entry.mode = info.st_mode;
    entry.inode = info.st_ino;
    entry.mtime = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode))
        entry.content = readFile(path);
    return entry;
}

} // namespace

class tst_Registry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void valuesKeepTheirType_data();
    void valuesKeepTheirType();
    void viewsAreApart();
    void clearRemovesKeyAndSubkeys();
    void storeIsReadableUtf8();
    void nothingWrittenNothingCreated();
    void eachValueReachesTheFile();
    void unwritableStoreIsReported();
    void formatIsQSettingsIni();
    void plantedAtAView_data();
    void plantedAtAView();
    void plantedAtTheLock_data();
    void plantedAtTheLock();
    void heldLockIsWaitedForBriefly_data();
    void heldLockIsWaitedForBriefly();

private:
    QTemporaryDir dir;
};

Q_DECLARE_METATYPE(platform::RegistryView)

void tst_Registry::init()
{
    QVERIFY(dir.isValid());
    QDir(dir.path()).removeRecursively();
    // The folder is made on the first write.
    qputenv("TARVIX_REGISTRY_DIR", (dir.path() + QStringLiteral("/store")).toLocal8Bit());
}

void tst_Registry::valuesKeepTheirType_data()
{
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("read");

    QTest::newRow("string") << QVariant(QStringLiteral("C:\\Program Files\\TarVix_Acc"))
                            << QVariant(QStringLiteral("C:\\Program Files\\TarVix_Acc"));
    QTest::newRow("dword") << QVariant(1u) << QVariant(1u);
    QTest::newRow("dword max") << QVariant(0xffffffffu) << QVariant(0xffffffffu);
    QTest::newRow("decimal text stays text") << QVariant(QStringLiteral("1")) << QVariant(QStringLiteral("1"));
    QTest::newRow("text like a dword") << QVariant(QStringLiteral("dword:00000001"))
                                       << QVariant(QStringLiteral("dword:00000001"));
    QTest::newRow("text like the escape") << QVariant(QStringLiteral("sz:x")) << QVariant(QStringLiteral("sz:x"));
    QTest::newRow("empty text") << QVariant(QString()) << QVariant(QString());
    QTest::newRow("quotes and blanks") << QVariant(QStringLiteral("\"/opt/x/Uninstall.exe\" -a ; b"))
                                       << QVariant(QStringLiteral("\"/opt/x/Uninstall.exe\" -a ; b"));
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("朔岚科技有限公司")) << QVariant(QStringLiteral("朔岚科技有限公司"));
}

void tst_Registry::valuesKeepTheirType()
{
    QFETCH(QVariant, written);
    QFETCH(QVariant, read);

    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc");
    RegistryKey(key, RegistryView::View64).setValue(QStringLiteral("value"), written);

    RegistryKey reopened(key, RegistryView::View64);
    QVERIFY(reopened.contains(QStringLiteral("value")));
    const QVariant got = reopened.value(QStringLiteral("value"));
    QCOMPARE(got.userType(), read.userType());
    QCOMPARE(got, read);
}

void tst_Registry::viewsAreApart()
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc");
    RegistryKey(key, RegistryView::View32).setValue(QStringLiteral("src_channel"), QStringLiteral("a"));
    RegistryKey(key, RegistryView::View64).setValue(QStringLiteral("src_channel"), QStringLiteral("b"));

    QCOMPARE(RegistryKey(key, RegistryView::View32).value(QStringLiteral("src_channel")).toString(), QStringLiteral("a"));
    QCOMPARE(RegistryKey(key, RegistryView::View64).value(QStringLiteral("src_channel")).toString(), QStringLiteral("b"));
    QVERIFY(RegistryKey::storeFile(RegistryView::View32) != RegistryKey::storeFile(RegistryView::View64));
}

void tst_Registry::clearRemovesKeyAndSubkeys()
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\A");
    RegistryKey(key, RegistryView::View64).setValue(QStringLiteral("v"), 1u);
    RegistryKey(key + QStringLiteral("\\Sub"), RegistryView::View64).setValue(QStringLiteral("w"), 2u);
    RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\AB"), RegistryView::View64)
        .setValue(QStringLiteral("kept"), 3u);

    {
        RegistryKey doomed(key, RegistryView::View64);
        doomed.clear();
        QVERIFY(!doomed.contains(QStringLiteral("v")));
    }

    QVERIFY(!RegistryKey(key, RegistryView::View64).contains(QStringLiteral("v")));
    QVERIFY(!RegistryKey(key + QStringLiteral("\\Sub"), RegistryView::View64).contains(QStringLiteral("w")));
    // A sibling whose name merely starts the same stays.
    QCOMPARE(RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\AB"), RegistryView::View64)
                 .value(QStringLiteral("kept")),
             QVariant(3u));
}

void tst_Registry::storeIsReadableUtf8()
{
    RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc"), RegistryView::View64);
    key.setValue(QStringLiteral("DisplayName"), QStringLiteral("朔岚加速器"));
    key.setValue(QStringLiteral("NoModify"), 1u);

    QFile file(RegistryKey::storeFile(RegistryView::View64));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(QStringLiteral("DisplayName=朔岚加速器")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("NoModify=dword:00000001")), qPrintable(text));
}

void tst_Registry::nothingWrittenNothingCreated()
{
    {
        RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Nothing"), RegistryView::View64);
        QVERIFY(!key.contains(QStringLiteral("x")));
        QVERIFY(!key.value(QStringLiteral("x")).isValid());
        key.clear();
    }
    QVERIFY(!QFile::exists(RegistryKey::storeFile(RegistryView::View64)));
}

// Another reader (the product, an uninstaller) sees a value as soon as it is set, while
// the key object that wrote it still lives.
void tst_Registry::eachValueReachesTheFile()
{
    RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Live"), RegistryView::View64);
    QVERIFY(key.setValue(QStringLiteral("first"), QStringLiteral("one")));
    QCOMPARE(RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Live"), RegistryView::View64)
                 .value(QStringLiteral("first")),
             QVariant(QStringLiteral("one")));
    QVERIFY(key.setValue(QStringLiteral("second"), 2u));
    QFile file(RegistryKey::storeFile(RegistryView::View64));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("second=dword:00000002"));
}

void tst_Registry::unwritableStoreIsReported()
{
    // The store's file name is taken by a folder: nothing can be written there.
    QVERIFY(QDir().mkpath(RegistryKey::storeFile(RegistryView::View32)));
    RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Blocked"), RegistryView::View32);
    QVERIFY(!key.setValue(QStringLiteral("value"), QStringLiteral("lost")));
    // The other view is a file of its own and still works.
    QVERIFY(RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Blocked"), RegistryView::View64)
                .setValue(QStringLiteral("value"), QStringLiteral("kept")));
}

// The store is QSettings' own INI text, byte for byte, as other readers of it expect.
void tst_Registry::formatIsQSettingsIni()
{
    const QString uninstall = kKey + QStringLiteral("\\Uninstall\\{7D1E}_is1");
    RegistryKey(kKey, RegistryView::View64).setValue(QStringLiteral("src_channel"), QStringLiteral("channelalpha"));
    RegistryKey(uninstall, RegistryView::View64).setValue(QStringLiteral("DisplayName"), QStringLiteral("朔岚加速器"));
    RegistryKey(uninstall, RegistryView::View64).setValue(QStringLiteral("NoModify"), 1u);
    RegistryKey(uninstall, RegistryView::View64)
        .setValue(QStringLiteral("UninstallString"), QStringLiteral("\"/opt/x/Uninstall.exe\" ; a=b"));
    RegistryKey(kKey, RegistryView::View64).setValue(QStringLiteral("src_channel"), QStringLiteral("changed"));

    const QString reference = dir.filePath(QStringLiteral("reference.ini"));
    {
        QSettings settings(reference, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue(QStringLiteral("HKEY_LOCAL_MACHINE/Software/TarVix_Acc/src_channel"), QStringLiteral("changed"));
        settings.beginGroup(QStringLiteral("HKEY_LOCAL_MACHINE/Software/TarVix_Acc/Uninstall/{7D1E}_is1"));
        settings.setValue(QStringLiteral("DisplayName"), QStringLiteral("朔岚加速器"));
        settings.setValue(QStringLiteral("NoModify"), QStringLiteral("dword:00000001"));
        settings.setValue(QStringLiteral("UninstallString"), QStringLiteral("\"/opt/x/Uninstall.exe\" ; a=b"));
    }
    QCOMPARE(readFile(RegistryKey::storeFile(RegistryView::View64)), readFile(reference));
}

void tst_Registry::plantedAtAView_data()
{
    QTest::addColumn<RegistryView>("view");
    QTest::addColumn<QString>("kind");
    QStringList kinds{QStringLiteral("link"), QStringLiteral("dangling link"), QStringLiteral("pipe"),
                      QStringLiteral("pipe with a reader"), QStringLiteral("folder"), QStringLiteral("hard link")};
    if (::geteuid() == 0)
        kinds << QStringLiteral("device");
    for (const RegistryView view : {RegistryView::View32, RegistryView::View64}) {
        for (const QString &kind : qAsConst(kinds))
            QTest::newRow(qPrintable(kind + (view == RegistryView::View32 ? QStringLiteral(" at registry32.ini")
                                                                          : QStringLiteral(" at registry64.ini"))))
                << view << kind;
    }
}

// Whatever stands at a view's name in place of a regular file of its own is neither read
// through, nor waited on, nor written through: reading finds nothing, a write fails at once
// and says where, and the other view goes on working.
void tst_Registry::plantedAtAView()
{
    QFETCH(RegistryView, view);
    QFETCH(QString, kind);
    const QString store = RegistryKey::storeFile(view);
    const QByteArray storeName = QFile::encodeName(store);
    QVERIFY(QDir().mkpath(RegistryKey::storeDirectory()));
    // A victim that reads like a store with the very value asked for.
    const QString victim = dir.filePath(QStringLiteral("victim.ini"));
    QVERIFY(writeFile(victim, "[HKEY_LOCAL_MACHINE]\nSoftware\\TarVix_Acc\\src_channel=victim\n"));
    int reader = -1;
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(victim, store));
    } else if (kind == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(victim + QStringLiteral(".missing"), store));
    } else if (kind.startsWith(QLatin1String("pipe"))) {
        QCOMPARE(::mkfifo(storeName.constData(), 0666), 0);
        if (kind == QLatin1String("pipe with a reader")) {
            reader = ::open(storeName.constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        }
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(store + QStringLiteral("/inner")));
    } else if (kind == QLatin1String("hard link")) {
        QCOMPARE(::link(QFile::encodeName(victim).constData(), storeName.constData()), 0);
    } else {
        QCOMPARE(::mknod(storeName.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    const Entry plantBefore = entryAt(store);
    const Entry victimBefore = entryAt(victim);

    QElapsedTimer timer;
    timer.start();
    RegistryKey key(kKey, view);
    const bool hard = kind == QLatin1String("hard link");
    // A second name of a regular file is read like any store, but never written.
    QCOMPARE(key.contains(QStringLiteral("src_channel")), hard);
    QCOMPARE(key.value(QStringLiteral("src_channel")), hard ? QVariant(QStringLiteral("victim")) : QVariant());
    QVERIFY(!key.setValue(QStringLiteral("src_channel"), QStringLiteral("lost")));
    QVERIFY2(key.errorString().startsWith(store + QStringLiteral(": ")), qPrintable(key.errorString()));
    key.clear();
    QVERIFY2(timer.elapsed() < RegistryKey::kLockWaitMs, qPrintable(QString::number(timer.elapsed())));

    if (reader >= 0) {
        char byte;
        QCOMPARE(::read(reader, &byte, 1), ssize_t(0));
        ::close(reader);
    }
    QVERIFY(entryAt(store) == plantBefore);
    QVERIFY(entryAt(victim) == victimBefore);
    const RegistryView other = view == RegistryView::View32 ? RegistryView::View64 : RegistryView::View32;
    QVERIFY(RegistryKey(kKey, other).setValue(QStringLiteral("src_channel"), QStringLiteral("kept")));
    QCOMPARE(RegistryKey(kKey, other).value(QStringLiteral("src_channel")), QVariant(QStringLiteral("kept")));
}

void tst_Registry::plantedAtTheLock_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("link") << "link";
}

// The writers' lock is a file of the store's own too: anything else there fails a write at
// once, and the link's target is not touched.
void tst_Registry::plantedAtTheLock()
{
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(RegistryKey::storeDirectory()));
    const QString lock = RegistryKey::storeDirectory() + QStringLiteral("/registry.lock");
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "victim"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(lock));
    else if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0666), 0);
    else
        QVERIFY(QFile::link(victim, lock));
    const Entry victimBefore = entryAt(victim);

    QElapsedTimer timer;
    timer.start();
    RegistryKey key(kKey, RegistryView::View64);
    QVERIFY(!key.setValue(QStringLiteral("src_channel"), QStringLiteral("lost")));
    QVERIFY2(timer.elapsed() < RegistryKey::kLockWaitMs, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(key.errorString().startsWith(lock + QStringLiteral(": ")), qPrintable(key.errorString()));
    QVERIFY(!QFileInfo::exists(RegistryKey::storeFile(RegistryView::View64)));
    QVERIFY(entryAt(victim) == victimBefore);
}

void tst_Registry::heldLockIsWaitedForBriefly_data()
{
    QTest::addColumn<int>("releaseAfterMs"); // -1: never
    QTest::newRow("released while waited for") << 300;
    QTest::newRow("never released") << -1;
}

// Another writer's turn is waited for, but not for ever: past the bound the write fails
// and says why, and nothing was written.
void tst_Registry::heldLockIsWaitedForBriefly()
{
    QFETCH(int, releaseAfterMs);
    QVERIFY(QDir().mkpath(RegistryKey::storeDirectory()));
    const QByteArray lock = QFile::encodeName(RegistryKey::storeDirectory() + QStringLiteral("/registry.lock"));
    // A lock of its own open file, so it holds against this process's writers too.
    const int holder = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    if (releaseAfterMs >= 0)
        QTimer::singleShot(releaseAfterMs, [holder] { ::flock(holder, LOCK_UN); });

    QElapsedTimer timer;
    timer.start();
    bool stored = false;
    RegistryKey key(kKey, RegistryView::View64);
    // The release comes from this thread's event loop, so the write runs on another.
    QThread *writer = QThread::create([&] { stored = key.setValue(QStringLiteral("src_channel"), QStringLiteral("x")); });
    writer->start();
    while (!writer->wait(10))
        QCoreApplication::processEvents();
    delete writer;
    const qint64 elapsed = timer.elapsed();
    ::close(holder);

    if (releaseAfterMs >= 0) {
        QVERIFY2(stored, qPrintable(key.errorString()));
        QVERIFY(elapsed >= releaseAfterMs);
        QCOMPARE(RegistryKey(kKey, RegistryView::View64).value(QStringLiteral("src_channel")), QVariant(QStringLiteral("x")));
    } else {
        QVERIFY(!stored);
        QVERIFY2(elapsed >= RegistryKey::kLockWaitMs, qPrintable(QString::number(elapsed)));
        // Room for a busy machine, but far from a wait without end.
        QVERIFY2(elapsed < RegistryKey::kLockWaitMs + 10000, qPrintable(QString::number(elapsed)));
        QVERIFY2(key.errorString().contains(QStringLiteral("registry.lock")), qPrintable(key.errorString()));
        QVERIFY(!QFileInfo::exists(RegistryKey::storeFile(RegistryView::View64)));
    }
}

TARVIX_TEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
