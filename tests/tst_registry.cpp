#include "failinglocks.h"
#include "registry.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <vector>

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
    void unkeepableTextIsRefused_data();
    void unkeepableTextIsRefused();
    void fullTemporaryFolder_data();
    void fullTemporaryFolder();
    void failedReadIsNoAbsentValue_data();
    void failedReadIsNoAbsentValue();
    void foreignValueKeptOrRefused_data();
    void foreignValueKeptOrRefused();
    void leftoversOfKilledWriters_data();
    void leftoversOfKilledWriters();
    void writersSideBySide();
    void readsRacingAWriter_data();
    void readsRacingAWriter();
    void lockThatCannotBeHad_data();
    void lockThatCannotBeHad();
    void readsOnlyWhatItIsAskedFor_data();
    void readsOnlyWhatItIsAskedFor();
    void ownValueReplacedWhateverItHeld_data();
    void ownValueReplacedWhateverItHeld();
    void sameTextAsQSettings_data();
    void sameTextAsQSettings();
    void randomViewsKeepEveryOtherValue();

private:
    QTemporaryDir dir;
};

Q_DECLARE_METATYPE(platform::RegistryView)
Q_DECLARE_METATYPE(platform::RegistryKey::Read)

void tst_Registry::init()
{
    QVERIFY(dir.isValid());
    QDir(dir.path()).removeRecursively();
    // The folder is made on the first write.
    qputenv("TARVIX_REGISTRY_DIR", (dir.path() + QStringLiteral("/store")).toLocal8Bit());
    // A temporary folder of each case's own, to see what a case leaves there.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("tmp"))));
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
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
    const QString outside = QStringLiteral("/opt/游戏😀/TarVix_Acc");
    QTest::newRow("outside the BMP") << QVariant(outside) << QVariant(outside);
    const QString percents = QStringLiteral("100% 𝄞 %41%%2");
    QTest::newRow("outside the BMP with percent signs") << QVariant(percents) << QVariant(percents);
    QTest::newRow("percent signs alone")
            << QVariant(QStringLiteral("%F0%9F%98%80")) << QVariant(QStringLiteral("%F0%9F%98%80"));
    QTest::newRow("text like the encoded tag")
            << QVariant(QStringLiteral("szpct:%41")) << QVariant(QStringLiteral("szpct:%41"));
    QTest::newRow("encoded tag outside the BMP")
            << QVariant(QStringLiteral("szpct:😀")) << QVariant(QStringLiteral("szpct:😀"));
    // A leading U+FEFF is a character of the value, not a byte-order mark to drop.
    const QString featured = QStringLiteral("\uFEFF😀");
    QTest::newRow("U+FEFF then outside the BMP") << QVariant(featured) << QVariant(featured);
    const QString plainFeff = QStringLiteral("\uFEFF/opt/x");
    QTest::newRow("U+FEFF then plain text") << QVariant(plainFeff) << QVariant(plainFeff);
    const QString twice = QStringLiteral("\uFEFF\uFEFF%😀");
    QTest::newRow("two U+FEFF, a percent sign, outside the BMP") << QVariant(twice) << QVariant(twice);
}

void tst_Registry::valuesKeepTheirType()
{
    QFETCH(QVariant, written);
    QFETCH(QVariant, read);

    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc");
    RegistryKey writer(key, RegistryView::View64);
    QVERIFY2(writer.setValue(QStringLiteral("value"), written), qPrintable(writer.errorString()));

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
    // Text outside the BMP keeps the rest readable.
    QVERIFY(key.setValue(QStringLiteral("InstallLocation"), QStringLiteral("/opt/游戏😀/100%")));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString encoded = QString::fromUtf8(file.readAll());
    QVERIFY2(encoded.contains(QStringLiteral("InstallLocation=szpct:/opt/游戏%F0%9F%98%80/100%25\n")),
             qPrintable(encoded));
}

void tst_Registry::unkeepableTextIsRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("lone high surrogate") << QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b");
    QTest::newRow("lone low surrogate") << QStringLiteral("a") + QChar(0xDE00) + QStringLiteral("b");
    QTest::newRow("high surrogate at the end") << QStringLiteral("😀") + QChar(0xD83D);
    QTest::newRow("swapped pair") << QString(QChar(0xDE00)) + QChar(0xD83D);
}

