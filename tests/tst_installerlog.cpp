/*
 * Tests the installer's log: the text of one line built from a fixed time, the compile-time
 * extraction of a bare function name from a decorated signature, and writing lines to
 * TarvixInstaller.log through an InstallerInfo context. init empties the one temporary directory
 * shared by every case and makes it current, so the relative log file is created there and each
 * case starts without one. cleanup puts the previous current directory back. The writing cases
 * check that nothing is written before openLogFile, that an existing file is appended to and each
 * line is on disk at once, and that lines from two threads are never cut into each other.
 */
#include "installerinfo.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

// An empty array stands for a file that cannot be opened, so a missing log reads like an empty
// one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_InstallerLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lineFormat_data();
    void lineFormat();
    void functionNames_data();
    void functionNames();
    void offWritesNothing();
    void appendsAndFlushesEachLine();
    void secondOpenKeepsLogOn();
    void macroNamesTheCallSite();
    void linesFromTwoThreadsStayWhole();

private:
    QTemporaryDir dir;
    QString savedCurrent;
};

void tst_InstallerLog::init()
{
    QVERIFY(dir.isValid());
    savedCurrent = QDir::currentPath();
    // Removing and recreating the directory clears the log that an earlier case left behind.
    QDir(dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir.path()));
    // The log file name is relative to the current directory at opening time.
    QVERIFY(QDir::setCurrent(dir.path()));
}

void tst_InstallerLog::cleanup()
{
    QDir::setCurrent(savedCurrent);
}

void tst_InstallerLog::lineFormat_data()
{
    QTest::addColumn<int>("millisecond");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("expected");

    // The row names show that the milliseconds are written without zero padding: 7 gives ".7", 70
    // gives ".70" and 0 gives ".0".
    const QString head = QStringLiteral("2026-03-09 08:05:07");
    const QString tail = QStringLiteral(" File:(/src/主.cpp) Line:(42) Function:(QInstlThread::run) Info:");
    QTest::newRow("7 ms") << 7 << QStringLiteral("m") << head + ".7" + tail + "m\n";
    QTest::newRow("70 ms") << 70 << QStringLiteral("m") << head + ".70" + tail + "m\n";
    QTest::newRow("700 ms") << 700 << QStringLiteral("m") << head + ".700" + tail + "m\n";
    QTest::newRow("0 ms") << 0 << QStringLiteral("m") << head + ".0" + tail + "m\n";
    // The message is not put through QString::arg, so "%1" and the others reach the line
    // unchanged.
    QTest::newRow("placeholders stay literal")
        << 5 << QStringLiteral("a %1 b %2 %5 %6") << head + ".5" + tail + "a %1 b %2 %5 %6\n";
    QTest::newRow("line break kept") << 5 << QStringLiteral("first\nsecond")
                                     << head + ".5" + tail + "first\nsecond\n";
    // A null message still ends the line, with nothing after "Info:".
    QTest::newRow("empty message") << 999 << QString() << head + ".999" + tail + "\n";
}

void tst_InstallerLog::lineFormat()
{
    QFETCH(int, millisecond);
    QFETCH(QString, info);
    QFETCH(QString, expected);

    // Only the millisecond changes from row to row; the date and the rest of the time match head.
    const QDateTime when(QDate(2026, 3, 9), QTime(8, 5, 7, millisecond));
    QCOMPARE(InstallerInfo::formatLogLine(when, "/src/主.cpp", 42, "QInstlThread::run", info), expected);
}

void tst_InstallerLog::functionNames_data()
{
    QTest::addColumn<QString>("pretty");
    QTest::addColumn<QString>("name");

    // Each row drops the return type, the parameter list and qualifiers such as virtual, static
    // and const. The last row adds commas and parentheses inside a template return type.
    QTest::newRow("free function") << QStringLiteral("int main(int, char**)") << QStringLiteral("main");
    QTest::newRow("member") << QStringLiteral("virtual void QInstlThread::run()")
                            << QStringLiteral("QInstlThread::run");
    QTest::newRow("static returning pointer")
        << QStringLiteral("static InstallerInfo* InstallerInfo::instance()")
        << QStringLiteral("InstallerInfo::instance");
    QTest::newRow("constructor") << QStringLiteral("QInstlThread::QInstlThread(QObject*)")
                                 << QStringLiteral("QInstlThread::QInstlThread");
    QTest::newRow("template return type")
        << QStringLiteral("std::map<int, std::function<void(int)> > ns::Table::find(const int&) const")
        << QStringLiteral("ns::Table::find");
}

