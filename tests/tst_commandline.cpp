#include "commandline.h"
#include "installerrun.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <vector>

namespace {

// The "Info:" parts of the log lines, in order.
QStringList logInfos(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList infos;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int at = line.indexOf(" Info:");
        if (at >= 0)
            infos << QString::fromUtf8(line.mid(at + 6));
    }
    return infos;
}

} // namespace

class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void debugReportSwitch_data();
    void debugReportSwitch();
    void platformChoice_data();
    void platformChoice();
    void userPlatformFallback_data();
    void userPlatformFallback();
    void silentStartPlatform_data();
    void silentStartPlatform();
    void logOfTheSecondPass();
    void noLogWithoutDebugSwitch_data();
    void noLogWithoutDebugSwitch();
    void logAppendsToEarlierRuns();
};

void tst_CommandLine::classify_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("folder");

    const int none = int(CommandLineSwitch::None);
    QTest::newRow("silent") << QByteArray("/VERYSILENT") << int(CommandLineSwitch::VerySilent) << QString();
    QTest::newRow("start") << QByteArray("/START") << int(CommandLineSwitch::Start) << QString();
    QTest::newRow("debug") << QByteArray("/DEBUG") << int(CommandLineSwitch::Debug) << QString();
    QTest::newRow("dir") << QByteArray("/DIR=/opt/x y") << int(CommandLineSwitch::Dir) << QStringLiteral("/opt/x y");
    QTest::newRow("dir alone") << QByteArray("/DIR=") << int(CommandLineSwitch::Dir) << QString();
    QTest::newRow("dir keeps inner prefix") << QByteArray("/DIR=/DIR=a") << int(CommandLineSwitch::Dir) << QStringLiteral("/DIR=a");
    QTest::newRow("dir non-ASCII") << QByteArray("/DIR=/home/用户/游戏") << int(CommandLineSwitch::Dir)
                                   << QStringLiteral("/home/用户/游戏");
    QTest::newRow("lower-case silent") << QByteArray("/verysilent") << none << QString();
    QTest::newRow("lower-case dir") << QByteArray("/dir=/opt") << none << QString();
    QTest::newRow("suffix") << QByteArray("/VERYSILENTX") << none << QString();
    QTest::newRow("debug suffix") << QByteArray("/DEBUG ") << none << QString();
    QTest::newRow("prefix") << QByteArray(" /START") << none << QString();
    QTest::newRow("dir without equals") << QByteArray("/DIR") << none << QString();
    QTest::newRow("report switch is not a second-pass switch") << QByteArray("-Debug") << none << QString();
    QTest::newRow("empty") << QByteArray("") << none << QString();
}

void tst_CommandLine::classify()
{
    QFETCH(QByteArray, argument);
    QFETCH(int, kind);
    QFETCH(QString, folder);

    const QString text = QString::fromLocal8Bit(argument);
    QCOMPARE(int(classifyArgument(argument.constData(), text)), kind);
    if (kind == int(CommandLineSwitch::Dir))
        QCOMPARE(installFolderOf(text), folder);
}

void tst_CommandLine::debugReportSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("on");

    QTest::newRow("none") << QStringList{"/opt/QTarvixInstaller"} << false;
    QTest::newRow("anywhere") << QStringList{"/opt/QTarvixInstaller", "/VERYSILENT", "-Debug"} << true;
    QTest::newRow("program path itself") << QStringList{"-Debug"} << true;
    QTest::newRow("other case") << QStringList{"/opt/QTarvixInstaller", "-debug", "-DEBUG"} << false;
    QTest::newRow("log switch") << QStringList{"/opt/QTarvixInstaller", "/DEBUG"} << false;
}

void tst_CommandLine::debugReportSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, on);
    QCOMPARE(hasDebugReportSwitch(arguments), on);
}