// Text that would not read back as written is refused with a reason, and the view keeps
// its text.
void tst_Registry::unkeepableTextIsRefused()
{
    QFETCH(QString, text);
    RegistryKey key(kKey, RegistryView::View64);
    QVERIFY(key.setValue(QStringLiteral("kept"), QStringLiteral("before")));
    const QString view = RegistryKey::storeFile(RegistryView::View64);
    const QByteArray before = readFile(view);

    QVERIFY(!key.setValue(QStringLiteral("InstallLocation"), text));
    QVERIFY2(key.errorString().startsWith(view + QStringLiteral(": ")), qPrintable(key.errorString()));
    QVERIFY2(key.errorString().contains(QStringLiteral("would not read back")),
             qPrintable(key.errorString()));
    QCOMPARE(readFile(view), before);
    QVERIFY(!key.contains(QStringLiteral("InstallLocation")));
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
    QVERIFY(!key.contains(QStringLiteral("src_channel")));
    QCOMPARE(key.value(QStringLiteral("src_channel")), QVariant());
    // Not read is not absent.
    QVariant read(QStringLiteral("untouched"));
    QCOMPARE(key.read(QStringLiteral("src_channel"), &read), RegistryKey::Read::Failed);
    QCOMPARE(read, QVariant());
    QVERIFY2(key.errorString().startsWith(store + QStringLiteral(": ")), qPrintable(key.errorString()));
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
    QTest::newRow("hard link") << "hard link";
    if (::geteuid() == 0)
        QTest::newRow("another user's file") << "foreign";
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
    const QByteArray lockName = QFile::encodeName(lock);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(lock));
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(lockName.constData(), 0666), 0);
    } else if (kind == QLatin1String("hard link")) {
        QCOMPARE(::link(QFile::encodeName(victim).constData(), lockName.constData()), 0);
    } else if (kind == QLatin1String("foreign")) {
        // Whoever owns it could hold it for ever and keep every writer out.
        QVERIFY(writeFile(lock, QByteArray()));
        QCOMPARE(::lchown(lockName.constData(), 64998, 64998), 0);
    } else {
        QVERIFY(QFile::link(victim, lock));
    }
    const Entry victimBefore = entryAt(victim);
    const Entry lockBefore = entryAt(lock);

    QElapsedTimer timer;
    timer.start();
    RegistryKey key(kKey, RegistryView::View64);
    QVERIFY(!key.setValue(QStringLiteral("src_channel"), QStringLiteral("lost")));
    QVERIFY2(timer.elapsed() < RegistryKey::kLockWaitMs, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(key.errorString().startsWith(lock + QStringLiteral(": ")), qPrintable(key.errorString()));
    QVERIFY(!QFileInfo::exists(RegistryKey::storeFile(RegistryView::View64)));
    QVERIFY(entryAt(victim) == victimBefore);
    QVERIFY(entryAt(lock) == lockBefore);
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

void tst_Registry::fullTemporaryFolder_data()
{
    QTest::addColumn<bool>("newValue"); // else a value that is there is changed
    QTest::newRow("new value") << true;
    QTest::newRow("changed value") << false;
}

// The store works on the view's own folder alone: a temporary folder without a byte of room
// changes nothing, and nothing lands there.
void tst_Registry::fullTemporaryFolder()
{
    QFETCH(bool, newValue);
    const QString otherKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\OtherProduct");
    for (int i = 0; i < 40; ++i)
        QVERIFY(RegistryKey(otherKey, RegistryView::View64)
                        .setValue(QStringLiteral("value%1").arg(i), QString(240, QLatin1Char('a' + i % 26))));
    QVERIFY(RegistryKey(kKey, RegistryView::View64)
                    .setValue(QStringLiteral("src_channel"), QStringLiteral("old")));
    const QString view = RegistryKey::storeFile(RegistryView::View64);
    const QByteArray before = readFile(view);

    const QString temporary = dir.filePath(QStringLiteral("small-tmp"));
    QVERIFY(QDir().mkpath(temporary));
    tarvixtest::SmallDisk disk(temporary);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.why()));
    QVERIFY2(disk.leaveFree(0), qPrintable(disk.why()));
    qputenv("TMPDIR", QFile::encodeName(temporary));
    RegistryKey key(kKey, RegistryView::View64);
    const QString name = newValue ? QStringLiteral("DisplayName") : QStringLiteral("src_channel");
    QVERIFY2(key.setValue(name, QStringLiteral("new")), qPrintable(key.errorString()));
    QCOMPARE(key.value(name), QVariant(QStringLiteral("new")));
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral(".small-disk-filler")));
    const QByteArray after = readFile(view);
    const QByteArray line =
            newValue ? "Software\\TarVix_Acc\\DisplayName=new\n" : "Software\\TarVix_Acc\\src_channel=new\n";
    QCOMPARE(QByteArray(after).replace(line, newValue ? "" : "Software\\TarVix_Acc\\src_channel=old\n"),
             before);
}

void tst_Registry::leftoversOfKilledWriters_data()
{
    QTest::addColumn<QString>("where"); // "temporary" folder or the "store"
    QTest::addColumn<QString>("name");
    // "folder" (with files, a subfolder and a link to a victim in it), "file", "link" to the
    // victim, or a folder or file "held" by a second descriptor or "held elsewhere" by another
    // process, or "foreign" (another user's folder)
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");

    const QString tail = QStringLiteral("tarvix~k3j9x0a1b2c3d4e5");
    const QString copy = QStringLiteral("tarvix-registry-copy-") + tail;
    // The store keeps nothing in the temporary folder: what the release before left there stays.
    QTest::newRow("private folder") << "temporary" << copy << "folder" << false;
    QTest::newRow("private folder held") << "temporary" << copy << "held folder" << false;
    QTest::newRow("private folder held elsewhere") << "temporary" << copy << "held elsewhere folder" << false;
    QTest::newRow("link named like a private folder") << "temporary" << copy << "link" << false;
    QTest::newRow("file named like a private folder") << "temporary" << copy << "file" << false;
    QTest::newRow("QTemporaryDir's default name") << "temporary"
                                                  << "TarVix-Ab3dE9"
                                                  << "folder" << false;
    QTest::newRow("private folder of the release before") << "temporary"
                                                          << "tarvix-registry-copy-Ab3dE9"
                                                          << "folder" << false;
    QTest::newRow("one letter more") << "temporary" << copy + QStringLiteral("x") << "folder" << false;
    QTest::newRow("one letter less") << "temporary" << copy.chopped(1) << "folder" << false;
    QTest::newRow("another prefix") << "temporary" << QStringLiteral("tarvix-registry-") + tail << "folder"
                                    << false;
    if (::geteuid() == 0)
        QTest::newRow("another user's private folder") << "temporary" << copy << "foreign" << false;
    QTest::newRow("temporary of this view")
            << "store" << QStringLiteral(".registry64.ini.") + tail << "file" << true;
    QTest::newRow("temporary of the other view")
            << "store" << QStringLiteral(".registry32.ini.") + tail << "file" << true;
    QTest::newRow("temporary of another file")
            << "store" << QStringLiteral(".registry.lock.") + tail << "file" << true;
    QTest::newRow("temporary held elsewhere")
            << "store" << QStringLiteral(".registry64.ini.") + tail << "held elsewhere file" << false;
    QTest::newRow("link named like a temporary")
            << "store" << QStringLiteral(".registry64.ini.") + tail << "link" << false;
    // What people and other programs put beside a file, and the names of the release before.
    QTest::newRow("backup") << "store"
                            << ".registry64.ini.bak"
                            << "file" << false;
    QTest::newRow("old copy") << "store"
                              << ".registry32.ini.old"
                              << "file" << false;
    QTest::newRow("temporary of the release before") << "store"
                                                     << ".registry64.ini.k3j9x0a"
                                                     << "file" << false;
    QTest::newRow("random part one short")
            << "store" << QStringLiteral(".registry64.ini.") + tail.chopped(1) << "file" << false;
    QTest::newRow("upper-case random part")
            << "store" << QStringLiteral(".registry64.ini.tarvix~K3J9X0A1B2C3D4E5") << "file" << false;
    QTest::newRow("no dot before the marker")
            << "store" << QStringLiteral(".registry64.ini") + tail << "file" << false;
}

