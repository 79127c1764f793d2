// Builds the archive fixtures of the worker tests:
//   make_archive_fixtures <out-dir> <7zz> <rcc>
// Small trees under <out-dir>/trees are packed with 7zz (run inside the tree, so stored
// paths are relative and names UTF-8), some archives are damaged on purpose, and every
// archive and MD5 table is compiled into its own binary resource file:
//   archive-<name>.rcc  holds :/res/resource/tarvix_resource.7z
//   table-<name>.rcc    holds :/res/json/fileMd5.json
// so a test can pair any archive with any table.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>

namespace {

// These are set once in main before any maker runs, and every path helper and run call reads them.
QString outDir;
QString sevenZip;
QString rccTool;

// Any failed step ends the whole generator with exit code 1, before main reaches the stamp file.
[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "make_archive_fixtures: %s\n", qPrintable(what));
    std::exit(1);
}

// Deterministic bytes, so every build packs the same fixtures.
QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    // bounded(256) yields 0 to 255, one value per byte, from the fixed seed.
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Text that compresses well but is not one repeated block.
QByteArray lines(int size, quint32 seed)
{
    QByteArray text;
    text.reserve(size + 64);
    for (quint32 i = 0; text.size() < size; ++i)
        text += "line " + QByteArray::number(i) + " of fixture " + QByteArray::number(seed) + '\n';
    text.truncate(size);
    return text;
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Missing parent folders are created first, so callers can name deep paths such as
    // docs/guide/manual.txt directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write ") + path);
}

void run(const QString &program, const QStringList &args, const QString &workDir = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The UTF-8 locale lets 7zz read the non-ASCII file names in the trees as UTF-8.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    // Merging the channels puts the tool's errors and normal output in one stream, which fail
    // prints when the step goes wrong.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // Each tool gets 120000 ms, two minutes. A timeout, a crash or a nonzero exit code all end the
    // generator.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        fail(program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(":\n")
             + QString::fromLocal8Bit(process.readAll()));
}

QString treePath(const QString &name) { return outDir + QStringLiteral("/trees/") + name; }
QString archivePath(const QString &name) { return outDir + QStringLiteral("/archives/") + name + QStringLiteral(".7z"); }

// 7zz a <archive> <items...> <switches...>, run inside the tree.
void pack(const QString &tree, const QString &archive, const QStringList &items, const QStringList &switches)
{
    // -bso0 and -bsp0 silence the normal output and progress lines, so only problems reach the
    // merged output.
    run(sevenZip, QStringList{QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-bsp0"), archive}
                      + items + switches,
        tree);
}

QStringList topLevel(const QString &tree, const QStringList &except = {})
{
    // Hidden entries are included and names are sorted, so the item list passed to 7zz is the same
    // on every run.
    QStringList names = QDir(tree).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &name : except)
        names.removeAll(name);
    return names;
}

// The MD5 table of a tree, keyed by relative paths with backslashes.
QJsonObject tableOf(const QString &tree)
{
    QJsonObject table;
    // Only files are walked, so an empty folder such as empty-dir gets no key.
    QDirIterator it(tree, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read ") + path);
        QString key = QDir(tree).relativeFilePath(path);
        // For example, docs/guide/manual.txt becomes the key docs\guide\manual.txt.
        key.replace(QLatin1Char('/'), QLatin1Char('\\'));
        // toHex gives 32 lowercase hex characters; the one-upper table later differs from the one
        // table only by case.
        table.insert(key, QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex()));
    }
    return table;
}

QByteArray tableText(const QJsonObject &table)
{
    QByteArray json = QJsonDocument(table).toJson(QJsonDocument::Indented);
    // toJson ends lines with a bare LF; each is widened to CRLF here.
    json.replace("\n", "\r\n");
    return json;
}

// One binary resource file holding one file under /res/<alias>.
void makeRcc(const QString &rccName, const QString &alias, const QString &file)
{
    const QString qrc = outDir + QStringLiteral("/qrc/") + rccName + QStringLiteral(".qrc");
    // The alias fixes the path inside the resource whatever the file's own name. The file is given
    // by absolute path because the .qrc lies in a different folder.
    writeFile(qrc, QStringLiteral("<!DOCTYPE RCC><RCC version=\"1.0\"><qresource prefix=\"/res\">"
                                  "<file alias=\"%1\">%2</file></qresource></RCC>\n")
                       .arg(alias, QFileInfo(file).absoluteFilePath()).toUtf8());
    // -binary makes a loadable resource file rather than C++ source, and -no-compress keeps the
    // archive and table bytes stored unchanged.
    run(rccTool, {QStringLiteral("-binary"), QStringLiteral("-no-compress"), qrc, QStringLiteral("-o"),
                  outDir + QLatin1Char('/') + rccName + QStringLiteral(".rcc")});
}

