/*
 * Checks the installer's command-line handling at two levels. The pure functions that classify one
 * argument, read the folder of `/DIR=`, find the report switch and detect a silent start are
 * tested on data rows. Full installer runs through `tarvixtest::InstallerRun` are judged by exit
 * code, standard error, created folders, registry values and the log file. `logInfos` reduces a
 * log to its "Info:" texts, and `argumentVector` builds a C-style argv over a byte-array list for
 * `isSilentStart`.
 */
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
    // A missing or unreadable log gives an empty list, which the callers treat as "nothing
    // logged".
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList infos;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Lines without " Info:" are skipped; the 6 added below is the length of " Info:", so the
        // text starts right after the colon.
        const int at = line.indexOf(" Info:");
        if (at >= 0)
            infos << QString::fromUtf8(line.mid(at + 6));
    }
    return infos;
}

// An argument vector of the given arguments, pointing into them.
std::vector<char *> argumentVector(QByteArrayList &arguments)
{
    // The pointers point into the list's own buffers, so `arguments` must outlive the vector and
    // must not be changed while it is used.
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    // A trailing null, as `argv[argc]` is in C's `main`.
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
    void silentStart_data();
    void silentStart();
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

    // Matching is exact and case-sensitive over the whole argument: any extra space, suffix or
    // lower-case letter gives None, as the rows below show.
    const int none = int(CommandLineSwitch::None);
    QTest::newRow("silent") << QByteArray("/VERYSILENT") << int(CommandLineSwitch::VerySilent) << QString();
    QTest::newRow("start") << QByteArray("/START") << int(CommandLineSwitch::Start) << QString();
    QTest::newRow("debug") << QByteArray("/DEBUG") << int(CommandLineSwitch::Debug) << QString();
    QTest::newRow("dir") << QByteArray("/DIR=/opt/x y") << int(CommandLineSwitch::Dir) << QStringLiteral("/opt/x y");
    QTest::newRow("dir alone") << QByteArray("/DIR=") << int(CommandLineSwitch::Dir) << QString();
    // Only the leading "/DIR=" is removed, so a second one stays part of the folder.
    QTest::newRow("dir keeps inner prefix") << QByteArray("/DIR=/DIR=a") << int(CommandLineSwitch::Dir) << QStringLiteral("/DIR=a");
    QTest::newRow("dir non-ASCII") << QByteArray("/DIR=/home/用户/游戏") << int(CommandLineSwitch::Dir)
                                   << QStringLiteral("/home/用户/游戏");
    QTest::newRow("lower-case silent") << QByteArray("/verysilent") << none << QString();
    QTest::newRow("lower-case dir") << QByteArray("/dir=/opt") << none << QString();
    QTest::newRow("suffix") << QByteArray("/VERYSILENTX") << none << QString();
    QTest::newRow("debug suffix") << QByteArray("/DEBUG ") << none << QString();
    QTest::newRow("prefix") << QByteArray(" /START") << none << QString();
    QTest::newRow("dir without equals") << QByteArray("/DIR") << none << QString();
    // "-Debug" is only read by `hasDebugReportSwitch`; `classifyArgument` never knows it.
    QTest::newRow("report switch is not a second-pass switch") << QByteArray("-Debug") << none << QString();
    QTest::newRow("empty") << QByteArray("") << none << QString();
}

void tst_CommandLine::classify()
{
    QFETCH(QByteArray, argument);
    QFETCH(int, kind);
    QFETCH(QString, folder);

    // Both the raw bytes and their local-8-bit text are passed; the folder is taken from the text.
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
    // The first element of the list is searched too, so the program path itself can turn the
    // report on.
    QTest::newRow("program path itself") << QStringList{"-Debug"} << true;
    // Only the exact spelling "-Debug" counts.
    QTest::newRow("other case") << QStringList{"/opt/QTarvixInstaller", "-debug", "-DEBUG"} << false;
    QTest::newRow("log switch") << QStringList{"/opt/QTarvixInstaller", "/DEBUG"} << false;
}

void tst_CommandLine::debugReportSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, on);
    QCOMPARE(hasDebugReportSwitch(arguments), on);
}

void tst_CommandLine::silentStart_data()
{
    QTest::addColumn<QByteArrayList>("arguments"); // after the program path
    QTest::addColumn<bool>("silent");

    QTest::newRow("silent") << QByteArrayList{"/DIR=/opt/x", "/VERYSILENT"} << true;
    QTest::newRow("silent, -platform xcb") << QByteArrayList{"/VERYSILENT", "-platform", "xcb"} << true;
    QTest::newRow("silent, every -platform")
            << QByteArrayList{"-platform", "eglfs", "/VERYSILENT", "-platform", ""} << true;
    QTest::newRow("silent, -title -platform")
            << QByteArrayList{"/VERYSILENT", "-title", "-platform", "xcb"} << true;
    QTest::newRow("silent, -style -platform xcb")
            << QByteArrayList{"/VERYSILENT", "-style", "-platform", "xcb"} << true;
    // Where the toolkit would take it for an option's value, it is the installer's all the same:
    // the toolkit does not read a silent start's arguments.
    QTest::newRow("-style -platform xcb /VERYSILENT")
            << QByteArrayList{"-style", "-platform", "xcb", "/VERYSILENT"} << true;
    QTest::newRow("/VERYSILENT as a title") << QByteArrayList{"-qwindowtitle", "/VERYSILENT"} << true;
    QTest::newRow("/VERYSILENT after valueless options")
            << QByteArrayList{"-stylesheet", "-reverse", "/VERYSILENT"} << true;
    QTest::newRow("not silent") << QByteArrayList{"/START", "/DEBUG"} << false;
    QTest::newRow("lower case is not silent") << QByteArrayList{"/verysilent"} << false;
    QTest::newRow("suffix is not silent") << QByteArrayList{"/VERYSILENT "} << false;
    QTest::newRow("inside another argument") << QByteArrayList{"/DIR=/VERYSILENT"} << false;
    // The program path is no argument.
    QTest::newRow("program path only") << QByteArrayList{} << false;
}

