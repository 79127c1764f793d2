// The file version stand-in: the version record embedded at build time, read back from
// executables of any ELF class and byte order, and nothing from files without one.
#include "fileversion.h"
#include "installerrun.h"
#include "systeminfo.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <elf.h>
#include <sys/stat.h>

// Like the installer, this program carries the build's version record.
TARVIX_EMBED_FILE_VERSION();

namespace {

// One ELF note as makeElf writes it: the name size counts the terminating zero, then come the
// description size and the type, and the name and the description are each padded to 4 bytes.
struct Note
{
    QByteArray name; // without the terminating zero
    quint32 type;
    QByteArray desc;
};

// Writes numbers of a chosen width in a chosen byte order.
class Writer
{
public:
    explicit Writer(bool bigEndian) : bigEndian_(bigEndian) {}

    // Writes the low width bytes of value. For example, put(0x0102, 2) gives 01 02 in big-endian
    // order and 02 01 in little-endian order; any bytes above width are dropped.
    void put(quint64 value, int width)
    {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (bigEndian_ ? width - 1 - i : i);
            bytes.append(char((value >> shift) & 0xff));
        }
    }
    // Appends zeros until the size is a multiple of alignment, and appends nothing when it already
    // is.
    void pad(int alignment)
    {
        while (bytes.size() % alignment)
            bytes.append('\0');
    }

    QByteArray bytes;

private:
    bool bigEndian_;
};

// Four 16-bit parts make 8 bytes. For example, 11, 2, 0, 4 in little-endian order gives 0B 00 02
// 00 00 00 04 00.
QByteArray versionDesc(bool bigEndian, quint16 a, quint16 b, quint16 c, quint16 d)
{
    Writer w(bigEndian);
    for (quint16 part : {a, b, c, d})
        w.put(part, 2);
    return w.bytes;
}

// A minimal ELF file: header, one note section holding the given notes, and a section
// table of the null section and that note section.
QByteArray makeElf(bool wide, bool bigEndian, const QList<Note> &notes)
{
    // The two ELF classes differ here: the header is 64 or 52 bytes, a section entry is 64 or 40
    // bytes, and address-sized fields are 8 or 4 bytes.
    const int word = wide ? 8 : 4;
    const int headerSize = wide ? 64 : 52;
    const int sectionEntrySize = wide ? 64 : 40;

    Writer noteData(bigEndian);
    for (const Note &note : notes) {
        noteData.put(quint64(note.name.size() + 1), 4);
        noteData.put(quint64(note.desc.size()), 4);
        noteData.put(note.type, 4);
        noteData.bytes += note.name;
        noteData.bytes.append('\0');
        noteData.pad(4);
        noteData.bytes += note.desc;
        noteData.pad(4);
    }
    const quint64 notesOffset = quint64(headerSize);
    // The section table starts on an 8-byte boundary. For one "TarVix" note in a 64-bit file, the
    // note takes 12 header bytes, 8 bytes of name and 8 bytes of description, so 64 + 28 = 92,
    // which rounds up to 96.
    const quint64 tableOffset = (notesOffset + quint64(noteData.bytes.size()) + 7) & ~quint64(7);

    Writer w(bigEndian);
    // The identification bytes are the magic, class, byte order and version; pad(16) zero-fills
    // the rest of them.
    w.bytes.append("\x7f" "ELF", 4);
    w.put(wide ? ELFCLASS64 : ELFCLASS32, 1);
    w.put(bigEndian ? ELFDATA2MSB : ELFDATA2LSB, 1);
    w.put(EV_CURRENT, 1);
    w.pad(16);
    w.put(ET_EXEC, 2);
    w.put(EM_NONE, 2);
    w.put(EV_CURRENT, 4);
    w.put(0, word);           // entry
    w.put(0, word);           // program headers
    w.put(tableOffset, word); // section headers
    w.put(0, 4);              // flags
    w.put(quint64(headerSize), 2);
    // Program header entry size and count are both zero, since the file has no program headers.
    w.put(0, 2);
    w.put(0, 2);
    w.put(quint64(sectionEntrySize), 2);
    w.put(2, 2); // sections
    w.put(0, 2); // section name table
    w.bytes += noteData.bytes;
    // This padding must land exactly on tableOffset, which was computed above, because the header
    // already points there.
    w.pad(8);

    w.bytes += QByteArray(sectionEntrySize, '\0'); // the null section
    w.put(0, 4);                                   // name
    w.put(SHT_NOTE, 4);
    w.put(SHF_ALLOC, word);
    w.put(0, word); // address
    w.put(notesOffset, word);
    w.put(quint64(noteData.bytes.size()), word);
    w.put(0, 4); // link
    w.put(0, 4); // info
    // The note section gets an alignment of 4, matching the note padding, and an entry size of 0.
    w.put(4, word);
    w.put(0, word);
    return w.bytes;
}

} // namespace