// What a killed writer left beside the views goes with the next change of the store, when
// nobody holds it and it is of the writer's own kind; anything else there stays, no link is
// followed, and the temporary folder is not the store's to clean.
void tst_Registry::leftoversOfKilledWriters()
{
    QFETCH(QString, where);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    RegistryKey key(kKey, RegistryView::View64);
    QVERIFY2(key.setValue(QStringLiteral("src_channel"), QStringLiteral("same")),
             qPrintable(key.errorString()));
    const Entry viewBefore = entryAt(RegistryKey::storeFile(RegistryView::View64));
    const QString folder = where == QLatin1String("store") ? RegistryKey::storeDirectory() : QDir::tempPath();
    const QString leftover = folder + QLatin1Char('/') + name;
    const QByteArray leftoverName = QFile::encodeName(leftover);
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(QDir().mkpath(victim));
    QVERIFY(writeFile(victim + QStringLiteral("/kept"), "kept"));

    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(victim, leftover));
    } else if (kind.endsWith(QLatin1String("file"))) {
        QVERIFY(writeFile(leftover, "[half a view"));
    } else {
        QVERIFY(QDir().mkpath(leftover + QStringLiteral("/inner")));
        QVERIFY(writeFile(leftover + QStringLiteral("/view-3.ini"), "[a]\nb=c\n"));
        QVERIFY(writeFile(leftover + QStringLiteral("/inner/x"), "x"));
        QVERIFY(QFile::link(victim, leftover + QStringLiteral("/inner/victim")));
        if (kind == QLatin1String("foreign"))
            QCOMPARE(::chown(leftoverName.constData(), 64998, 64998), 0);
    }
    int holder = -1;
    tarvixtest::LockHolder elsewhere;
    if (kind.startsWith(QLatin1String("held elsewhere"))) {
        QVERIFY(elsewhere.hold(leftover));
    } else if (kind.startsWith(QLatin1String("held"))) {
        holder = ::open(leftoverName.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const Entry before = entryAt(leftover);

    // The next run's write, even one that changes nothing in the view, cleans up.
    QProcess next;
    next.start(QStringLiteral(TARVIX_PROGRAM_STORE_WRITER),
               {QStringLiteral("set"), QStringLiteral("64"), kKey, QStringLiteral("src_channel"),
                QStringLiteral("same")});
    QVERIFY(next.waitForFinished(60000));
    QVERIFY2(next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0, next.readAllStandardError());
    QVERIFY(entryAt(RegistryKey::storeFile(RegistryView::View64)) == viewBefore);
    if (holder >= 0)
        ::close(holder);

    if (removed)
        QVERIFY(!entryAt(leftover).exists);
    else
        QVERIFY(entryAt(leftover) == before);
    QCOMPARE(readFile(victim + QStringLiteral("/kept")), QByteArray("kept"));
    QCOMPARE(RegistryKey(kKey, RegistryView::View64).value(QStringLiteral("src_channel")),
             QVariant(QStringLiteral("same")));
    // The writes themselves left nothing of their own behind.
    QDir temporary(QDir::tempPath());
    QCOMPARE(temporary.entryList({QStringLiteral("tarvix-registry-copy-*")}, QDir::AllEntries | QDir::System),
             where == QLatin1String("temporary") && !removed
                             && name.startsWith(QLatin1String("tarvix-registry-copy-"))
                     ? QStringList(name)
                     : QStringList());
}

// Writers of one user side by side, each reading every value back at once while the others
// write: every change succeeds, every read finds its value, and the store holds all of them
// afterwards.
void tst_Registry::writersSideBySide()
{
    const int writers = 6;
    const int values = 30;
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = 0; i < writers; ++i) {
        running.push_back(std::make_unique<QProcess>());
        running.back()->start(QStringLiteral(TARVIX_PROGRAM_STORE_WRITER),
                              {QStringLiteral("fill"), QStringLiteral("64"), kKey,
                               QStringLiteral("writer%1-").arg(i), QString::number(values)});
    }
    for (int i = 0; i < writers; ++i) {
        QProcess &process = *running[size_t(i)];
        QVERIFY(process.waitForFinished(120000));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 qPrintable(QStringLiteral("process %1: ").arg(i) + process.readAllStandardError()));
    }
    RegistryKey key(kKey, RegistryView::View64);
    for (int i = 0; i < writers; ++i) {
        for (int v = 0; v < values; ++v) {
            const QString name = QStringLiteral("writer%1-%2").arg(i).arg(v);
            QCOMPARE(key.value(name), QVariant(QStringLiteral("value of ") + name + QStringLiteral(" 😀")));
        }
    }
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