void tst_CommandLine::silentStart()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(bool, silent);

    // In the "program path only" row, "/VERYSILENT" sits in the program-path slot to show that the
    // first element is never read as a switch.
    QByteArrayList storage = QByteArrayList{arguments.isEmpty() ? "/VERYSILENT" : "QTarvixInstaller"} + arguments;
    std::vector<char *> argv = argumentVector(storage);
    // argc counts the program path but not the trailing null.
    QCOMPARE(isSilentStart(int(storage.size()), argv.data()), silent);
}

void tst_CommandLine::folderInBytesThatAreNotText_data()
{
    QTest::addColumn<QByteArray>("tail"); // the folder name's last bytes, as printf(1) escapes
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("isText");

    // Each broken tail runs once through the silent start and once through the window start, and
    // both must fail the same way.
    for (const bool silent : {true, false}) {
        const char *road = silent ? "silent" : "window";
        // The tail is kept as printf escapes, because these rows pass through QString-free bytes
        // only as text for the shell to expand.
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
    // The shell keeps the first three values, shifts them away so "$@" holds "/DEBUG" and perhaps
    // "/VERYSILENT", and appends "/DIR=" plus folder plus expanded bytes as the last argument;
    // `exec` makes the installer's exit code the run's, and "sh" fills `$0`.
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
    // Hidden and system entries are listed too, so nothing left behind in the parent escapes the
    // empty-list check.
    const QStringList entries =
            QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // Valid text: the install succeeds with exit code 0, makes exactly one folder named with
    // U+FFFD, puts the program in it and writes to the 64-bit registry view.
    if (isText) {
        QVERIFY2(run.exitCode() == 0, errors.constData());
        const QString folder = parent + QStringLiteral("/Acc") + QChar(0xFFFD);
        QCOMPARE(entries, QStringList{QFileInfo(folder).fileName()});
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/tarvix.exe")));
        QVERIFY(!run.registryValues(platform::RegistryView::View64).isEmpty());
        return;
    }
    // Bytes that are not text: exit code 1 on both start roads.
    QVERIFY2(run.exitCode() == 1, errors.constData());
    // No folder, no file, no registration anywhere.
    QCOMPARE(entries, QStringList());
    QCOMPARE(run.registryValues(platform::RegistryView::View64), QStringList());
    QCOMPARE(run.registryValues(platform::RegistryView::View32), QStringList());
    // The error names the path in its local 8-bit encoding, up to the broken bytes.
    QVERIFY2(errors.contains("the install folder cannot be created (" + QFile::encodeName(parent) + "/Acc"),
             errors.constData());
    QVERIFY2(errors.contains("not text"), errors.constData());
    const QStringList infos = logInfos(run.logPath());
    // The last logged line is the folder-creation failure, naming the same path.
    QVERIFY2(!infos.isEmpty()
                     && infos.last().startsWith(QStringLiteral("创建文件夹失败（") + parent
                                                + QStringLiteral("/Acc")),
             qPrintable(infos.join('\n')));
}

void tst_CommandLine::logOfTheSecondPass()
{
    // The numbered arguments trace when the log starts. Argument 3 opens it but is not logged
    // itself; from 4 on, each argument is logged with its number in parentheses. Argument 7 is
    // logged before it opens the log again, so a second init line comes before argument 8.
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
    // Size is checked first so that a short log fails with all of its lines printed instead of a
    // bare list mismatch.
    QVERIFY2(infos.size() >= expected.size(), qPrintable(infos.join('\n')));
    QCOMPARE(infos.mid(0, expected.size()), expected);

    QFile log(run.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray first = log.readLine();
    // The first line carries the logging function and source file in the log's "Function:(…)" and
    // "Line:(…)" layout.
    QVERIFY2(first.contains(" Function:(main) Info:") && first.contains("main.cpp) Line:("), first.constData());
}

void tst_CommandLine::noLogWithoutDebugSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Each row lacks the exact "/DEBUG" switch, so no log file may appear even though the run
    // completes.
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
        // A log line from an earlier run is written first; after the run it must still be the
        // first line.
        QFile earlier(logPath);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("kept line\n");
    }
    QVERIFY(run.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DEBUG"), QStringLiteral("/DIR=")}) >= 0);

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readLine(), QByteArray("kept line\n"));
    // The run's own init line follows it, so the log is opened for appending, not truncated.
    QVERIFY(log.readLine().endsWith(" Info:日志初始化成功\n"));
}

TARVIX_TEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
