// The hardware id: the "mac" of the user's hardware-id file, else a network interface's
// hardware address; found once, then kept.
#include "installerinfo.h"
#include "installerreport.h"
#include "messagerecorder.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

// Where the file must be with the default desktop folder ~/Desktop: beside it, in the
// home folder (HOME is private to the test run).
QString expectedFilePath()
{
    return QDir::homePath() + QStringLiteral("/.tarvix/hardward.json");
}

// Creates missing parent folders and truncates, so writing an existing path replaces its content;
// a failed check returns from this helper only, and the calling case goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

} // namespace

// Qt calls initTestCase once before all cases, init before each case and cleanupTestCase after the
// last.
class HardwareIdTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void fromFileOrInterfaces_data();
    void fromFileOrInterfaces();
    void foundIdIsKept();
    void fileFollowsTheDesktopFolder();
    void macAddressIsTheLastInterfaceInUpperCase();
    void chooseHardwareAddress_data();
    void chooseHardwareAddress();
    void notARegularFile_data();
    void notARegularFile();

private:
    // The interface address read once at start; it is the id expected wherever the file gives
    // none.
    QString fallback_;
    // Holds the messages the code under test reports, such as "open fail:" followed by the file
    // path.
    std::unique_ptr<tarvixtest::MessageRecorder> recorder_;
};

void HardwareIdTest::initTestCase()
{
    recorder_ = std::make_unique<tarvixtest::MessageRecorder>();
    InstallerInfo context(nullptr);
    // An empty fallback could not be told apart from no id at all, so without an interface address
    // every case is skipped.
    fallback_ = context.getMacAddress();
    if (fallback_.isEmpty())
        QSKIP("this machine has no network interface with a hardware address");
}

void HardwareIdTest::cleanupTestCase()
{
    recorder_.reset();
}

void HardwareIdTest::init()
{
    // Each case sees only its own messages and starts with no id file; removing a file that is not
    // there just returns false.
    recorder_->clear();
    QFile::remove(expectedFilePath());
}

void HardwareIdTest::fromFileOrInterfaces_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected"); // empty: the interface fallback

    // Only a non-empty string member "mac" gives the id, used exactly as stored; every other shape
    // below, a member named "MAC" included, falls back to the interface address.
    QTest::newRow("lower-case mac sent unchanged")
        << true << QByteArray("{\"mac\": \"0a:1b:2c:3d:4e:5f\"}") << "0a:1b:2c:3d:4e:5f";
    QTest::newRow("any text, other members ignored")
        << true << QByteArray("{\"id\": 3, \"mac\": \"machine-7 \\u6717\", \"x\": []}")
        << QStringLiteral("machine-7 朗");
    QTest::newRow("mac is a number") << true << QByteArray("{\"mac\": 123456}") << QString();
    QTest::newRow("mac is empty") << true << QByteArray("{\"mac\": \"\"}") << QString();
    QTest::newRow("no mac") << true << QByteArray("{\"MAC\": \"0a:1b\"}") << QString();
    QTest::newRow("broken JSON") << true << QByteArray("{\"mac\": \"0a:1b\"") << QString();
    QTest::newRow("JSON array") << true << QByteArray("[{\"mac\": \"0a:1b\"}]") << QString();
    QTest::newRow("empty file") << true << QByteArray() << QString();
    // The only row without a file, and so the only one that should record an open failure.
    QTest::newRow("missing file") << false << QByteArray() << QString();
}

void HardwareIdTest::fromFileOrInterfaces()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    if (fileExists)
        writeFile(expectedFilePath(), content);
    InstallerInfo context(nullptr);

    // An empty expected value means the interface fallback.
    QCOMPARE(context.getHardwareId(), expected.isEmpty() ? fallback_ : expected);

    const QString openFail = QStringLiteral("open fail:") + expectedFilePath();
    // A file that opens but yields no id is not reported: with the file present the recorder must
    // stay empty, its texts joined with "|" for the failure message.
    QCOMPARE(recorder_->texts().contains(openFail), !fileExists);
    if (fileExists)
        QVERIFY2(recorder_->isEmpty(), qPrintable(recorder_->texts().join(QLatin1Char('|'))));
}

void HardwareIdTest::foundIdIsKept()
{
    writeFile(expectedFilePath(), "{\"mac\": \"first\"}");
    InstallerInfo context(nullptr);
    QCOMPARE(context.getHardwareId(), QStringLiteral("first"));

    // Neither a changed nor a vanished file is read again.
    writeFile(expectedFilePath(), "{\"mac\": \"second\"}");
    QCOMPARE(context.getHardwareId(), QStringLiteral("first"));
    QVERIFY(QFile::remove(expectedFilePath()));
    QCOMPARE(context.getHardwareId(), QStringLiteral("first"));
    QVERIFY(recorder_->isEmpty());

    // A context that has not found its id yet does look, and finds the file gone.
    InstallerInfo fresh(nullptr);
    QCOMPARE(fresh.getHardwareId(), fallback_);
    // One message, the open failure for the file removed above.
    QCOMPARE(recorder_->texts().size(), 1);

    // The interface fallback is kept the same way.
    writeFile(expectedFilePath(), "{\"mac\": \"third\"}");
    QCOMPARE(fresh.getHardwareId(), fallback_);
}

