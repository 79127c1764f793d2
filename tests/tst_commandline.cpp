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

// An argument vector of the given arguments, pointing into them.
std::vector<char *> argumentVector(QByteArrayList &arguments)
{
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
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
    void folderInBytesThatAreNotText_data();
    void folderInBytesThatAreNotText();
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
    QTest::addColumn<QByteArrayList>("arguments"); // with the program path
    QTest::addColumn<QByteArray>("chosen"); // QT_QPA_PLATFORM
    QTest::addColumn<QByteArray>("x11"); // DISPLAY
    QTest::addColumn<QByteArray>("wayland"); // WAYLAND_DISPLAY
    QTest::addColumn<QByteArray>("platforms"); // what the toolkit is given
    QTest::addColumn<bool>("windowlessMeansNoDisplay");

    using Args = QByteArrayList;
    const Args plain{"QTarvixInstaller"};
    const QByteArray none;
    const QByteArray x11("xcb;offscreen");
    const QByteArray windowless("offscreen");
    QTest::newRow("X display") << plain << none << QByteArray(":0") << none << x11 << true;
    QTest::newRow("Wayland only") << plain << none << none << QByteArray("wayland-0")
                                  << QByteArray("wayland;xcb;offscreen") << true;
    QTest::newRow("no display") << plain << none << none << none << windowless << true;
    QTest::newRow("user's platform") << plain << QByteArray("offscreen") << QByteArray(":0") << none
                                     << windowless << false;
    QTest::newRow("user's -platform") << Args{"QTarvixInstaller", "/VERYSILENT", "-platform", "offscreen"}
                                      << none << none << none << windowless << false;
    QTest::newRow("program named -platform")
            << Args{"-platform"} << none << none << none << windowless << true;

    // The toolkit's own options, read as the toolkit reads them: "-display NAME" names the X
    // platform's display, and the value of an option that takes one is no switch. The named
    // display may be gone: the windowless platform behind the X one keeps the process alive
    // to say so (or to hand over, or to install silently).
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
            << Args{"QTarvixInstaller", "-display", ":199", "-platform", "xcb"} << none << none << none << x11
            << true;
    QTest::newRow("-display as a title") << Args{"QTarvixInstaller", "-qwindowtitle", "-display", ":1"}
                                         << none << none << none << windowless << true;
    QTest::newRow("-platform as a title") << Args{"QTarvixInstaller", "-qwindowtitle", "-platform", "xcb"}
                                          << none << QByteArray(":0") << none << x11 << true;
    QTest::newRow("/VERYSILENT as a title") << Args{"QTarvixInstaller", "-qwindowtitle", "/VERYSILENT"}
                                            << none << QByteArray(":0") << none << x11 << true;
    QTest::newRow("/VERYSILENT as a style") << Args{"QTarvixInstaller", "--style", "/VERYSILENT"} << none
                                            << QByteArray(":0") << none << x11 << true;
    QTest::newRow("/VERYSILENT as a style sheet") << Args{"QTarvixInstaller", "-stylesheet", "/VERYSILENT"}
                                                  << none << QByteArray(":0") << none << x11 << true;
    QTest::newRow("/VERYSILENT as a plugin") << Args{"QTarvixInstaller", "-plugin", "/VERYSILENT"} << none
                                             << QByteArray(":0") << none << x11 << true;
    QTest::newRow("/VERYSILENT after a title")
            << Args{"QTarvixInstaller", "-qwindowtitle", "T", "/VERYSILENT"} << none << QByteArray(":0")
            << none << windowless << true;
    QTest::newRow("/VERYSILENT after a style=") << Args{"QTarvixInstaller", "-style=fusion", "/VERYSILENT"}
                                                << none << QByteArray(":0") << none << windowless << true;
    // "-title" is the X platform's alone; the windowless one leaves it, and what follows, to
    // the installer, which then reads "/VERYSILENT".
    QTest::newRow("/VERYSILENT after an X title") << Args{"QTarvixInstaller", "-title", "/VERYSILENT"} << none
                                                  << QByteArray(":0") << none << windowless << true;
    // An option of a later pass takes no value in the first one: "/VERYSILENT" after
    // "-style -display NAME" is the installer's. So is "-display" after a style.
    QTest::newRow("/VERYSILENT after a style and a display")
            << Args{"QTarvixInstaller", "-style", "-display", ":1", "/VERYSILENT"} << none << none << none
            << windowless << true;
    QTest::newRow("-display after a style")
            << Args{"QTarvixInstaller", "-style", "-display", ":1"} << none << none << none << x11 << true;
    QTest::newRow("-display, platform chosen")
            << Args{"QTarvixInstaller", "-display", ":1"} << QByteArray("xcb") << none << none << x11 << true;
}