void archiveRcc(const QString &name, const QString &archive)
{
    makeRcc(QStringLiteral("archive-") + name, QStringLiteral("resource/tarvix_resource.7z"), archive);
}

void tableRcc(const QString &name, const QByteArray &text)
{
    const QString file = outDir + QStringLiteral("/tables/") + name + QStringLiteral(".json");
    writeFile(file, text);
    makeRcc(QStringLiteral("table-") + name, QStringLiteral("json/fileMd5.json"), file);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read ") + path);
    return file.readAll();
}

// The tree with every kind of folder and entry the installer meets.
void makeKinds()
{
    const QString tree = treePath(QStringLiteral("kinds"));
    writeFile(tree + QStringLiteral("/readme.txt"), lines(3000, 1));
    writeFile(tree + QStringLiteral("/docs/guide/manual.txt"), lines(20000, 2));
    writeFile(tree + QStringLiteral("/docs/说明.txt"), QStringLiteral("朔岚加速器\r\n说明\r\n").toUtf8());
    writeFile(tree + QStringLiteral("/empty.dat"), QByteArray());
    QDir().mkpath(tree + QStringLiteral("/empty-dir"));
    // Larger than two device chunks, so it is written in three.
    writeFile(tree + QStringLiteral("/big/data.bin"), lines(9000000, 3));
    writeFile(tree + QStringLiteral("/bin/run.sh"), "#!/bin/sh\necho fixture\n");
    // The execute bits on run.sh, the read-only mode of readonly.txt and the fixed time on
    // stamp.txt carry file attributes into the archive.
    QFile::setPermissions(tree + QStringLiteral("/bin/run.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    writeFile(tree + QStringLiteral("/readonly.txt"), "read only\n");
    QFile::setPermissions(tree + QStringLiteral("/readonly.txt"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    writeFile(tree + QStringLiteral("/stamp.txt"), "stamped\n");
    {
        QFile stamp(tree + QStringLiteral("/stamp.txt"));
        const QDateTime when(QDate(2021, 5, 6), QTime(12, 34, 56, 789), Qt::UTC);
        // The file is opened again because setFileTime works on an open file, and the handle
        // inside writeFile is already closed.
        if (!stamp.open(QIODevice::ReadWrite) || !stamp.setFileTime(when, QFileDevice::FileModificationTime))
            fail(QStringLiteral("cannot stamp stamp.txt"));
    }
    writeFile(tree + QStringLiteral("/lib/arm64/native.so"), noise(64 * 1024, 4) + lines(16 * 1024, 5));
    // Random bytes hold plenty of E8/E9 opcodes, so the branch streams are not empty.
    writeFile(tree + QStringLiteral("/app.exe"), noise(150 * 1024, 6));
    writeFile(tree + QStringLiteral("/tool.exe"), noise(90 * 1024, 7) + lines(30 * 1024, 8));

    const QString archive = archivePath(QStringLiteral("kinds"));
    // 7zz a adds to an existing archive, so a leftover archive is removed first. The three pack
    // calls below then append one block each to the same archive.
    QFile::remove(archive);
    // The first block takes everything except the two executables and native.so, with plain LZMA2.
    // -mf=off keeps 7zz from choosing a filter by itself.
    pack(tree, archive, topLevel(tree, {QStringLiteral("app.exe"), QStringLiteral("tool.exe")}),
         {QStringLiteral("-x!lib/arm64/native.so"), QStringLiteral("-m0=LZMA2"), QStringLiteral("-mf=off")});
    // The second block is native.so alone, run through the ARM64 filter before LZMA2.
    pack(tree, archive, {QStringLiteral("lib/arm64/native.so")},
         {QStringLiteral("-m0=ARM64"), QStringLiteral("-m1=LZMA2")});
    // The third block puts the executables through BCJ2. The -mb switches bind BCJ2's first three
    // output streams to coders 1, 2 and 3 in order.
    pack(tree, archive, {QStringLiteral("app.exe"), QStringLiteral("tool.exe")},
         {QStringLiteral("-m0=BCJ2"), QStringLiteral("-m1=LZMA2"), QStringLiteral("-m2=LZMA"),
          QStringLiteral("-m3=LZMA"), QStringLiteral("-mb0s0:1"), QStringLiteral("-mb0s1:2"),
          QStringLiteral("-mb0s2:3")});

    // The archive must really hold the three folder kinds.
    QProcess list;
    // -slt prints one property per line as "Name = value", which the needles match literally.
    // "Blocks = 3" confirms the three packs became separate blocks.
    list.start(sevenZip, {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    list.waitForFinished(60000);
    const QByteArray listing = list.readAll();
    for (const char *needle : {"Blocks = 3", "Method = LZMA2", "Method = ARM64 LZMA2", "Method = BCJ2 LZMA2"})
        if (!listing.contains(needle))
            fail(QStringLiteral("kinds archive lacks \"%1\"").arg(QLatin1String(needle)));

    archiveRcc(QStringLiteral("kinds"), archive);
    // This table hashes the whole tree, including app.exe, tool.exe and native.so, which were
    // packed in the later blocks.
    tableRcc(QStringLiteral("kinds"), tableText(tableOf(tree)));

    // Cut in half: the header at the end is gone.
    const QByteArray whole = readAll(archive);
    // whole.size() / 2 keeps the first half; for a 1000-byte archive, 500 bytes stay.
    writeFile(archivePath(QStringLiteral("truncated")), whole.left(whole.size() / 2));
    archiveRcc(QStringLiteral("truncated"), archivePath(QStringLiteral("truncated")));
}

// One file two levels down, with no directory entries, and its table variants.
void makeOne()
{
    const QString tree = treePath(QStringLiteral("one"));
    const QByteArray content = lines(5000, 9);
    writeFile(tree + QStringLiteral("/deep/er/target.txt"), content);
    const QString archive = archivePath(QStringLiteral("one"));
    QFile::remove(archive);
    pack(tree, archive, {QStringLiteral("deep/er/target.txt")}, {QStringLiteral("-m0=LZMA2")});
    archiveRcc(QStringLiteral("one"), archive);

    const QString key = QStringLiteral("deep\\er\\target.txt");
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    // These tables are written by hand rather than through tableOf, so each variant changes one
    // thing: the case of the digest, a wrong digest, a forward-slash key, or a number in place of
    // the string.
    tableRcc(QStringLiteral("one"), tableText({{key, digest}}));
    tableRcc(QStringLiteral("one-upper"), tableText({{key, digest.toUpper()}}));
    tableRcc(QStringLiteral("one-wrong"),
             tableText({{key, QString::fromLatin1(QCryptographicHash::hash("other", QCryptographicHash::Md5).toHex())}}));
    // The key uses forward slashes, unlike the backslash keys that tableOf and the other variants
    // produce.
    tableRcc(QStringLiteral("one-missing"), tableText({{QStringLiteral("deep/er/target.txt"), digest}}));
    tableRcc(QStringLiteral("one-number"), tableText({{key, 123}}));
}

// One file larger than a device chunk, so it bypasses the file's write buffer.
void makeLarge()
{
    const QString tree = treePath(QStringLiteral("large"));
    writeFile(tree + QStringLiteral("/large.bin"), lines(6000000, 12));
    const QString archive = archivePath(QStringLiteral("large"));
    QFile::remove(archive);
    pack(tree, archive, {QStringLiteral("large.bin")}, {QStringLiteral("-m0=LZMA2")});
    archiveRcc(QStringLiteral("large"), archive);
    tableRcc(QStringLiteral("large"), tableText(tableOf(tree)));
}

// Stored data with a flipped byte: the entry's CRC check fails.
void makeCrc()
{
    const QString tree = treePath(QStringLiteral("crc"));
    writeFile(tree + QStringLiteral("/data/blob.bin"), noise(64 * 1024, 10));
    const QString archive = archivePath(QStringLiteral("crc"));
    QFile::remove(archive);
    // -m0=Copy stores the bytes unchanged, so an offset into the archive maps to a fixed byte of
    // blob.bin.
    pack(tree, archive, {QStringLiteral("data/blob.bin")}, {QStringLiteral("-m0=Copy")});
    QByteArray bytes = readAll(archive);
    // Stored data begins right after the 32-byte signature header.
    bytes[32 + 1000] = char(bytes[32 + 1000] ^ 0x5A);
    // The flipped byte is byte 1000 of blob.bin, since 32 + 1000 lies inside the 64 KiB of stored
    // data.
    writeFile(archive, bytes);
    archiveRcc(QStringLiteral("crc"), archive);
    tableRcc(QStringLiteral("crc"), tableText(tableOf(tree)));
}

// Entries whose stored paths would leave the install folder.
void makeEscapes()
{
    // "../escape.txt": packed from a subfolder with the path kept as given.
    const QString tree = treePath(QStringLiteral("dotdot"));
    writeFile(tree + QStringLiteral("/escape.txt"), "outside\n");
    QDir().mkpath(tree + QStringLiteral("/inner"));
    const QString dotdot = archivePath(QStringLiteral("dotdot"));
    QFile::remove(dotdot);
    // The run starts in inner and -spf keeps the path as typed, so the stored name is
    // ../escape.txt rather than escape.txt.
    pack(tree + QStringLiteral("/inner"), dotdot, {QStringLiteral("../escape.txt")}, {QStringLiteral("-spf")});
    archiveRcc(QStringLiteral("dotdot"), dotdot);
    // The key mirrors the stored path with a backslash, so the entry also has a digest in its
    // table.
    tableRcc(QStringLiteral("dotdot"),
             tableText({{QStringLiteral("..\\escape.txt"),
                         QString::fromLatin1(QCryptographicHash::hash("outside\n", QCryptographicHash::Md5).toHex())}}));

    // An absolute path; the source is removed afterwards, so a written entry would show.
    const QString victim = treePath(QStringLiteral("absolute")) + QStringLiteral("/victim.txt");
    writeFile(victim, "absolute\n");
    const QString absolute = archivePath(QStringLiteral("absolute"));
    QFile::remove(absolute);
    // The victim is named by its full path together with -spf, so the archive stores that absolute
    // path.
    pack(treePath(QStringLiteral("absolute")), absolute, {victim}, {QStringLiteral("-spf")});
    QFile::remove(victim);
    QString key = victim;
    // For example, /out/trees/absolute/victim.txt becomes \out\trees\absolute\victim.txt, matching
    // the stored path.
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    archiveRcc(QStringLiteral("absolute"), absolute);
    tableRcc(QStringLiteral("absolute"),
             tableText({{key, QString::fromLatin1(QCryptographicHash::hash("absolute\n", QCryptographicHash::Md5).toHex())}}));
}

// N small top-level files f000.txt, f001.txt, ...
void makeProgress(int count)
{
    const QString name = QStringLiteral("progress-%1").arg(count);
    const QString tree = treePath(name);
    // Starting from an empty tree makes tableOf see only the files written for this count.
    QDir(tree).removeRecursively();
    QStringList files;
    for (int i = 0; i < count; ++i) {
        // Names are zero-padded to three digits: 7 gives f007.txt and 273 gives f273.txt.
        const QString file = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        writeFile(tree + QLatin1Char('/') + file, "entry " + QByteArray::number(i) + '\n');
        files << file;
    }
    const QString archive = archivePath(name);
    QFile::remove(archive);
    pack(tree, archive, files, {QStringLiteral("-m0=LZMA2")});
    archiveRcc(name, archive);
    tableRcc(name, tableText(tableOf(tree)));
}

void makeOddities()
{
    // An archive without entries: add one file, then delete it again.
    const QString tree = treePath(QStringLiteral("empty"));
    writeFile(tree + QStringLiteral("/gone.txt"), "gone\n");
    const QString empty = archivePath(QStringLiteral("empty"));
    QFile::remove(empty);
    pack(tree, empty, {QStringLiteral("gone.txt")}, {});
    // d runs inside the tree like pack, so gone.txt names the same stored entry that was just
    // added.
    run(sevenZip, {QStringLiteral("d"), QStringLiteral("-bso0"), QStringLiteral("-bsp0"), empty,
                   QStringLiteral("gone.txt")}, tree);
    archiveRcc(QStringLiteral("empty"), empty);
    // An empty initializer gives an empty JSON object, "{}" plus a CRLF.
    tableRcc(QStringLiteral("empty"), tableText({}));

    // This is 4096 bytes of plain text packed as if it were the archive.
    writeFile(archivePath(QStringLiteral("notarchive")), lines(4096, 11));
    archiveRcc(QStringLiteral("notarchive"), archivePath(QStringLiteral("notarchive")));

    // A top-level array is valid JSON but not an object.
    tableRcc(QStringLiteral("array"), QJsonDocument(QJsonArray{QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")}).toJson());
    // The text stops after the first member, with no closing brace, so it does not parse.
    tableRcc(QStringLiteral("broken"), "{\r\n    \"readme.txt\": \"d41d8cd98f00b204e9800998ecf8427e\",\r\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name plus exactly three arguments are required. Any other count exits with 2,
    // apart from the 1 that fail uses.
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: make_archive_fixtures <out-dir> <7zz> <rcc>\n");
        return 2;
    }
    // The path is made absolute because run gives 7zz a tree as its working folder, and archive
    // and qrc paths must still resolve from there.
    outDir = QDir(args.at(1)).absolutePath();
    sevenZip = args.at(2);
    rccTool = args.at(3);
    // Wiping the output folder first keeps fixtures from an earlier run from surviving next to new
    // ones.
    QDir(outDir).removeRecursively();
    QDir().mkpath(outDir + QStringLiteral("/archives"));

    makeKinds();
    makeOne();
    makeLarge();
    makeCrc();
    makeEscapes();
    for (int count : {1, 3, 100, 101, 274})
        makeProgress(count);
    makeOddities();

    // The stamp is written last, so it exists only after every maker has succeeded; any earlier
    // failure exits before this line.
    writeFile(outDir + QStringLiteral("/fixtures.stamp"), "ok\n");
    return 0;
}