void HardwareIdTest::fileFollowsTheDesktopFolder()
{
    // A desktop folder moved by the user's folder settings (it need not exist).
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The run supplies its own config folder; the user-dirs.dirs written there moves the desktop
    // to $HOME/Moved/Desk, so the id file is sought under $HOME/Moved instead of $HOME, and
    // "moved" must win over "home".
    QVERIFY(!config.isEmpty());
    writeFile(config + QStringLiteral("/user-dirs.dirs"),
              "XDG_DESKTOP_DIR=\"$HOME/Moved/Desk\"\n");
    const QString moved = QDir::homePath() + QStringLiteral("/Moved/.tarvix/hardward.json");
    writeFile(moved, "{\"mac\": \"moved\"}");
    writeFile(expectedFilePath(), "{\"mac\": \"home\"}");

    InstallerInfo context(nullptr);
    const QString id = context.getHardwareId();
    // Removed before any comparison, since a failed QCOMPARE returns at once and would leave the
    // moved desktop for later cases.
    QVERIFY(QFile::remove(config + QStringLiteral("/user-dirs.dirs")));
    QCOMPARE(id, QStringLiteral("moved"));
    // With the settings gone the path is back beside the default desktop: it must follow the
    // settings as they are when asked.
    QCOMPARE(tarvixreport::hardwareIdFilePath(), expectedFilePath());
}

void HardwareIdTest::macAddressIsTheLastInterfaceInUpperCase()
{
    QVector<tarvixreport::InterfaceAddress> seen;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // Records each interface's loopback flag and hardware address in Qt's listing order, so the
    // chooser can be checked against what the context picked.
    for (const QNetworkInterface &networkInterface : interfaces)
        seen.append({bool(networkInterface.flags() & QNetworkInterface::IsLoopBack),
                     networkInterface.hardwareAddress()});
    InstallerInfo context(nullptr);
    QCOMPARE(context.getMacAddress(), tarvixreport::chooseHardwareAddress(seen));
    QVERIFY(context.getMacAddress() != QStringLiteral("00:00:00:00:00:00"));
}

// Lets QTest hold this vector type in a data column and QFETCH read it back.
Q_DECLARE_METATYPE(QVector<tarvixreport::InterfaceAddress>)

void HardwareIdTest::chooseHardwareAddress_data()
{
    using Interfaces = QVector<tarvixreport::InterfaceAddress>;
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QString>("expected");
    const QString zeros = QStringLiteral("00:00:00:00:00:00");
    // The rows pin down the rule: loopback interfaces and empty or all-zero addresses are skipped,
    // the last interface left wins, and its address is upper-cased.
    QTest::newRow("loopback only") << Interfaces{{true, zeros}} << QString();
    QTest::newRow("loopback with an address is still loopback")
        << Interfaces{{false, QStringLiteral("0a:1b:2c:3d:4e:5f")}, {true, QStringLiteral("02:00:00:00:00:01")}}
        << QStringLiteral("0A:1B:2C:3D:4E:5F");
    QTest::newRow("all zeros skipped") << Interfaces{{false, QStringLiteral("0a:1b:2c:3d:4e:5f")}, {false, zeros}}
                                       << QStringLiteral("0A:1B:2C:3D:4E:5F");
    QTest::newRow("physical then virtual: the virtual one")
        << Interfaces{{true, zeros}, {false, QStringLiteral("0a:1b:2c:3d:4e:5f")},
                      {false, QStringLiteral("02:42:ac:11:00:02")}}
        << QStringLiteral("02:42:AC:11:00:02");
    QTest::newRow("no address") << Interfaces{{false, QString()}} << QString();
    QTest::newRow("nothing") << Interfaces{} << QString();
}

void HardwareIdTest::chooseHardwareAddress()
{
    QFETCH(QVector<tarvixreport::InterfaceAddress>, interfaces);
    QFETCH(QString, expected);
    QCOMPARE(tarvixreport::chooseHardwareAddress(interfaces), expected);
}

// A pipe or folder at the file's path is not a file that can be opened: it neither holds
// the report up nor gives an id, and the interfaces are asked.
void HardwareIdTest::notARegularFile_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::newRow("pipe") << true;
    QTest::newRow("folder") << false;
}

void HardwareIdTest::notARegularFile()
{
    QFETCH(bool, pipe);
    const QString path = expectedFilePath();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    // A FIFO with owner-only access, or a folder, takes the file's place; opening a FIFO for
    // reading can wait for a writer, which the context must not do.
    if (pipe)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(path));

    InstallerInfo context(nullptr);
    const QString id = context.getHardwareId();
    // Removed before the comparisons, since a failing one returns at once and init's QFile::remove
    // would not take away a folder.
    if (pipe)
        QVERIFY(QFile::remove(path));
    else
        QVERIFY(QDir().rmdir(path));
    QCOMPARE(id, fallback_);
    // Exactly one message: the open failure naming this path.
    QCOMPARE(recorder_->texts(), QStringList(QStringLiteral("open fail:") + path));
}

TARVIX_TEST_GUILESS_MAIN(HardwareIdTest)
#include "tst_hardwareid.moc"
