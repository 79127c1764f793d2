// tools/pack-payload against small product trees: which folder each entry lands in, the
// archive's integrity, and failures that must leave no archive behind.
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Path of the packer under test, taken from a string macro so it is fixed when this file is
// compiled.
const QString kPacker = QStringLiteral(TARVIX_PACK_PAYLOAD);

// Outcome of one child run: exitCode stays -1 when the run timed out, and errors holds everything
// the child wrote to stderr.
struct Result
{
    int exitCode = -1;
    QByteArray errors;
};

// Runs program to the end with env and returns its exit code and stderr. A run over 120 s is
// killed and reported as -1; a crash is reported as -2.
Result runProgram(const QString &program, const QStringList &arguments,
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Result result;
    // The second wait after kill reaps the killed child so QProcess is not destroyed while it
    // still runs.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode() means nothing after a crash, so the crash gets its own value, -2, apart from real
    // codes and the timeout's -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.errors = process.readAllStandardError();
    return result;
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Makes the parent folders first, so a nested path such as "资源 文件/子 目录/工具 2.exe" can be
    // written in one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed open records a test failure and returns from this helper only, leaving the file
    // unwritten.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// Every entry below root, relative, folders with a trailing "/".
QStringList entriesBelow(const QString &root)
{
    QStringList entries;
    // Hidden is needed for entries like ".hidden" to be listed, so the comparison with the archive
    // covers them too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << QDir(root).relativeFilePath(path)
                        + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // Sorted so the list lines up with the QMap keys of listArchive, which come out in the same
    // string order.
    entries.sort();
    return entries;
}

// "path -> kind@block" for each entry of the archive, from "7zz l -slt": kind is the
// folder's first coder (LZMA2, ARM64, BCJ2), "-" for entries without data (folders, empty
// files); folders' paths end in "/".
QMap<QString, QString> listArchive(const QString &archive, QString *error)
{
    // 7zz is found through PATH here, not through the path stored in sevenZip.
    QProcess list;
    list.start(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    if (!list.waitForFinished(60000) || list.exitCode() != 0) {
        *error = QString::fromUtf8(list.readAllStandardError());
        return {};
    }
    QMap<QString, QString> entries;
    const QList<QByteArray> lines = list.readAllStandardOutput().split('\n');
    // The technical listing starts after the "----------" line, and each entry is a block of "Key
    // = value" lines.
    const int start = lines.indexOf("----------");
    QString path, method, block;
    bool folder = false;
    // Ends one entry block. For example "Method = BCJ2 LZMA2:24 LZMA:20" gives the kind "BCJ2",
    // and "LZMA2:24" gives "LZMA2". With "Block = 1" the value becomes "LZMA2@1". All fields are
    // then reset for the next block.
    auto flush = [&] {
        if (path.isEmpty())
            return;
        const QString kind = method.isEmpty()
                ? QStringLiteral("-")
                : method.section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
        entries.insert(path + (folder ? QStringLiteral("/") : QString()),
                       block.isEmpty() ? kind : kind + QLatin1Char('@') + block);
        path.clear();
        method.clear();
        block.clear();
        folder = false;
    };
    // If the separator is missing, indexOf gives -1 and i starts at 0, so i >= 1 skips the loop
    // and the result is empty.
    for (int i = start + 1; i >= 1 && i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        // A blank line ends an entry's block.
        if (line.isEmpty())
            flush();
        else if (line.startsWith(QStringLiteral("Path = ")))
            path = line.mid(7);
        else if (line.startsWith(QStringLiteral("Method = ")))
            method = line.mid(9);
        else if (line.startsWith(QStringLiteral("Block = ")))
            block = line.mid(8);
        else if (line.startsWith(QStringLiteral("Attributes = D")))
            folder = true;
    }
    // The last entry may not be followed by a blank line, so it is flushed here.
    flush();
    return entries;
}

} // namespace

class TestPackPayload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void failures_data();
    void failures();

private:
    // Full path of the real 7zz. The failing shim execs this path directly so that it does not
    // find itself again through PATH.
    QString sevenZip;
};

void TestPackPayload::initTestCase()
{
    // Looks 7zz up through PATH; every case below needs it, so the whole test stops here if it is
    // missing.
    sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    QVERIFY2(!sevenZip.isEmpty(), "7zz is missing");
    QVERIFY(QFileInfo(kPacker).isExecutable());
}