// How many more times the view is put anew while a read has it open.
int replacementsToCome = 0;

void replaceTheOpenedView(const QString &path)
{
    if (replacementsToCome <= 0)
        return;
    --replacementsToCome;
    // What a writer does: a new file with the same values, renamed over the name.
    const QByteArray text = readFile(path);
    const QString fresh = path + QStringLiteral(".fresh");
    QVERIFY(writeFile(fresh, text));
    QCOMPARE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
}

void tst_Registry::readsRacingAWriter_data()
{
    QTest::addColumn<int>("replacements");
    QTest::addColumn<bool>("found");
    QTest::newRow("replaced once") << 1 << true;
    QTest::newRow("replaced three times in a row") << 3 << true;
    // Not a writer but a loop: the read gives up and says so instead of reading for ever.
    QTest::newRow("replaced at every open") << 1000 << false;
}

// A writer's new view renamed over the one that a read has just opened leaves the read with a
// file that has no name any more: that is no second name of a planted file, and the read
// takes the new view.
void tst_Registry::readsRacingAWriter()
{
    QFETCH(int, replacements);
    QFETCH(bool, found);
    RegistryKey key(kKey, RegistryView::View64);
    QVERIFY(key.setValue(QStringLiteral("InstallLocation"), QStringLiteral("/srv/朔岚")));
    replacementsToCome = replacements;
    platform::setViewOpenedHook(replaceTheOpenedView);
    QVariant value;
    const RegistryKey::Read read = key.read(QStringLiteral("InstallLocation"), &value);
    const QString why = key.errorString();
    platform::setViewOpenedHook(nullptr);
    replacementsToCome = 0;

    if (found) {
        QCOMPARE(read, RegistryKey::Read::Found);
        QCOMPARE(value, QVariant(QStringLiteral("/srv/朔岚")));
        QCOMPARE(why, QString());
    } else {
        QCOMPARE(read, RegistryKey::Read::Failed);
        QVERIFY2(why.contains(QStringLiteral("replaced")), qPrintable(why));
    }
}

void tst_Registry::lockThatCannotBeHad_data()
{
    QTest::addColumn<QByteArray>("failing"); // a part of the path of the file whose lock fails
    QTest::newRow("writers' lock") << QByteArray("/registry.lock");
    QTest::newRow("new view") << QByteArray("/.registry64.ini.tarvix~");
}

// A lock call that fails for another reason than another's hold (a file system without
// locks) ends the change at once with that reason and leaves nothing behind.
void tst_Registry::lockThatCannotBeHad()
{
    QFETCH(QByteArray, failing);
    RegistryKey key(kKey, RegistryView::View64);
    QVERIFY(key.setValue(QStringLiteral("src_channel"), QStringLiteral("old")));
    const QString view = RegistryKey::storeFile(RegistryView::View64);
    const QByteArray before = readFile(view);

    QElapsedTimer timer;
    timer.start();
    tarvixtest::failLocksOn(failing, ENOLCK);
    const bool stored = key.setValue(QStringLiteral("src_channel"), QStringLiteral("new"));
    const int failed = tarvixtest::failedLocks();
    tarvixtest::failLocksOn(QByteArray(), 0);

    QVERIFY(!stored);
    QCOMPARE(failed, 1);
    QVERIFY2(timer.elapsed() < RegistryKey::kLockWaitMs, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(key.errorString().contains(qt_error_string(ENOLCK)), qPrintable(key.errorString()));
    QCOMPARE(readFile(view), before);
    QCOMPARE(QDir(RegistryKey::storeDirectory())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("registry.lock"), QStringLiteral("registry64.ini")}));
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void tst_Registry::failedReadIsNoAbsentValue_data()
{
    QTest::addColumn<QString>("setting"); // what the store holds when the value is read
    QTest::addColumn<RegistryKey::Read>("expected");
    QTest::newRow("no view") << "no view" << RegistryKey::Read::Absent;
    QTest::newRow("no such key") << "other key" << RegistryKey::Read::Absent;
    QTest::newRow("no such value") << "other value" << RegistryKey::Read::Absent;
    QTest::newRow("value there") << "value" << RegistryKey::Read::Found;
    // The store reads its view in its own folder and needs no room anywhere else.
    QTest::newRow("value there, temporary folder full")
            << "full temporary folder" << RegistryKey::Read::Found;
    QTest::newRow("value there, view hard-linked") << "hard link" << RegistryKey::Read::Failed;
}

// A read that could not look tells so, with the reason; only what is truly not there is absent.
void tst_Registry::failedReadIsNoAbsentValue()
{
    QFETCH(QString, setting);
    QFETCH(RegistryKey::Read, expected);
    const QString view = RegistryKey::storeFile(RegistryView::View64);
    if (setting == QLatin1String("other key"))
        QVERIFY(RegistryKey(kKey + QStringLiteral("\\Other"), RegistryView::View64)
                        .setValue(QStringLiteral("InstallLocation"), QStringLiteral("/srv/a")));
    else if (setting == QLatin1String("other value"))
        QVERIFY(RegistryKey(kKey, RegistryView::View64)
                        .setValue(QStringLiteral("DisplayName"), QStringLiteral("a")));
    else if (setting != QLatin1String("no view"))
        QVERIFY(RegistryKey(kKey, RegistryView::View64)
                        .setValue(QStringLiteral("InstallLocation"), QStringLiteral("/srv/朔岚")));
    if (setting == QLatin1String("hard link"))
        QCOMPARE(::link(QFile::encodeName(view).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("second-name"))).constData()),
                 0);

    const QString temporary = dir.filePath(QStringLiteral("small-tmp"));
    QVERIFY(QDir().mkpath(temporary));
    std::unique_ptr<tarvixtest::SmallDisk> disk;
    if (setting == QLatin1String("full temporary folder")) {
        disk = std::make_unique<tarvixtest::SmallDisk>(temporary);
        if (!disk->isMounted())
            QSKIP(qPrintable(disk->why()));
        QVERIFY2(disk->leaveFree(0), qPrintable(disk->why()));
        qputenv("TMPDIR", QFile::encodeName(temporary));
    }
    RegistryKey key(kKey, RegistryView::View64);
    QVariant value(QStringLiteral("untouched"));
    const RegistryKey::Read read = key.read(QStringLiteral("InstallLocation"), &value);
    const QString why = key.errorString();
    disk.reset();

    QCOMPARE(read, expected);
    QCOMPARE(value,
             expected == RegistryKey::Read::Found ? QVariant(QStringLiteral("/srv/朔岚")) : QVariant());
    if (expected == RegistryKey::Read::Failed)
        QVERIFY2(why.startsWith(view + QStringLiteral(": ")) && why.size() > view.size() + 2,
                 qPrintable(why));
    else
        QCOMPARE(why, QString());
}