void tst_CommandLine::platformChoice_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<QByteArray>("x11");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("windowlessMeansNoDisplay");

    const QList<QByteArray> plain{"QTarvixInstaller"};
    QTest::newRow("X display") << plain << QByteArray() << QByteArray(":0") << QByteArray()
                               << QByteArray("xcb;offscreen") << true;
    QTest::newRow("Wayland only") << plain << QByteArray() << QByteArray() << QByteArray("wayland-0")
                                  << QByteArray("wayland;xcb;offscreen") << true;
    QTest::newRow("no display") << plain << QByteArray() << QByteArray() << QByteArray()
                                << QByteArray("offscreen") << true;
    QTest::newRow("user's platform") << plain << QByteArray("offscreen") << QByteArray(":0") << QByteArray()
                                     << QByteArray() << false;
    QTest::newRow("user's -platform") << QList<QByteArray>{"QTarvixInstaller", "/VERYSILENT", "-platform", "offscreen"}
                                      << QByteArray() << QByteArray() << QByteArray() << QByteArray() << false;
    QTest::newRow("program named -platform") << QList<QByteArray>{"-platform"} << QByteArray() << QByteArray()
                                             << QByteArray() << QByteArray("offscreen") << true;

    // The toolkit's own options, read as the toolkit reads them: "-display NAME" names the X
    // platform's display, and the value of an option that takes one is no switch.
    using Args = QList<QByteArray>;
    const QByteArray none;
    const QByteArray x11("xcb;offscreen");
    const QByteArray windowless("offscreen");
    // The named display may be gone: the windowless platform behind the X one keeps the
    // process alive to say so (or to hand over, or to install silently).
    QTest::newRow("-display, no DISPLAY") << Args{"QTarvixInstaller", "-display", ":199"} << none << none << none
                                          << x11 << true;
    QTest::newRow("--display, no DISPLAY") << Args{"QTarvixInstaller", "--display", ":199"} << none << none << none
                                           << x11 << true;
    QTest::newRow("-display over another DISPLAY") << Args{"QTarvixInstaller", "-display", ":199"} << none
                                                   << QByteArray(":0") << none << x11 << true;
    QTest::newRow("-display on a Wayland desktop") << Args{"QTarvixInstaller", "-display", ":199"} << none << none
                                                   << QByteArray("wayland-0") << x11 << true;
    QTest::newRow("-display, silent") << Args{"QTarvixInstaller", "/VERYSILENT", "-display", ":199"} << none << none
                                      << none << windowless << true;
    QTest::newRow("-display, silent, with DISPLAY") << Args{"QTarvixInstaller", "-display", ":199", "/VERYSILENT"}
                                                    << none << QByteArray(":0") << none << windowless << true;
    // Forms that the X platform leaves alone: DISPLAY decides as without them.
    QTest::newRow("trailing -display, no DISPLAY") << Args{"QTarvixInstaller", "/DIR=/opt/x", "-display"} << none
                                                   << none << none << windowless << true;
    QTest::newRow("trailing -display, DISPLAY") << Args{"QTarvixInstaller", "/DIR=/opt/x", "-display"} << none
                                                << QByteArray(":0") << none << x11 << true;
    QTest::newRow("trailing -display, silent") << Args{"QTarvixInstaller", "/VERYSILENT", "-display"} << none
                                               << QByteArray(":0") << none << windowless << true;
    QTest::newRow("-display=NAME") << Args{"QTarvixInstaller", "-display=:1"} << none << none << none << windowless
                                   << true;
    QTest::newRow("---display") << Args{"QTarvixInstaller", "---display", ":1"} << none << none << none << windowless
                                << true;
    QTest::newRow("trailing -platform") << Args{"QTarvixInstaller", "/DIR=/opt/x", "-platform"} << none << none
                                        << none << windowless << true;
    QTest::newRow("trailing -platform, DISPLAY") << Args{"QTarvixInstaller", "-platform"} << none << QByteArray(":0")
                                                 << none << x11 << true;
    QTest::newRow("-display, platform named too")
        << Args{"QTarvixInstaller", "-display", ":199", "-platform", "xcb"} << none << none << none << none << false;
    QTest::newRow("-display as a title") << Args{"QTarvixInstaller", "-qwindowtitle", "-display", ":1"} << none
                                         << none << none << QByteArray("offscreen") << true;
    QTest::newRow("-platform as a title") << Args{"QTarvixInstaller", "-qwindowtitle", "-platform", "xcb"} << none
                                          << QByteArray(":0") << none << QByteArray("xcb;offscreen") << true;
    QTest::newRow("/VERYSILENT as a title") << Args{"QTarvixInstaller", "-qwindowtitle", "/VERYSILENT"} << none
                                            << QByteArray(":0") << none << QByteArray("xcb;offscreen") << true;
    QTest::newRow("/VERYSILENT as a style") << Args{"QTarvixInstaller", "--style", "/VERYSILENT"} << none
                                            << QByteArray(":0") << none << QByteArray("xcb;offscreen") << true;
    QTest::newRow("/VERYSILENT after a title") << Args{"QTarvixInstaller", "-qwindowtitle", "T", "/VERYSILENT"}
                                               << none << QByteArray(":0") << none << QByteArray("offscreen") << true;
    QTest::newRow("/VERYSILENT after a style=") << Args{"QTarvixInstaller", "-style=fusion", "/VERYSILENT"}
                                                << none << QByteArray(":0") << none << QByteArray("offscreen") << true;
    // "-title" is the X platform's alone; the windowless one leaves it, and what follows, to
    // the installer, which then reads "/VERYSILENT".
    QTest::newRow("/VERYSILENT after an X title") << Args{"QTarvixInstaller", "-title", "/VERYSILENT"} << none
                                                  << QByteArray(":0") << none << QByteArray("offscreen") << true;
    QTest::newRow("-display, platform chosen") << Args{"QTarvixInstaller", "-display", ":1"} << QByteArray("xcb")
                                               << none << none << none << false;
}