void TestPackPayload::layout_data()
{
    // Files of the tree (content is the path, so no two are alike) and the folder expected for
    // each: L (LZMA2), A (ARM64), B (BCJ2); "-" for an empty file. Folders are always stored
    // without data.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QStringList>("emptyFolders");

    // Kinds line up with files by index: tarvix.exe B, readme.txt L, app.asar L, x.exe B, .hidden
    // L.
    QTest::newRow("no native library") << QStringList()
                                       << QStringList{"tarvix.exe", "readme.txt", "resources/app.asar",
                                                      "resources/tools/x.exe", ".hidden"}
                                       << "BLLBL" << QStringList{"resources/cache"};
    QTest::newRow("spaces and CJK names") << QStringList()
                                          << QStringList{"朔岚 加速器.exe",
                                                         "资源 文件/说明 1.txt",
                                                         "资源 文件/子 目录/工具 2.exe",
                                                         "resources/bin/arm64/libtarvix_net.so",
                                                         "a*b [c].txt",
                                                         "empty file"}
                                          << "BLBAL-" << QStringList{"空 目录"};
    QTest::newRow("executables only")
            << QStringList() << QStringList{"a.exe", "bin/b.exe"} << "BB" << QStringList();
    QTest::newRow("no executable") << QStringList() << QStringList{"a.txt", "b/c.dat"} << "LL"
                                   << QStringList();
    QTest::newRow("upper-case .EXE") << QStringList() << QStringList{"Setup.EXE", "x.txt"} << "BL"
                                     << QStringList();
    // Only files named with --arm64 go to ARM64, with or without a leading "./". The x64 library
    // with the same name stays in LZMA2.
    QTest::newRow("native code named by option")
            << QStringList{"--arm64", "lib/arm64/libcore.so", "--arm64", "./lib/arm64/plugin.dll"}
            << QStringList{"lib/arm64/libcore.so", "lib/arm64/plugin.dll", "lib/x64/libcore.so", "app.exe"}
            << "AALB" << QStringList();
}

void TestPackPayload::layout()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, files);
    QFETCH(QString, kinds);
    QFETCH(QStringList, emptyFolders);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tree = dir.filePath(QStringLiteral("product tree"));
    for (const QString &file : files)
        writeFile(tree + QLatin1Char('/') + file,
                  kinds.at(files.indexOf(file)) == QLatin1Char('-') ? QByteArray() : file.toUtf8());
    for (const QString &folder : emptyFolders)
        QVERIFY(QDir().mkpath(tree + QLatin1Char('/') + folder));
    // The output name has a space and a CJK character, so the packer must pass it to 7zz as one
    // argument.
    const QString archive = dir.filePath(QStringLiteral("out/payload 包.7z"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));

    const Result packed = runProgram(kPacker, options + QStringList{tree, archive});
    QVERIFY2(packed.exitCode == 0, packed.errors.constData());
    // The output folder must hold only the archive: no temporary or partial file may be left next
    // to it.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("out")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("payload 包.7z")));

    QString error;
    const QMap<QString, QString> entries = listArchive(archive, &error);
    QVERIFY2(!entries.isEmpty(), qPrintable(error));
    // The archive must list exactly the tree's entries: hidden files, empty files and empty
    // folders, with the same paths.
    QCOMPARE(QStringList(entries.keys()), entriesBelow(tree));

    // One folder per kind, each only when it has data (7zz numbers them as it likes).
    const QMap<QChar, QString> names{{QLatin1Char('L'), QStringLiteral("LZMA2")},
                                     {QLatin1Char('A'), QStringLiteral("ARM64")},
                                     {QLatin1Char('B'), QStringLiteral("BCJ2")}};
    QMap<QChar, QString> blockOf;
    for (int i = 0; i < files.size(); ++i) {
        const QChar kind = kinds.at(i);
        // Reads the archive's value for this file, e.g. "BCJ2@0".
        const QString actual = entries.value(files.at(i));
        const QString context = files.at(i) + QStringLiteral(": ") + actual;
        if (kind == QLatin1Char('-')) {
            QVERIFY2(actual == QStringLiteral("-"), qPrintable(context));
            continue;
        }
        QVERIFY2(actual.section(QLatin1Char('@'), 0, 0) == names.value(kind), qPrintable(context));
        const QString block = actual.section(QLatin1Char('@'), 1);
        // The first file of a kind records its block, and every later file of that kind must
        // report the same block number.
        QVERIFY2(!block.isEmpty() && blockOf.value(kind, block) == block, qPrintable(context));
        blockOf.insert(kind, block);
    }
    // Different kinds must sit in different blocks; two kinds sharing a block would give fewer
    // distinct values than keys.
    QCOMPARE(QSet<QString>(blockOf.begin(), blockOf.end()).size(), blockOf.size());
    QStringList used;
    // Gathers each block number used by any entry; entries without data give an empty section,
    // which is removed just below.
    for (const QString &kind : entries)
        used << kind.section(QLatin1Char('@'), 1);
    used.removeAll(QString());
    used.removeDuplicates();
    QCOMPARE(used.size(), blockOf.size()); // no folder beyond the expected ones
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            QCOMPARE(it.value(), QStringLiteral("-"));
    }

    // The archive must also pass 7zz's own test command.
    const Result tested = runProgram(sevenZip, {QStringLiteral("t"), archive});
    QVERIFY2(tested.exitCode == 0, tested.errors.constData());
}