void tst_Registry::foreignValueKeptOrRefused_data()
{
    QTest::addColumn<QByteArray>("lines"); // another program's, as it wrote them into the view
    QTest::addColumn<QString>("reason"); // empty: the changes go through and the lines stay as they are
    QTest::newRow("bytes that are not UTF-8")
            << QByteArray("Software\\Other\\Name=caf\xe9 \xff\xfe") << QString();
    QTest::newRow("cut-off UTF-8 sequence") << QByteArray("Software\\Other\\Name=ab\xf0\x9f") << QString();
    QTest::newRow("encoded surrogate") << QByteArray("Software\\Other\\Name=\xed\xa0\xbd") << QString();
    QTest::newRow("raw four-byte UTF-8")
            << QByteArray("Software\\Other\\Name=/opt/\xf0\x9f\x98\x80") << QString();
    QTest::newRow("raw U+FEFF at a value's start")
            << QByteArray("Software\\Other\\Name=\xef\xbb\xbf/opt") << QString();
    QTest::newRow("U+FFFD written as UTF-8")
            << QByteArray("Software\\Other\\Name=a\xef\xbf\xbd") << QString();
    QTest::newRow("Chinese text") << QByteArray("Software\\Other\\Name=\xe6\x9c\x94\xe5\xb2\x9a")
                                  << QString();
    QTest::newRow("a type this program does not know") << QByteArray(
            "Software\\OtherApp\\state=\"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x12QMyType\\0\\0\\0\\0\\x1)\"")
                                                       << QString();
    QTest::newRow("a list") << QByteArray("Software\\Other\\list=a, b") << QString();
    QTest::newRow("a comment behind a value") << QByteArray("Software\\Other\\list=a, b ; note") << QString();
    QTest::newRow("comments and blank lines")
            << QByteArray("; a person's note\n\n   ; indented\nSoftware\\Other\\Name=x\n\n") << QString();
    QTest::newRow("a value over two lines")
            << QByteArray("Software\\Other\\Name=\"first\nsecond\"") << QString();
    QTest::newRow("Windows line ends")
            << QByteArray("Software\\Other\\A=1\r\nSoftware\\Other\\B=2\r") << QString();
    QTest::newRow("a key in another spelling") << QByteArray("sOFTWARE\\Other\\%4Eame=x") << QString();
    // What the store cannot read is never dropped: nothing is changed while it is there.
    QTest::newRow("a line without \"=\"") << QByteArray("Software\\Other\\Name=x\njust some words")
                                          << QStringLiteral("line 3 is neither a value");
    QTest::newRow("a section without its \"]\"")
            << QByteArray("Software\\Other\\Name=x\n[Other") << QStringLiteral("line 3 is a section's name");
    QTest::newRow("a quote never closed")
            << QByteArray("Software\\Other\\Name=\"x") << QStringLiteral("line 2 is a quotation mark");
    QTest::newRow("a backslash that carries the last line on")
            << QByteArray("Software\\Other\\Name=x\\\n") << QStringLiteral("line 2 is a line carried on");
    QTest::newRow("a section's line in a quote never closed")
            << QByteArray("Software\\Other\\Name=x\n[Other] \"")
            << QStringLiteral("line 3 is a quotation mark");
}

// Another program's lines never change with the store's changes: a value set, changed and
// cleared leaves every other byte of the view as it stands, whatever those lines hold; a line
// that the store cannot read makes it refuse every change, naming the file and the line.
void tst_Registry::foreignValueKeptOrRefused()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(RegistryKey::storeDirectory()));
    const QString view = RegistryKey::storeFile(RegistryView::View64);
    const QByteArray text = "[HKEY_LOCAL_MACHINE]\n" + lines;
    QVERIFY(writeFile(view, text));

    RegistryKey key(kKey, RegistryView::View64);
    const bool stored = key.setValue(QStringLiteral("src_channel"), QStringLiteral("channelalpha"));
    if (!reason.isEmpty()) {
        QVERIFY(!stored);
        QVERIFY2(key.errorString().startsWith(view + QStringLiteral(": ") + reason),
                 qPrintable(key.errorString()));
        QCOMPARE(readFile(view), text);
        QVariant value;
        QCOMPARE(key.read(QStringLiteral("src_channel"), &value), RegistryKey::Read::Failed);
        QVERIFY2(key.errorString().startsWith(view + QStringLiteral(": ") + reason),
                 qPrintable(key.errorString()));
        return;
    }
    QVERIFY2(stored, qPrintable(key.errorString()));
    QCOMPARE(key.value(QStringLiteral("src_channel")), QVariant(QStringLiteral("channelalpha")));
    // A line of its own where QSettings puts it, and nothing else changed.
    const QByteArray own = "Software\\TarVix_Acc\\src_channel=channelalpha\n";
    const QByteArray after = readFile(view);
    QCOMPARE(after.count(own), 1);
    // The last line gets its end when the new one goes behind it.
    const QByteArray rest = QByteArray(after).replace(own, QByteArray());
    QVERIFY2(rest == text || (!text.endsWith('\n') && rest == text + '\n'), after.constData());

    QVERIFY(key.setValue(QStringLiteral("src_channel"), QStringLiteral("changed")));
    QCOMPARE(readFile(view), QByteArray(after).replace(own, "Software\\TarVix_Acc\\src_channel=changed\n"));
    key.clear();
    QCOMPARE(key.errorString(), QString());
    QCOMPARE(readFile(view), QByteArray(after).replace(own, QByteArray()));
}

