/*
 * Exercises InstallerInfo against a registry kept as one INI file per view: before each case the
 * registry folder named by an environment variable is emptied, values are then written through
 * platform::RegistryKey, and a context built afterwards is checked. The cases cover the fixed
 * identity strings, the install path taken from InstallLocation of the 64-bit view, the reasons
 * recorded when that value cannot be read, path cleaning, reading the channel code from its global
 * buffer, the shared instance's lifetime in a helper program, and the WOW64 decision taken from a
 * probe struct.
 */
#include "installerinfo.h"
#include "registry.h"
#include "wow64.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The uninstall key of this application; its id is the one identity expects from getAppGuid.
const QString kUninstallKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57_is1");

// Every group path the store's file for one view holds, as a person reading it would see.
QStringList storedKeys(platform::RegistryView view)
{
    // QSettings lists keys with "/" where the registry path has backslashes, and each key ends in
    // its value name.
    QSettings ini(platform::RegistryKey::storeFile(view), QSettings::IniFormat);
    return ini.allKeys();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_InstallerInfo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void identity();
    void previousInstallLocation_data();
    void previousInstallLocation();
    void readLeavesNoKeyBehind();
    void unreadablePreviousLocation_data();
    void unreadablePreviousLocation();
    void cleanFolder_data();
    void cleanFolder();
    void channelBuffers_data();
    void channelBuffers();
    void holderStates();
    void wow64Decision_data();
    void wow64Decision();

private:
    // Made once for the whole run; init erases its contents before every case while the folder's
    // path stays the same.
    QTemporaryDir registryDir;
};

void tst_InstallerInfo::init()
{
    // Each case starts from an empty store of its own.
    QVERIFY(registryDir.isValid());
    // Erasing and recreating the folder gives each case an empty store; the variable set next
    // makes the code under test look in this folder.
    QDir(registryDir.path()).removeRecursively();
    QDir().mkpath(registryDir.path());
    qputenv("TARVIX_REGISTRY_DIR", registryDir.path().toLocal8Bit());
    InstallerInfo::instance();
}

void tst_InstallerInfo::identity()
{
    InstallerInfo info(nullptr);
    QCOMPARE(info.getAppGuid(), QStringLiteral("7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57"));
    QCOMPARE(info.getFolderName(), QStringLiteral("TarVix_Acc"));
    QCOMPARE(info.getProductName(), QStringLiteral("朔岚加速器"));
    QCOMPARE(info.getMainExeName(), QStringLiteral("tarvix.exe"));
    QCOMPARE(info.getSdkExeName(), QStringLiteral("corvaneSdk.exe"));
    QCOMPARE(info.getLauncherExeName(), QStringLiteral("tarvix_launcher.exe"));
    QCOMPARE(info.getChannelCode(), QStringLiteral("channelalpha"));
    // No previous installation: the program-files folder of this platform.
    QCOMPARE(info.getInstallPath(), QStringLiteral("/opt/TarVix_Acc"));
    // setInstallPath keeps the text exactly, spaces and backslashes included; cleaning is left to
    // getInstallFolder, as cleanFolder shows.
    info.setInstallPath(QStringLiteral(" relative\\dir "));
    QCOMPARE(info.getInstallPath(), QStringLiteral(" relative\\dir "));
}

void tst_InstallerInfo::previousInstallLocation_data()
{
    // QVariant columns so that an invalid QVariant means the view gets no value at all.
    QTest::addColumn<QVariant>("stored64");
    QTest::addColumn<QVariant>("stored32");
    QTest::addColumn<QString>("expected");

    QTest::newRow("trailing backslash kept")
        << QVariant(QStringLiteral("D:\\Games\\TarVix_Acc\\")) << QVariant()
        << QStringLiteral("D:\\Games\\TarVix_Acc\\");
    // A stored empty text counts as a value: the path becomes empty instead of falling back to the
    // default.
    QTest::newRow("empty text") << QVariant(QString()) << QVariant() << QString();
    QTest::newRow("missing folder passes through")
        << QVariant(QStringLiteral("/nowhere/至此")) << QVariant() << QStringLiteral("/nowhere/至此");
    // A string stays a string even when its text resembles a typed registry value.
    QTest::newRow("text that looks like a dword")
        << QVariant(QStringLiteral("dword:00000001")) << QVariant() << QStringLiteral("dword:00000001");
    // Only the 64-bit view is read: a location in the 32-bit view leaves the default.
    QTest::newRow("32-bit view is not seen")
        << QVariant() << QVariant(QStringLiteral("/from/32bit")) << QStringLiteral("/opt/TarVix_Acc");
}