void TestPackPayload::failures_data()
{
    QTest::addColumn<QString>("setup"); // what is wrong
    QTest::addColumn<QString>("message"); // part of the error

    QTest::newRow("native file missing") << "missing-native"
                                         << "is not a file in the tree";
    QTest::newRow("tree is not a folder") << "no-tree"
                                          << "is not a folder";
    QTest::newRow("link in the tree") << "link"
                                      << "is neither a file nor a folder";
    QTest::newRow("pipe in the tree") << "pipe"
                                      << "is neither a file nor a folder";
    QTest::newRow("empty tree") << "empty"
                                << "is empty";
    QTest::newRow("7zz fails on the last folder") << "failing-7zz"
                                                  << "could not pack the BCJ2 folder";
}

// A failure says what went wrong, writes no archive and leaves an older one as it was.
void TestPackPayload::failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tree = dir.filePath(QStringLiteral("tree"));
    // The tree path is made a plain file, so the packer finds no folder there.
    if (setup == QStringLiteral("no-tree")) {
        writeFile(tree, "a file");
    } else if (setup == QStringLiteral("empty")) {
        QVERIFY(QDir().mkpath(tree));
    } else {
        writeFile(tree + QStringLiteral("/readme.txt"), "text");
        writeFile(tree + QStringLiteral("/bin/app.exe"), "MZ");
    }
    if (setup == QStringLiteral("link"))
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), tree + QStringLiteral("/bin/passwd")));
    if (setup == QStringLiteral("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(tree + QStringLiteral("/bin/pipe")).constData(), 0600), 0);

    QStringList options;
    if (setup == QStringLiteral("missing-native"))
        options << QStringLiteral("--arm64") << QStringLiteral("lib/arm64/missing.so");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (setup == QStringLiteral("failing-7zz")) {
        // A 7zz that packs the first folders and fails on the executables' one.
        const QString shim = dir.filePath(QStringLiteral("shim/7zz"));
        // The shim fails, with a message on stderr, only when its arguments contain "-m0=BCJ2".
        // Any other call is passed to the real 7zz, so the earlier folders are packed first.
        writeFile(shim,
                  QStringLiteral("#!/bin/sh\ncase \"$*\" in *-m0=BCJ2*) echo 'disk full' >&2; exit 2;; esac\n"
                                 "exec '%1' \"$@\"\n")
                          .arg(sevenZip)
                          .toUtf8());
        QVERIFY(QFile::setPermissions(shim, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Putting the shim's folder first in PATH makes the packer run the shim instead of the
        // real 7zz.
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(shim).path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    }

    const QString out = dir.filePath(QStringLiteral("out"));
    // An older archive sits at the output path so the test can check that a failed run leaves it
    // untouched.
    writeFile(out + QStringLiteral("/payload.7z"), "older archive");
    const Result packed =
            runProgram(kPacker, options + QStringList{tree, out + QStringLiteral("/payload.7z")}, env);
    // The run must fail and must not be a timeout, which runProgram reports as -1.
    QVERIFY2(packed.exitCode != 0 && packed.exitCode != -1, qPrintable(QString::number(packed.exitCode)));
    QVERIFY2(packed.errors.contains(message.toUtf8()), packed.errors.constData());
    // At least one stderr line must start with the tool's prefix, either at the very start or
    // after a newline.
    QVERIFY2(packed.errors.startsWith("pack-payload: ") || packed.errors.contains("\npack-payload: "),
             packed.errors.constData());
    // Nothing else, such as a half-written archive, may appear in the output folder.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("payload.7z")));
    QFile older(out + QStringLiteral("/payload.7z"));
    QVERIFY(older.open(QIODevice::ReadOnly));
    QCOMPARE(older.readAll(), QByteArray("older archive"));
}

TARVIX_TEST_GUILESS_MAIN(TestPackPayload)
#include "tst_packpayload.moc"