void tst_Registry::readsOnlyWhatItIsAskedFor_data()
{
    QTest::addColumn<QByteArray>("text"); // the view
    QTest::addColumn<RegistryKey::Read>("expected"); // for InstallLocation of kKey
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("reason"); // how the failure begins after the file's name
    const QByteArray section = "[HKEY_LOCAL_MACHINE]\n";
    const QByteArray ours = "Software\\TarVix_Acc\\InstallLocation=";
    const QVariant srv(QStringLiteral("/srv/a"));
    QTest::newRow("plain") << section + ours + "/srv/a\n" << RegistryKey::Read::Found << srv << QString();
    QTest::newRow("another's value is not UTF-8")
            << section + "Software\\Other\\X=caf\xe9\n" + ours + "/srv/a\n"
            << RegistryKey::Read::Found << srv << QString();
    QTest::newRow("another's value is a list") << section + "Software\\Other\\X=a, b\n" + ours + "/srv/a\n"
                                               << RegistryKey::Read::Found << srv << QString();
    QTest::newRow("comments, blank lines, Windows line ends")
            << "\xef\xbb\xbf; note\r\n\r\n" + section.chopped(1) + "\r\n" + ours + "/srv/a ; behind\r\n"
            << RegistryKey::Read::Found << srv << QString();
    QTest::newRow("a text that begins with @")
            << section + ours + "@@/srv/a\n"
            << RegistryKey::Read::Found << QVariant(QStringLiteral("@/srv/a")) << QString();
    QTest::newRow("an escaped NUL") << section + ours + "/srv/a\\0b\n"
                                    << RegistryKey::Read::Found
                                    << QVariant(QStringLiteral("/srv/a") + QChar(0) + QStringLiteral("b"))
                                    << QString();
    QTest::newRow("in a section of its own")
            << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc]\nInstallLocation=/srv/a\n")
            << RegistryKey::Read::Found << srv << QString();
    // Twice: the one that QSettings takes, the later one of the later section by name.
    QTest::newRow("twice") << "[HKEY_LOCAL_MACHINE\\Software]\nTarVix_Acc\\InstallLocation=/srv/b\n" + section
                    + ours + "/srv/a\n"
                           << RegistryKey::Read::Found << QVariant(QStringLiteral("/srv/b")) << QString();
    QTest::newRow("twice in one section") << section + ours + "/srv/b\n" + ours + "/srv/a\n"
                                          << RegistryKey::Read::Found << srv << QString();
    QTest::newRow("another key") << section + "Software\\TarVix_Acc2\\InstallLocation=/srv/a\n"
                                 << RegistryKey::Read::Absent << QVariant() << QString();
    QTest::newRow("in a comment") << section + "; " + ours + "/srv/a\n"
                                  << RegistryKey::Read::Absent << QVariant() << QString();
    QTest::newRow("not UTF-8") << section + ours + "/srv/\xff\n"
                               << RegistryKey::Read::Failed << QVariant()
                               << QStringLiteral("line 2: the value \"HKEY_LOCAL_MACHINE/Software/TarVix_Acc/"
                                                 "InstallLocation\" is not UTF-8 text");
    QTest::newRow("percent-encoded bytes that are not UTF-8")
            << section + ours + "szpct:/srv/%FF\n"
            << RegistryKey::Read::Failed << QVariant() << QStringLiteral("line 2: the value");
    QTest::newRow("a list") << section + ours + "/srv/a, /srv/b\n"
                            << RegistryKey::Read::Failed << QVariant() << QStringLiteral("line 2: the value");
    QTest::newRow("another type") << section + ours + "@ByteArray(/srv/a)\n"
                                  << RegistryKey::Read::Failed << QVariant()
                                  << QStringLiteral("line 2: the value");
    QTest::newRow("a line the store cannot read, elsewhere")
            << section + ours + "/srv/a\n\n[Other]\nno value here\n"
            << RegistryKey::Read::Failed << QVariant() << QStringLiteral("line 5 is neither a value");
    QTest::newRow("random bytes") << QByteArray("\x9c\x01\xfe[=\x7f\n\x05\xa0\xa0\n")
                                  << RegistryKey::Read::Failed << QVariant()
                                  << QStringLiteral("line 2 is neither a value");
}