void tst_CommandLine::platformChoice()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArray, x11);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, request);
    QFETCH(bool, windowlessMeansNoDisplay);
    QVector<char *> argv;
    for (QByteArray &argument : arguments)
        argv << argument.data();
    const QByteArray result = platformRequest(argv.size(), argv.data(), chosen, x11, wayland);
    QCOMPARE(result, request);
    QCOMPARE(lacksDisplayForWindow(result, QStringLiteral("offscreen")), windowlessMeansNoDisplay);
    QVERIFY(!lacksDisplayForWindow(result, QStringLiteral("xcb")));
}

void tst_CommandLine::userPlatformFallback_data()
{
    QTest::addColumn<QByteArrayList>("arguments"); // after the program path
    QTest::addColumn<QByteArray>("chosen");        // QT_QPA_PLATFORM
    QTest::addColumn<QByteArray>("platforms");     // what the user named
    QTest::addColumn<int>("index");                // where in the vector
    QTest::addColumn<QByteArray>("fallback");

    const QByteArray none;
    QTest::newRow("nothing named") << QByteArrayList{"/VERYSILENT"} << none << none << -1 << none;
    QTest::newRow("QT_QPA_PLATFORM=xcb") << QByteArrayList{"/DIR=/opt/x"} << QByteArray("xcb") << QByteArray("xcb")
                                         << -1 << QByteArray("xcb;offscreen");
    QTest::newRow("-platform xcb") << QByteArrayList{"/DIR=/opt/x", "-platform", "xcb", "-display", ":199"} << none
                                   << QByteArray("xcb") << 3 << QByteArray("xcb;offscreen");
    // The toolkit takes the last one, and the command line before the variable.
    QTest::newRow("last -platform") << QByteArrayList{"-platform", "offscreen", "--platform", "wayland"}
                                    << QByteArray("offscreen") << QByteArray("wayland") << 4
                                    << QByteArray("wayland;offscreen");
    QTest::newRow("-platform as a title") << QByteArrayList{"-qwindowtitle", "-platform", "xcb"} << QByteArray("xcb")
                                          << QByteArray("xcb") << -1 << QByteArray("xcb;offscreen");
    // A list that holds the windowless platform already cannot abort for want of a display.
    QTest::newRow("offscreen") << QByteArrayList() << QByteArray("offscreen") << QByteArray("offscreen") << -1
                               << QByteArray("offscreen");
    QTest::newRow("list with offscreen") << QByteArrayList{"-platform", "xcb;offscreen"} << none
                                         << QByteArray("xcb;offscreen") << 2 << QByteArray("xcb;offscreen");
    QTest::newRow("offscreen with options") << QByteArrayList() << QByteArray("offscreen:fontconfig")
                                            << QByteArray("offscreen:fontconfig") << -1
                                            << QByteArray("offscreen:fontconfig");
    QTest::newRow("a name that only begins so") << QByteArrayList() << QByteArray("offscreenx")
                                                 << QByteArray("offscreenx") << -1
                                                 << QByteArray("offscreenx;offscreen");
}

void tst_CommandLine::userPlatformFallback()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArray, platforms);
    QFETCH(int, index);
    QFETCH(QByteArray, fallback);
    arguments.prepend("QTarvixInstaller");
    QVector<char *> argv;
    for (QByteArray &argument : arguments)
        argv << argument.data();
    const UserPlatform user = userPlatform(argv.size(), argv.data(), chosen);
    QCOMPARE(user.platforms, platforms);
    QCOMPARE(user.argumentIndex, index);
    QCOMPARE(withWindowlessFallback(user.platforms), fallback);
}