void tst_InstallerInfo::previousInstallLocation()
{
    QFETCH(QVariant, stored64);
    QFETCH(QVariant, stored32);
    QFETCH(QString, expected);

    if (stored64.isValid())
        platform::RegistryKey(kUninstallKey, platform::RegistryView::View64)
            .setValue(QStringLiteral("InstallLocation"), stored64);
    if (stored32.isValid())
        platform::RegistryKey(kUninstallKey, platform::RegistryView::View32)
            .setValue(QStringLiteral("InstallLocation"), stored32);

    InstallerInfo info(nullptr);
    QCOMPARE(info.getInstallPath(), expected);
    QCOMPARE(info.getInstallPath().isEmpty(), expected.isEmpty());
}

void tst_InstallerInfo::readLeavesNoKeyBehind()
{
    // A read where there was no key leaves none, not even a store.
    { InstallerInfo first(nullptr); }
    // Building and destroying a context over an empty store creates nothing in the store folder,
    // hidden entries included.
    QCOMPARE(QDir(platform::RegistryKey::storeDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());

    // An uninstall key without "InstallLocation" may be the one a running installer is
    // writing value by value: the read leaves every value of it, and of other keys, in place.
    platform::RegistryKey(kUninstallKey, platform::RegistryView::View64)
        .setValue(QStringLiteral("DisplayName"), QStringLiteral("朔岚加速器"));
    platform::RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Other"),
                          platform::RegistryView::View64)
        .setValue(QStringLiteral("Kept"), 7u);
    // The bytes of the 64-bit store before the reads; after two more contexts the file must be
    // byte-for-byte the same.
    const QByteArray before = readFile(platform::RegistryKey::storeFile(platform::RegistryView::View64));

    { InstallerInfo second(nullptr); }
    { InstallerInfo third(nullptr); }

    QCOMPARE(storedKeys(platform::RegistryView::View64),
             (QStringList{QStringLiteral("HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/"
                                         "7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57_is1/DisplayName"),
                          QStringLiteral("HKEY_LOCAL_MACHINE/Software/Other/Kept")}));
    QCOMPARE(readFile(platform::RegistryKey::storeFile(platform::RegistryView::View64)), before);
    QVERIFY(storedKeys(platform::RegistryView::View32).isEmpty());
    QCOMPARE(platform::RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Other"),
                                   platform::RegistryView::View64)
                 .value(QStringLiteral("Kept")),
             QVariant(7u));
}

void tst_InstallerInfo::unreadablePreviousLocation_data()
{
    // Names a setup that unreadablePreviousLocation builds; path is the expected install path and
    // failed whether a reason is recorded.
    QTest::addColumn<QString>("store"); // what stands at the 64-bit view's name
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("failed");
    QTest::newRow("nothing") << "nothing"
                             << "/opt/TarVix_Acc" << false;
    QTest::newRow("key without the value") << "other value"
                                           << "/opt/TarVix_Acc" << false;
    QTest::newRow("value") << "value"
                           << "/srv/TarVix_Acc" << false;
    // A second hard link to the view's file counts as unreadable: the read reports it and uses the
    // default.
    QTest::newRow("view with a second name") << "hard link"
                                             << "/opt/TarVix_Acc" << true;
    QTest::newRow("pipe") << "pipe"
                          << "/opt/TarVix_Acc" << true;
    // Values that name no folder as they stand: the name cut at the NUL, or one with a
    // replacement character in the place of what the file system cannot spell.
    QTest::newRow("a NUL in the value") << "NUL"
                                        << "/opt/TarVix_Acc" << true;
    QTest::newRow("a lone surrogate in the value") << "lone surrogate"
                                                   << "/opt/TarVix_Acc" << true;
}