// A read looks at the value asked for and at the view's lines only as far as to know that
// they are lines: another program's value that is no text does not matter, while a value
// that is no text, or a line that cannot be read, is a failed read that names the line.
void tst_Registry::readsOnlyWhatItIsAskedFor()
{
    QFETCH(QByteArray, text);
    QFETCH(RegistryKey::Read, expected);
    QFETCH(QVariant, value);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(RegistryKey::storeDirectory()));
    const QString view = RegistryKey::storeFile(RegistryView::View64);
    QVERIFY(writeFile(view, text));

    RegistryKey key(kKey, RegistryView::View64);
    QVariant read(QStringLiteral("untouched"));
    QCOMPARE(key.read(QStringLiteral("InstallLocation"), &read), expected);
    QCOMPARE(read, value);
    QCOMPARE(key.contains(QStringLiteral("InstallLocation")), expected == RegistryKey::Read::Found);
    if (expected == RegistryKey::Read::Failed) {
        // The reason stays readable after the shorthands too.
        QVERIFY2(key.errorString().startsWith(view + QStringLiteral(": ") + reason),
                 qPrintable(key.errorString()));
        QCOMPARE(key.value(QStringLiteral("InstallLocation")), QVariant());
        QVERIFY2(key.errorString().startsWith(view + QStringLiteral(": ") + reason),
                 qPrintable(key.errorString()));
    } else {
        QCOMPARE(key.errorString(), QString());
    }
    QCOMPARE(readFile(view), text);
}

void tst_Registry::ownValueReplacedWhateverItHeld_data()
{
    QTest::addColumn<QByteArray>("own"); // the lines of the value, as the view holds them
    QTest::newRow("bytes that are not UTF-8") << QByteArray("Software\\TarVix_Acc\\src_channel=\xff\xfe\n");
    QTest::newRow("a value of another type") << QByteArray("Software\\TarVix_Acc\\src_channel=@Invalid()\n");
    QTest::newRow("a list") << QByteArray("Software\\TarVix_Acc\\src_channel=a, b\n");
    QTest::newRow("over two lines") << QByteArray("Software\\TarVix_Acc\\src_channel=\"a\nb\"\n");
    QTest::newRow("a comment behind it") << QByteArray("Software\\TarVix_Acc\\src_channel=a ; note\n");
    QTest::newRow("twice") << QByteArray(
            "Software\\TarVix_Acc\\src_channel=a\nSoftware\\TarVix_Acc\\src_channel=b\n");
}

// The store's own value is the store's to replace, whatever it held: the change takes its
// lines' place (every one of them, when it stood more than once), and the lines around it stay.
void tst_Registry::ownValueReplacedWhateverItHeld()
{
    QFETCH(QByteArray, own);
    QVERIFY(QDir().mkpath(RegistryKey::storeDirectory()));
    const QString view = RegistryKey::storeFile(RegistryView::View64);
    const QByteArray before = "[HKEY_LOCAL_MACHINE]\nSoftware\\Other\\A=caf\xe9\n";
    const QByteArray after = "Software\\Other\\Z=1\n";
    QVERIFY(writeFile(view, before + own + after));

    RegistryKey key(kKey, RegistryView::View64);
    QVERIFY2(key.setValue(QStringLiteral("src_channel"), QStringLiteral("channelalpha")),
             qPrintable(key.errorString()));
    QCOMPARE(readFile(view), before + "Software\\TarVix_Acc\\src_channel=channelalpha\n" + after);
    QCOMPARE(key.value(QStringLiteral("src_channel")), QVariant(QStringLiteral("channelalpha")));
}

void tst_Registry::sameTextAsQSettings_data()
{
    QTest::addColumn<QString>("key"); // below HKEY_LOCAL_MACHINE, with "\"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // as the store keeps it, and QSettings too
    const QString key = QStringLiteral("Software\\TarVix_Acc");
    const QString name = QStringLiteral("Value");
    QTest::newRow("plain") << key << name << QStringLiteral("/opt/TarVix_Acc");
    QTest::newRow("empty") << key << name << QString();
    QTest::newRow("a dword") << key << name << QStringLiteral("dword:0000ffff");
    QTest::newRow("non-ASCII") << key << name << QStringLiteral("朔岚加速器 Ünïcödé");
    QTest::newRow("semicolon, comma, equals")
            << key << name << QStringLiteral("\"/opt/x/Uninstall.exe\" ; a=b, c");
    QTest::newRow("blanks at either end") << key << name << QStringLiteral("  two  ");
    QTest::newRow("tab at the end") << key << name << QStringLiteral("a\t");
    QTest::newRow("backslashes and quotes") << key << name << QStringLiteral("C:\\Program Files\\\"x\"\\");
    QTest::newRow("line ends") << key << name << QStringLiteral("a\nb\r\nc\r");
    QTest::newRow("control characters before hex digits") << key << name
                                                          << QStringLiteral("\x01"
                                                                            "a\x1f"
                                                                            "F")
                    + QChar(0) + QStringLiteral("9\x7f");
    QTest::newRow("begins with @") << key << name << QStringLiteral("@Variant(x)");
    QTest::newRow("begins with @@") << key << name << QStringLiteral("@@x");
    QTest::newRow("a bracket first") << key << name << QStringLiteral("[x]");
    QTest::newRow("percent signs") << key << name << QStringLiteral("100%25 %U0041");
    QTest::newRow("a name with blanks and braces")
            << QStringLiteral("Software\\Microsoft\\Uninstall\\{7D1E}_is1") << QStringLiteral("Display Name")
            << QStringLiteral("x");
    QTest::newRow("a non-ASCII name")
            << QStringLiteral("Software\\朔岚") << QStringLiteral("名字") << QStringLiteral("x");
    QTest::newRow("a name with = and ;") << key << QStringLiteral("a=b;c") << QStringLiteral("x");
}