void tst_CommandLine::platformChoice()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArray, x11);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, platforms);
    QFETCH(bool, windowlessMeansNoDisplay);
    std::vector<char *> argv = argumentVector(arguments);
    const PlatformChoice choice =
            choosePlatform(int(arguments.size()), argv.data(), {chosen, {}, x11, wayland});
    QCOMPARE(choice.platforms, platforms);
    QCOMPARE(lacksDisplayForWindow(choice.userPlatforms, QStringLiteral("offscreen")),
             windowlessMeansNoDisplay);
    QVERIFY(!lacksDisplayForWindow(choice.userPlatforms, QStringLiteral("xcb")));
}

void tst_CommandLine::userPlatformFallback_data()
{
    QTest::addColumn<QByteArrayList>("arguments"); // after the program path
    QTest::addColumn<QByteArray>("chosen");        // QT_QPA_PLATFORM
    QTest::addColumn<QByteArray>("session"); // XDG_SESSION_TYPE
    QTest::addColumn<QByteArray>("user"); // what the user named
    QTest::addColumn<QVector<int>>("values"); // where the toolkit reads a "-platform" value
    QTest::addColumn<QByteArray>("platforms"); // what the toolkit is given (no display here)
    QTest::addColumn<bool>("windowlessMeansNoDisplay");

    const QByteArray none;
    const QByteArray x11("xcb;offscreen");
    const QByteArray windowless("offscreen");
    QTest::newRow("nothing named") << QByteArrayList{"/VERYSILENT"} << none << none << none << QVector<int>()
                                   << windowless << true;
    QTest::newRow("QT_QPA_PLATFORM=xcb") << QByteArrayList{"/DIR=/opt/x"} << QByteArray("xcb") << none
                                         << QByteArray("xcb") << QVector<int>() << x11 << true;
    QTest::newRow("-platform xcb") << QByteArrayList{"/DIR=/opt/x", "-platform", "xcb", "-display", ":199"}
                                   << none << none << QByteArray("xcb") << QVector<int>{3} << x11 << true;
    // The toolkit takes the last one, and the command line before the variable; each value it
    // reads is replaced.
    QTest::newRow("last -platform") << QByteArrayList{"-platform", "offscreen", "--platform", "wayland"}
                                    << QByteArray("offscreen") << none << QByteArray("wayland")
                                    << QVector<int>{2, 4} << QByteArray("wayland;offscreen") << true;
    QTest::newRow("-platform as a title")
            << QByteArrayList{"-qwindowtitle", "-platform", "xcb"} << QByteArray("xcb") << none
            << QByteArray("xcb") << QVector<int>() << x11 << true;
    // A list that holds the windowless platform already cannot abort for want of a display;
    // on it, a window start still has none unless the user asked for that platform first.
    QTest::newRow("offscreen") << QByteArrayList() << windowless << none << windowless << QVector<int>()
                               << windowless << false;
    QTest::newRow("list with offscreen") << QByteArrayList{"-platform", "xcb;offscreen"} << none << none
                                         << x11 << QVector<int>{2} << x11 << true;
    QTest::newRow("QT_QPA_PLATFORM list with offscreen")
            << QByteArrayList() << x11 << none << x11 << QVector<int>() << x11 << true;
    QTest::newRow("offscreen with options") << QByteArrayList() << QByteArray("offscreen:fontconfig") << none
                                            << QByteArray("offscreen:fontconfig") << QVector<int>()
                                            << QByteArray("offscreen:fontconfig") << false;
    QTest::newRow("offscreen in capitals")
            << QByteArrayList() << QByteArray("OffScreen") << none << QByteArray("OffScreen")
            << QVector<int>() << QByteArray("OffScreen") << false;
    QTest::newRow("a name that only begins so")
            << QByteArrayList() << QByteArray("offscreenx") << none << QByteArray("offscreenx")
            << QVector<int>() << QByteArray("offscreenx;offscreen") << true;
    QTest::newRow("a plugin that may abort in its own start")
            << QByteArrayList() << QByteArray("eglfs") << none << QByteArray("eglfs") << QVector<int>()
            << QByteArray("eglfs;offscreen") << true;

    // Only the first pass's own options take a value there: the options of the later passes
    // (and of the X platform's own) before "-platform" leave it to the first pass.
    for (const char *option : {"-style", "--style", "-stylesheet", "-session", "-plugin", "-qmljsdebugger",
                               "-display", "-name", "-visual"}) {
        QTest::addRow("%s before -platform", option)
                << QByteArrayList{option, "-platform", "xcb"} << none << none << QByteArray("xcb")
                << QVector<int>{3} << x11 << true;
    }
    // An empty value, as a script passes an unset variable, names no platform.
    QTest::newRow("empty -platform") << QByteArrayList{"-platform", ""} << none << none << none
                                     << QVector<int>{2} << windowless << true;
    QTest::newRow("empty -platform over an earlier one")
            << QByteArrayList{"-platform", "xcb", "-platform", ""} << none << none << none
            << QVector<int>{2, 4} << windowless << true;
    QTest::newRow("empty -platform, QT_QPA_PLATFORM=xcb")
            << QByteArrayList{"-platform", ""} << QByteArray("xcb") << none << QByteArray("xcb")
            << QVector<int>{2} << x11 << true;
    // The X platform's short options take a value only while the list so far starts with it.
    QTest::newRow("-title takes -platform under the X default")
            << QByteArrayList{"-title", "-platform", "xcb"} << none << none << none << QVector<int>{3}
            << windowless << true;
    // There the user named the X platform; given to the toolkit, it makes "-title" take
    // "-platform" again.
    QTest::newRow("-title before -platform on a Wayland session")
            << QByteArrayList{"-title", "-platform", "xcb"} << none << QByteArray("wayland")
            << QByteArray("xcb") << QVector<int>() << x11 << true;
    QTest::newRow("-geometry after -platform wayland")
            << QByteArrayList{"-platform", "wayland", "-geometry", "-platform", "xcb"} << none << none
            << QByteArray("xcb") << QVector<int>{2} << x11 << true;
    QTest::newRow("-icon under QT_QPA_PLATFORM=xcb")
            << QByteArrayList{"-icon", "-platform", "eglfs"} << QByteArray("xcb") << none << QByteArray("xcb")
            << QVector<int>() << x11 << true;
}