// The default folder stands in for a value that is not there and for one that could not be
// read; only the second is recorded, with the reason, until a path is set.
void tst_InstallerInfo::unreadablePreviousLocation()
{
    QFETCH(QString, store);
    QFETCH(QString, path);
    QFETCH(bool, failed);
    platform::RegistryKey uninstall(kUninstallKey, platform::RegistryView::View64);
    const QString view = platform::RegistryKey::storeFile(platform::RegistryView::View64);
    const QByteArray viewName = QFile::encodeName(view);
    // Every setup but nothing, other value and NUL stores the readable /srv location; NUL stores
    // it with a NUL character and more text after it.
    if (store == QLatin1String("other value"))
        QVERIFY(uninstall.setValue(QStringLiteral("DisplayName"), QStringLiteral("朔岚加速器")));
    else if (store == QLatin1String("NUL"))
        QVERIFY(uninstall.setValue(QStringLiteral("InstallLocation"),
                                   QStringLiteral("/srv/TarVix_Acc") + QChar(0) + QStringLiteral("/x")));
    else if (store != QLatin1String("nothing"))
        QVERIFY(uninstall.setValue(QStringLiteral("InstallLocation"), QStringLiteral("/srv/TarVix_Acc")));
    if (store == QLatin1String("lone surrogate")) {
        QFile file(view);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Rewrites the stored text so the value ends in \xd800, which QSettings' INI reading turns
        // into a single unpaired UTF-16 surrogate.
        const QByteArray text = file.readAll().replace("/srv/TarVix_Acc", "/srv/TarVix_Acc\\xd800");
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), qint64(text.size()));
    }
    if (store == QLatin1String("hard link")) {
        // Gives the view's file a second name in the registry folder, raising its link count to
        // two.
        QCOMPARE(::link(viewName.constData(),
                        QFile::encodeName(registryDir.filePath(QStringLiteral("second"))).constData()),
                 0);
    } else if (store == QLatin1String("pipe")) {
        // The file is replaced by a FIFO of the same name; opening it for reading can wait for a
        // writer, and the context must report a reason instead.
        QVERIFY(QFile::remove(view));
        QCOMPARE(::mkfifo(viewName.constData(), 0600), 0);
    }

    InstallerInfo info(nullptr);
    const QString why = info.getPreviousLocationFailure();
    QCOMPARE(!why.isEmpty(), failed);
    if (failed)
        QVERIFY2(why.startsWith(view + QStringLiteral(": ")), qPrintable(why));
    QCOMPARE(info.getInstallPath(), path);
    info.setInstallPath(QStringLiteral("/srv/chosen"));
    QCOMPARE(info.getPreviousLocationFailure(), QString());
}

void tst_InstallerInfo::cleanFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder"); // "@" stands for the current folder

    QTest::newRow("empty stays empty") << QString() << QString();
    QTest::newRow("dotted level") << QStringLiteral("/srv/nope/../TarVix_Acc") << QStringLiteral("/srv/TarVix_Acc");
    QTest::newRow("dot and trailing slash") << QStringLiteral("/srv/./x/") << QStringLiteral("/srv/x");
    QTest::newRow("relative") << QStringLiteral("a/../b") << QStringLiteral("@/b");
    // Above the root is the root, as on Windows.
    QTest::newRow("/..") << QStringLiteral("/..") << QStringLiteral("/");
    QTest::newRow("/../x") << QStringLiteral("/../x") << QStringLiteral("/x");
    QTest::newRow("/tmp/../..") << QStringLiteral("/tmp/../..") << QStringLiteral("/");
    QTest::newRow("//..") << QStringLiteral("//..") << QStringLiteral("/");
    QTest::newRow("/a/../../b") << QStringLiteral("/a/../../b") << QStringLiteral("/b");
    QTest::newRow("/../../x/./y/") << QStringLiteral("/../../x/./y/") << QStringLiteral("/x/y");
    // A relative path is first joined to the current folder; the surplus .. levels then stop at
    // the root.
    QTest::newRow("relative above the root") << QStringLiteral("../../../../../../../../../../../../x")
                                             << QStringLiteral("/x");
    // Names that only begin with dots are names.
    QTest::newRow("/..x") << QStringLiteral("/..x") << QStringLiteral("/..x");
    QTest::newRow("/.../x") << QStringLiteral("/.../x") << QStringLiteral("/.../x");
}

void tst_InstallerInfo::cleanFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    folder.replace(QLatin1Char('@'), QDir::currentPath());
    QCOMPARE(cleanInstallFolder(path), folder);
    // QCOMPARE treats a null and an empty QString as equal, so nullness is checked apart: an empty
    // input must give a null folder.
    QCOMPARE(cleanInstallFolder(path).isNull(), folder.isNull());

    // The context keeps the path as given and works on the cleaned folder.
    InstallerInfo *context = InstallerInfo::instance();
    context->setInstallPath(path);
    QCOMPARE(context->getInstallPath(), path);
    QCOMPARE(context->getInstallFolder(), folder);
}