void tst_InstallerLog::functionNames()
{
    QFETCH(QString, pretty);
    QFETCH(QString, name);

    // The compile-time extraction works on arrays; feed it the row's text through one.
    const QByteArray bytes = pretty.toUtf8();
    // The zero fill ends the copied text with a terminator, and the check below keeps at least one
    // zero byte after it.
    char buffer[128] = {};
    QVERIFY(bytes.size() < int(sizeof buffer));
    std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    const auto extracted = tarvixlog::undecorated(buffer);
    QCOMPARE(QString::fromUtf8(extracted.text), name);
}

void tst_InstallerLog::offWritesNothing()
{
    InstallerInfo info(nullptr);
    // No openLogFile was called on this context, so this write must not create the file.
    info.writeLog("f.cpp", 1, "main", QStringLiteral("dropped"));
    QVERIFY(!QFile::exists(QStringLiteral("TarvixInstaller.log")));
}

void tst_InstallerLog::appendsAndFlushesEachLine()
{
    {
        // Text left from an earlier run shows that opening the log appends to the file and does
        // not truncate it.
        QFile existing(QStringLiteral("TarvixInstaller.log"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("earlier run\n");
    }

    InstallerInfo info(nullptr);
    // This line is written before opening and is dropped, so the file holds three parts: the old
    // line, the new line and the empty piece after the last newline.
    info.writeLog("f.cpp", 1, "main", QStringLiteral("before opening"));
    info.openLogFile();
    info.writeLog("f.cpp", 2, "main", QStringLiteral("日志初始化成功"));

    // Read while the context still holds the file open: the line is already on disk.
    const QList<QByteArray> lines = readAll(QStringLiteral("TarvixInstaller.log")).split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QByteArray("earlier run"));
    QVERIFY2(lines.at(1).endsWith(" File:(f.cpp) Line:(2) Function:(main) Info:日志初始化成功"),
             lines.at(1).constData());
    QCOMPARE(lines.at(2), QByteArray());
    // The first 19 bytes are the date and time, down to the seconds.
    QVERIFY(QDateTime::fromString(QString::fromUtf8(lines.at(1).left(19)),
                                  QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid());
}

void tst_InstallerLog::secondOpenKeepsLogOn()
{
    InstallerInfo info(nullptr);
    info.openLogFile();
    info.openLogFile();
    info.writeLog("f.cpp", 1, "main", QStringLiteral("still on"));
    QVERIFY(readAll(QStringLiteral("TarvixInstaller.log")).contains("Info:still on\n"));
}

void tst_InstallerLog::macroNamesTheCallSite()
{
    // The macro writes through the shared instance, so that instance's log has to be opened.
    InstallerInfo::instance()->openLogFile();
    // The macro sits on the next line, which is the line number it must report.
    const int line = __LINE__ + 1;
    TARVIX_LOG(QStringLiteral("from the macro"));
    const QByteArray text = readAll(QStringLiteral("TarvixInstaller.log"));
    // __FILE__ is a literal and joins the literal before it. The expected function is the bare
    // class::method name with no signature.
    const QByteArray expected = " File:(" __FILE__ ") Line:(" + QByteArray::number(line)
                                + ") Function:(tst_InstallerLog::macroNamesTheCallSite) Info:from the macro\n";
    QVERIFY2(text.endsWith(expected), text.constData());
}

void tst_InstallerLog::linesFromTwoThreadsStayWhole()
{
    InstallerInfo info(nullptr);
    info.openLogFile();
    const int perThread = 2000;
    // 2000 lines of 200 padding characters from each thread give interleaved writes many chances
    // to split a line.
    const QString padding(200, QLatin1Char('x'));
    auto writeMany = [&](const char *who) {
        for (int i = 0; i < perThread; ++i)
            info.writeLog("f.cpp", i, who, padding);
    };
    QThread *worker = QThread::create(writeMany, "worker");
    worker->start();
    writeMany("gui");
    QVERIFY(worker->wait(60000));
    delete worker;

    const QList<QByteArray> lines = readAll(QStringLiteral("TarvixInstaller.log")).split('\n');
    // 4000 whole lines plus the empty piece after the final newline.
    QCOMPARE(lines.size(), 2 * perThread + 1);
    int gui = 0;
    for (int i = 0; i < 2 * perThread; ++i) {
        const QByteArray &line = lines.at(i);
        const bool fromGui = line.contains(" Function:(gui) Info:");
        QVERIFY2(fromGui || line.contains(" Function:(worker) Info:"), line.constData());
        // Ending with the full padding shows that no text from another line was cut into this one.
        QVERIFY2(line.endsWith("Info:" + padding.toLatin1()), line.constData());
        gui += fromGui;
    }
    // With the total already checked, exactly 2000 gui lines means the worker's 2000 all arrived
    // too.
    QCOMPARE(gui, perThread);
}

TARVIX_TEST_GUILESS_MAIN(tst_InstallerLog)
#include "tst_installerlog.moc"