void tst_CommandLine::userPlatformFallback()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArray, session);
    QFETCH(QByteArray, user);
    QFETCH(QVector<int>, values);
    QFETCH(QByteArray, platforms);
    QFETCH(bool, windowlessMeansNoDisplay);
    arguments.prepend("QTarvixInstaller");
    std::vector<char *> argv = argumentVector(arguments);
    const PlatformChoice choice =
            choosePlatform(int(arguments.size()), argv.data(), {chosen, session, {}, {}});
    QCOMPARE(choice.userPlatforms, user);
    QCOMPARE(choice.platformValues, values);
    QCOMPARE(choice.platforms, platforms);
    QCOMPARE(lacksDisplayForWindow(choice.userPlatforms, QStringLiteral("offscreen")),
             windowlessMeansNoDisplay);
}

void tst_CommandLine::silentStartPlatform_data()
{
    QTest::addColumn<QByteArrayList>("arguments"); // after the program path
    QTest::addColumn<QByteArray>("chosen");        // QT_QPA_PLATFORM; empty: not set
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("platforms");
    QTest::addColumn<QVector<int>>("values"); // where the toolkit reads a "-platform" value

    // A display is there in every row: a silent start must not depend on it, nor on any
    // platform the user named.
    const QByteArray desktop("xcb;offscreen");
    const QByteArray windowless("offscreen");
    QTest::newRow("silent") << QByteArrayList{"/DIR=/opt/x", "/VERYSILENT"} << QByteArray() << true
                            << windowless << QVector<int>();
    QTest::newRow("silent, platform chosen")
            << QByteArrayList{"/VERYSILENT"} << QByteArray("xcb") << true << windowless << QVector<int>();
    QTest::newRow("silent, a plugin that may abort in its own start")
            << QByteArrayList{"/VERYSILENT"} << QByteArray("eglfs") << true << windowless << QVector<int>();
    QTest::newRow("silent, -platform xcb") << QByteArrayList{"/VERYSILENT", "-platform", "xcb"}
                                           << QByteArray() << true << windowless << QVector<int>{3};
    QTest::newRow("silent, -style -platform xcb")
            << QByteArrayList{"/VERYSILENT", "-style", "-platform", "xcb"} << QByteArray() << true
            << windowless << QVector<int>{4};
    // Once the first pass took "-platform xcb", the style takes what follows it.
    QTest::newRow("-style -platform xcb /VERYSILENT")
            << QByteArrayList{"-style", "-platform", "xcb", "/VERYSILENT"} << QByteArray() << false << desktop
            << QVector<int>{3};
    QTest::newRow("silent, every -platform")
            << QByteArrayList{"-platform", "eglfs", "/VERYSILENT", "-platform", ""} << QByteArray("xcb")
            << true << windowless << QVector<int>{2, 5};
    // The windowless platform reads "-title" as no option of its own.
    QTest::newRow("silent, -title -platform") << QByteArrayList{"/VERYSILENT", "-title", "-platform", "xcb"}
                                              << QByteArray() << true << windowless << QVector<int>{4};
    QTest::newRow("not silent") << QByteArrayList{"/START", "/DEBUG"} << QByteArray() << false << desktop
                                << QVector<int>();
    QTest::newRow("lower case is not silent")
            << QByteArrayList{"/verysilent"} << QByteArray() << false << desktop << QVector<int>();
    QTest::newRow("suffix is not silent")
            << QByteArrayList{"/VERYSILENT "} << QByteArray() << false << desktop << QVector<int>();
    // The program path is no argument.
    QTest::newRow("program path only")
            << QByteArrayList{} << QByteArray() << false << desktop << QVector<int>();
}