void tst_InstallerInfo::channelBuffers_data()
{
    QTest::addColumn<QByteArray>("channel");

    QTest::newRow("built-in") << QByteArray("channelalpha");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("longest") << QByteArray(23, 'c');
    QTest::newRow("utf-8") << QByteArray("渠道");
}

void tst_InstallerInfo::channelBuffers()
{
    QFETCH(QByteArray, channel);

    // channelCode is a global buffer; its bytes are saved here and restored right after the
    // context is built.
    char savedChannel[sizeof channelCode];
    std::memcpy(savedChannel, channelCode, sizeof channelCode);
    std::memset(channelCode, 0, sizeof channelCode);
    // The buffer was zeroed, so the copied bytes are always followed by a terminator; for
    // "channelalpha" (12 bytes) the terminator sits at index 12 and the marker below at 13.
    std::memcpy(channelCode, channel.constData(), size_t(channel.size()));
    // Bytes after the terminator are not part of the code.
    if (channel.size() + 2 <= int(sizeof channelCode))
        channelCode[channel.size() + 1] = 'x';

    InstallerInfo info(nullptr);
    // Restored before the comparison so a failure cannot leave the test value behind; the context
    // must already hold the code it read while being constructed.
    std::memcpy(channelCode, savedChannel, sizeof channelCode);

    QCOMPARE(info.getChannelCode(), QString::fromUtf8(channel));
}

void tst_InstallerInfo::holderStates()
{
    QProcess helper;
    // Runs a separate helper program whose path comes from the build, waiting up to 30 seconds; it
    // must exit normally with code 0.
    helper.start(QStringLiteral(TARVIX_PROGRAM_HOLDER_STATES), QStringList());
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    // The output is compared line by line in order; SkipEmptyParts drops the empty piece after the
    // last newline.
    const QStringList lines = QString::fromUtf8(helper.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QStringList expected = {
        QStringLiteral("uninitialised product= null=1 path= null=1"),
        QStringLiteral("initialised product=朔岚加速器 null=0 path=/changed null=0"),
        QStringLiteral("same=1"),
        QStringLiteral("destroyed product= null=1 path= null=1"),
        QStringLiteral("distinct=1"),
    };
    QCOMPARE(lines, expected);
}

void tst_InstallerInfo::wow64Decision_data()
{
    QTest::addColumn<bool>("has2");
    QTest::addColumn<bool>("succeeded2");
    QTest::addColumn<int>("machine");
    QTest::addColumn<bool>("has1");
    QTest::addColumn<bool>("flag1");
    QTest::addColumn<bool>("wow64");

    // The rows pin down the rule: if IsWow64Process2 exists, the answer is whether it succeeded
    // with a non-zero process machine, and the old flag is ignored; otherwise it is
    // IsWow64Process's flag when that call exists, else false.
    QTest::newRow("new call: x86 on x64") << true << true << 0x14c << true << false << true;
    QTest::newRow("new call: native process") << true << true << 0 << true << true << false;
    QTest::newRow("new call failed, old flag ignored") << true << false << 0x14c << true << true << false;
    QTest::newRow("old call only: true") << false << false << 0 << true << true << true;
    QTest::newRow("old call only: false") << false << false << 0 << true << false << false;
    QTest::newRow("neither") << false << false << 0 << false << true << false;
}

void tst_InstallerInfo::wow64Decision()
{
    QFETCH(bool, has2);
    QFETCH(bool, succeeded2);
    QFETCH(int, machine);
    QFETCH(bool, has1);
    QFETCH(bool, flag1);
    QFETCH(bool, wow64);

    // Every field is set by hand, so any mix of call availability and result is tried without
    // asking the system.
    platform::Wow64Probe probe;
    probe.hasIsWow64Process2 = has2;
    probe.isWow64Process2Succeeded = succeeded2;
    probe.processMachine = ushort(machine);
    probe.hasIsWow64Process = has1;
    probe.isWow64ProcessFlag = flag1;
    QCOMPARE(platform::isWow64(probe), wow64);
}

TARVIX_TEST_GUILESS_MAIN(tst_InstallerInfo)
#include "tst_installerinfo.moc"