class FileVersionTest : public QObject
{
    Q_OBJECT

private slots:
    void builtExecutables_data();
    void builtExecutables();
    void craftedFiles_data();
    void craftedFiles();
    void namedPipeIsNotOpened();
    void ownVersion();

private:
    // One temporary folder serves every test; craftedFiles names each file after its data tag.
    QTemporaryDir dir_;
};

void FileVersionTest::builtExecutables_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("installer") << tarvixtest::installerPath()
                               << "11.2.0.4";
    QTest::newRow("executable without a record") << QStringLiteral(TARVIX_PROGRAM_MD5TABLE)
                                                 << "";
    QTest::newRow("missing file") << tarvixtest::sandboxRoot() + QStringLiteral("/no/such/file") << "";
    QTest::newRow("folder") << tarvixtest::sandboxRoot() << "";
    QTest::newRow("empty path") << QString() << "";
}

void FileVersionTest::builtExecutables()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(getFileVersion(path), expected);
}

void FileVersionTest::craftedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // A GNU build-id note precedes the version note, so the reader has to step over notes of other
    // owners.
    const Note gnu{"GNU", NT_GNU_BUILD_ID, QByteArray(20, '\x5a')};
    QTest::newRow("32-bit, big-endian")
        << makeElf(false, true, {Note{"TarVix", 1, versionDesc(true, 1, 2, 3, 65535)}})
        << "1.2.3.65535";
    QTest::newRow("64-bit, little-endian, after another note")
        << makeElf(true, false, {gnu, Note{"TarVix", 1, versionDesc(false, 11, 2, 0, 4)}})
        << "11.2.0.4";
    QTest::newRow("another owner") << makeElf(true, false, {Note{"TarVax", 1, versionDesc(false, 1, 2, 3, 4)}})
                                   << "";
    QTest::newRow("another type") << makeElf(true, false, {Note{"TarVix", 2, versionDesc(false, 1, 2, 3, 4)}})
                                  << "";
    QTest::newRow("record too short") << makeElf(true, false, {Note{"TarVix", 1, QByteArray(6, '\1')}})
                                      << "";
    QTest::newRow("no notes") << makeElf(true, false, {}) << "";

    QByteArray overlong = makeElf(true, false, {Note{"TarVix", 1, versionDesc(false, 1, 2, 3, 4)}});
    // The notes start right after the 64-byte header, and offset 4 within the first note is its
    // little-endian description size. Setting its low byte to 0x7f turns 8 into 127, which runs
    // past the 28-byte section.
    overlong[64 + 4] = '\x7f'; // the note's description size, past the end of its section
    QTest::newRow("note larger than its section") << overlong << "";

    QFile installer(tarvixtest::installerPath());
    QVERIFY(installer.open(QIODevice::ReadOnly));
    // The first 4096 bytes of the real installer must yield no version.
    QTest::newRow("installer cut short") << installer.read(4096) << "";
    QTest::newRow("text file") << QByteArray("11.2.0.4\n") << "";
    QTest::newRow("empty file") << QByteArray() << "";
}

void FileVersionTest::craftedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    QVERIFY(dir_.isValid());
    const QString path = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();

    QCOMPARE(getFileVersion(path), expected);
}

void FileVersionTest::namedPipeIsNotOpened()
{
    // Opening a pipe for reading would wait for a writer that never comes.
    QVERIFY(dir_.isValid());
    const QString path = dir_.filePath(QStringLiteral("pipe"));
    // Created with mode 0600; the call must return an empty string rather than block on the pipe.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QCOMPARE(getFileVersion(path), QString());
}

void FileVersionTest::ownVersion()
{
    QCOMPARE(platform::ownExecutablePath(), QCoreApplication::applicationFilePath());
    QCOMPARE(getAppVersion(), QStringLiteral("11.2.0.4"));

    // The version is cleared first, so only adoptOwnVersion can bring it back from the embedded
    // record.
    QCoreApplication::setApplicationVersion(QString());
    platform::adoptOwnVersion();
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("11.2.0.4"));
}

TARVIX_TEST_GUILESS_MAIN(FileVersionTest)
#include "tst_fileversion.moc"