void tst_CommandLine::silentStartPlatform_data()
{
    QTest::addColumn<QByteArrayList>("arguments"); // after the program path
    QTest::addColumn<QByteArray>("chosen");        // QT_QPA_PLATFORM; empty: not set
    QTest::addColumn<QByteArray>("request");

    // A display is there in every row: a silent start must not depend on it.
    const QByteArray desktop("xcb;offscreen");
    QTest::newRow("silent") << QByteArrayList{"/DIR=/opt/x", "/VERYSILENT"} << QByteArray() << QByteArray("offscreen");
    QTest::newRow("silent, platform chosen") << QByteArrayList{"/VERYSILENT"} << QByteArray("xcb") << QByteArray();
    QTest::newRow("not silent") << QByteArrayList{"/START", "/DEBUG"} << QByteArray() << desktop;
    QTest::newRow("lower case is not silent") << QByteArrayList{"/verysilent"} << QByteArray() << desktop;
    QTest::newRow("suffix is not silent") << QByteArrayList{"/VERYSILENT "} << QByteArray() << desktop;
    // The program path is no argument.
    QTest::newRow("program path only") << QByteArrayList{} << QByteArray() << desktop;
}

void tst_CommandLine::silentStartPlatform()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArray, request);

    QByteArrayList storage = QByteArrayList{arguments.isEmpty() ? "/VERYSILENT" : "QTarvixInstaller"} + arguments;
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QCOMPARE(platformRequest(int(storage.size()), argv.data(), chosen, QByteArray(":0"), QByteArray()), request);
}

void tst_CommandLine::logOfTheSecondPass()
{
    tarvixtest::InstallerRun run;
    QVERIFY(run.isValid());
    const QString target = run.path(QStringLiteral("安装"));
    const QStringList arguments = {
        QStringLiteral("/VERYSILENT"),        // 1: before the log is on
        QStringLiteral("-Debug"),             // 2
        QStringLiteral("/DEBUG"),             // 3: opens the log, its own line is lost
        QStringLiteral("/debug"),             // 4
        QStringLiteral("/DIR=") + target,     // 5
        QStringLiteral("x%1y%2"),             // 6
        QStringLiteral("/DEBUG"),             // 7: the log stays on
        QStringLiteral("/DIR=") + target,     // 8
    };
    QVERIFY(run.run(arguments) >= 0);

    const QStringList infos = logInfos(run.logPath());
    const QStringList expected = {
        QStringLiteral("日志初始化成功"),
        QStringLiteral("命令行参数（4）：/debug"),
        QStringLiteral("命令行参数（5）：/DIR=") + target,
        QStringLiteral("命令行参数（6）：x%1y%2"),
        QStringLiteral("命令行参数（7）：/DEBUG"),
        QStringLiteral("日志初始化成功"),
        QStringLiteral("命令行参数（8）：/DIR=") + target,
    };
    QVERIFY2(infos.size() >= expected.size(), qPrintable(infos.join('\n')));
    QCOMPARE(infos.mid(0, expected.size()), expected);

    QFile log(run.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray first = log.readLine();
    QVERIFY2(first.contains(" Function:(main) Info:") && first.contains("main.cpp) Line:("), first.constData());
}

void tst_CommandLine::noLogWithoutDebugSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("lower case") << QStringList{"/VERYSILENT", "/debug", "/DIR="};
    QTest::newRow("suffix") << QStringList{"/VERYSILENT", "/DEBUG=1", "/DIR="};
    QTest::newRow("report switch only") << QStringList{"/VERYSILENT", "-Debug", "/DIR="};
}

void tst_CommandLine::noLogWithoutDebugSwitch()
{
    QFETCH(QStringList, arguments);
    tarvixtest::InstallerRun run;
    QVERIFY(run.isValid());
    QVERIFY(run.run(arguments) >= 0);
    QVERIFY(!QFile::exists(run.logPath()));
}

void tst_CommandLine::logAppendsToEarlierRuns()
{
    tarvixtest::InstallerRun run;
    QVERIFY(run.isValid());
    const QString logPath = run.logPath();
    {
        QFile earlier(logPath);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("kept line\n");
    }
    QVERIFY(run.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"), QStringLiteral("/DIR=")}) >= 0);

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readLine(), QByteArray("kept line\n"));
    QVERIFY(log.readLine().endsWith(" Info:日志初始化成功\n"));
}

TARVIX_TEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