void tst_CommandLine::silentStartPlatform()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, chosen);
    QFETCH(bool, silent);
    QFETCH(QByteArray, platforms);
    QFETCH(QVector<int>, values);

    QByteArrayList storage = QByteArrayList{arguments.isEmpty() ? "/VERYSILENT" : "QTarvixInstaller"} + arguments;
    std::vector<char *> argv = argumentVector(storage);
    const PlatformChoice choice = choosePlatform(int(storage.size()), argv.data(), {chosen, {}, ":0", {}});
    QCOMPARE(choice.silent, silent);
    QCOMPARE(choice.platforms, platforms);
    QCOMPARE(choice.platformValues, values);
}

void tst_CommandLine::folderInBytesThatAreNotText_data()
{
    QTest::addColumn<QByteArray>("tail"); // the folder name's last bytes, as printf(1) escapes
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("isText");

    for (const bool silent : {true, false}) {
        const char *road = silent ? "silent" : "window";
        QTest::addRow("0xff, %s", road) << QByteArray("\\377") << silent << false;
        QTest::addRow("a lone continuation byte, %s", road) << QByteArray("\\200") << silent << false;
        QTest::addRow("an encoded surrogate half, %s", road)
                << QByteArray("\\355\\240\\200") << silent << false;
        QTest::addRow("a sequence cut short, %s", road) << QByteArray("\\344\\270") << silent << false;
    }
    // The replacement character itself, given as text, is a name like any other.
    QTest::newRow("U+FFFD given as text, silent") << QByteArray("\\357\\277\\275") << true << true;
}

void tst_CommandLine::folderInBytesThatAreNotText()
{
    QFETCH(QByteArray, tail);
    QFETCH(bool, silent);
    QFETCH(bool, isText);

    tarvixtest::InstallerRun run;
    QVERIFY(run.isValid());
    const QString parent = run.path(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(parent));
    // The bytes cannot pass through a QString: the shell puts them on the command line.
    run.setProgram(QStringLiteral("/bin/sh"));
    QStringList arguments{
            QStringLiteral("-c"),
            QStringLiteral("p=$1 d=$2 t=$(printf \"$3\"); shift 3; exec \"$p\" \"$@\" \"/DIR=$d$t\""),
            QStringLiteral("sh"),
            tarvixtest::installerPath(),
            parent + QStringLiteral("/Acc"),
            QString::fromLatin1(tail),
            QStringLiteral("/DEBUG")};
    if (silent)
        arguments << QStringLiteral("/VERYSILENT");
    run.start(arguments);
    // A window start that went on would wait for a click.
    QVERIFY2(run.waitForFinished(silent ? 120000 : 30000), "the installer kept running");
    const QByteArray errors = run.standardError();
    const QStringList entries =
            QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (isText) {
        QVERIFY2(run.exitCode() == 0, errors.constData());
        const QString folder = parent + QStringLiteral("/Acc") + QChar(0xFFFD);
        QCOMPARE(entries, QStringList{QFileInfo(folder).fileName()});
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/tarvix.exe")));
        QVERIFY(!run.registryValues(platform::RegistryView::View64).isEmpty());
        return;
    }
    QVERIFY2(run.exitCode() == 1, errors.constData());
    // No folder, no file, no registration anywhere.
    QCOMPARE(entries, QStringList());
    QCOMPARE(run.registryValues(platform::RegistryView::View64), QStringList());
    QCOMPARE(run.registryValues(platform::RegistryView::View32), QStringList());
    QVERIFY2(errors.contains("the install folder cannot be created (" + QFile::encodeName(parent) + "/Acc"),
             errors.constData());
    QVERIFY2(errors.contains("not text"), errors.constData());
    const QStringList infos = logInfos(run.logPath());
    QVERIFY2(!infos.isEmpty()
                     && infos.last().startsWith(QStringLiteral("创建文件夹失败（") + parent
                                                + QStringLiteral("/Acc")),
             qPrintable(infos.join('\n')));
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