// The store's text is QSettings' own: a value the store writes into a new view gives the very
// bytes that QSettings writes for it, QSettings reads it back as written, and the store reads
// back what QSettings wrote.
void tst_Registry::sameTextAsQSettings()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QString, text);
    const QString fullKey = QStringLiteral("HKEY_LOCAL_MACHINE/")
            + QString(key).replace(QLatin1Char('\\'), QLatin1Char('/')) + QLatin1Char('/') + name;
    const QString keyPath = QStringLiteral("HKEY_LOCAL_MACHINE\\") + key;
    const QVariant value = text.startsWith(QLatin1String("dword:"))
            ? QVariant(text.mid(6).toUInt(nullptr, 16))
            : QVariant(text);

    // The store writes, QSettings reads.
    RegistryKey store(keyPath, RegistryView::View64);
    QVERIFY2(store.setValue(name, value), qPrintable(store.errorString()));
    const QString view = RegistryKey::storeFile(RegistryView::View64);
    {
        QSettings settings(view, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        QCOMPARE(settings.status(), QSettings::NoError);
        QCOMPARE(settings.allKeys(), QStringList(fullKey));
        QCOMPARE(settings.value(fullKey), QVariant(text));
    }
    // QSettings writes the same bytes.
    const QString reference = dir.filePath(QStringLiteral("reference.ini"));
    {
        QSettings settings(reference, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue(fullKey, text);
    }
    QCOMPARE(readFile(view), readFile(reference));

    // QSettings writes, the store reads: a view of QSettings' with this value beside another.
    QVERIFY(QFile::remove(view));
    {
        QSettings settings(view, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue(QStringLiteral("HKEY_LOCAL_MACHINE/Software/Other/Before"), QStringLiteral("a, b"));
        settings.setValue(fullKey, text);
        settings.setValue(QStringLiteral("HKEY_CURRENT_USER/Software/Other/After"), QStringLiteral("c"));
    }
    QCOMPARE(RegistryKey(keyPath, RegistryView::View64).value(name), value);
}

// What QSettings reads from a view's text: every key with its value. Each read goes through a
// file name of its own, since QSettings keeps what it has read of a file by its name.
QMap<QString, QVariant> qsettingsValues(const QByteArray &text, const QString &folder)
{
    static int serial = 0;
    const QString path = QStringLiteral("%1/qsettings-%2.ini").arg(folder).arg(serial++);
    QMap<QString, QVariant> values;
    if (!writeFile(path, text))
        return values;
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    QFile::remove(path);
    return values;
}

// Views of many shapes (sections, comments, quotes over lines, escapes, line ends of every
// kind, bytes that are not UTF-8), made at random from a fixed seed: where the store takes a
// view for readable, a change keeps every other value as QSettings reads it, QSettings reads
// the changed value as written, and a removal of the key takes only its own values; where it
// does not, the change is refused and the view stays as it was.
void tst_Registry::randomViewsKeepEveryOtherValue()
{
    const QByteArrayList pieces = {"[HKEY_LOCAL_MACHINE]",
                                   "[HKEY_CURRENT_USER]",
                                   "[HKEY_LOCAL_MACHINE\\Software]",
                                   "[General]",
                                   "Software\\TarVix_Acc\\src_channel=",
                                   "Software\\Other\\a=",
                                   "TarVix_Acc\\src_channel=",
                                   "b=",
                                   "x y = ",
                                   "; comment",
                                   "\"",
                                   "\\",
                                   "\\\n",
                                   "\\x41",
                                   ",",
                                   " ",
                                   "\t",
                                   "=",
                                   ";",
                                   "\n",
                                   "\r\n",
                                   "\r",
                                   "\n\n",
                                   "caf\xe9",
                                   "\xe6\x9c\x94",
                                   "@Variant(\\0)",
                                   "@@x",
                                   "text",
                                   "1"};
    QVERIFY(QDir().mkpath(RegistryKey::storeDirectory()));
    const QString view = RegistryKey::storeFile(RegistryView::View64);
    const QString fullKey = QStringLiteral("HKEY_LOCAL_MACHINE/Software/TarVix_Acc/src_channel");
    QRandomGenerator random(20261214);
    int readable = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray text;
        const int count = random.bounded(1, 14);
        for (int i = 0; i < count; ++i)
            text += pieces.at(random.bounded(pieces.size()));
        QVERIFY(writeFile(view, text));
        QVariant ignored;
        const bool canRead = RegistryKey(kKey, RegistryView::View64).read(QStringLiteral("other"), &ignored)
                != RegistryKey::Read::Failed;
        QMap<QString, QVariant> expected = qsettingsValues(text, dir.path());
        RegistryKey key(kKey, RegistryView::View64);
        const bool stored = key.setValue(QStringLiteral("src_channel"), QStringLiteral("channel, \"alpha\""));
        const QByteArray after = readFile(view);
        const QString context =
                QStringLiteral("round %1, view %2, now %3: %4")
                        .arg(round)
                        .arg(QString::fromLatin1(text.toPercentEncoding()),
                             QString::fromLatin1(after.toPercentEncoding()), key.errorString());
        if (!canRead) {
            QVERIFY2(!stored, qPrintable(context));
            QVERIFY2(after == text, qPrintable(context));
            continue;
        }
        ++readable;
        QVERIFY2(stored, qPrintable(context));
        expected.insert(fullKey, QStringLiteral("channel, \"alpha\""));
        const QMap<QString, QVariant> found = qsettingsValues(after, dir.path());
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(found.value(it.key()) == it.value(),
                     qPrintable(it.key() + QStringLiteral(" in ") + context));
        QVERIFY2(found.size() == expected.size(), qPrintable(context));

        // Cleared, the key takes its values and subkeys with it, and nothing else.
        key.clear();
        QVERIFY2(key.errorString().isEmpty(), qPrintable(context));
        for (auto it = expected.begin(); it != expected.end();) {
            if (it.key().startsWith(QLatin1String("HKEY_LOCAL_MACHINE/Software/TarVix_Acc/")))
                it = expected.erase(it);
            else
                ++it;
        }
        QVERIFY2(qsettingsValues(readFile(view), dir.path()) == expected, qPrintable(context));
    }
    // The shapes above are no use unless many of them are readable.
    QVERIFY2(readable > 100, qPrintable(QString::number(readable)));
}

TARVIX_TEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
