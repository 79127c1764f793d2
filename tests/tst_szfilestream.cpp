// The decoder's file layer over Qt devices: chunked transfers, seeking, opening and closing.
#include "szfilestream.h"
#include "testsupport.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

namespace {

// A device over an in-memory block that records every call the layer makes and can stop
// early (0) or fail (-1) at a chosen call.
class ScriptedDevice : public QIODevice
{
public:
    // Fills the block with a pattern that is not all zeros, so a read at the wrong offset shows up
    // in comparisons; for example, byte 2 is 2 * 7 + 3 = 17.
    explicit ScriptedDevice(qint64 length)
        : data(size_t(length), 0)
    {
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + 3);
    }

    std::vector<qint64> calls; // requested sizes, in order
    int zeroAtCall = -1;       // this call (0-based) moves nothing
    int failAtCall = -1;       // this call reports an error
    // Makes every seek fail, to test how the layer reports a failed seek.
    bool failSeek = false;
    std::vector<char> data;

    // Random access, so seek and pos behave as they would on a file.
    bool isSequential() const override { return false; }
    qint64 size() const override { return qint64(data.size()); }
    bool seek(qint64 pos) override
    {
        // Refuses positions outside 0..size, so seeking past the end fails as it would on a
        // bounded file.
        if (failSeek || pos < 0 || pos > size())
            return false;
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        // The call index counts reads and writes alike, so zeroAtCall and failAtCall pick the n-th
        // transfer of either kind.
        const int call = int(calls.size());
        calls.push_back(max);
        if (call == failAtCall)
            return -1;
        if (call == zeroAtCall)
            return 0;
        // Copies only up to the end of the block.
        const qint64 n = qMin(max, size() - pos());
        memcpy(out, data.data() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *in, qint64 len) override
    {
        const int call = int(calls.size());
        calls.push_back(len);
        if (call == failAtCall)
            return -1;
        if (call == zeroAtCall)
            return 0;
        const qint64 n = qMin(len, size() - pos());
        memcpy(data.data() + pos(), in, size_t(n));
        return n;
    }
};

// 4 MiB (4 × 1024 × 1024), the largest piece the layer hands the device per call, as the transfer
// rows expect.
constexpr qint64 kChunk = 4194304;

// A stream record over an open device of 20,000 bytes, positioned at start.
struct StreamOverDevice
{
    explicit StreamOverDevice(qint64 start)
    {
        device.open(QIODevice::ReadOnly);
        device.seek(start);
        stream.file.device = &device;
        // Sets up the stream's vt, through which ISeekInStream_Read and ISeekInStream_Seek reach
        // the device.
        FileInStream_CreateVTable(&stream);
    }
    // 20,000 bytes, so seeks relative to the end land near 20000.
    ScriptedDevice device{20000};
    CFileInStream stream{};
};

} // namespace

class tst_SzFileStream : public QObject
{
    Q_OBJECT

private slots:
    void transfer_data();
    void transfer();
    void readFillsBufferInOrder();
    void seek_data();
    void seek();
    void seekWithUnknownOriginTouchesNothing();
    void failedSeekReportsDevicePosition();
    void streamReadReportsReadError();
    void openAndClose();
    void outFileOpenEmptiesExistingFile();
};

void tst_SzFileStream::transfer_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<qint64>("wanted");
    QTest::addColumn<int>("zeroAtCall");
    QTest::addColumn<int>("failAtCall");
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("moved");
    QTest::addColumn<QList<qint64>>("calls");

    for (bool write : {false, true}) {
        const char *kind = write ? "write" : "read";
        // Nothing requested means no device call at all.
        QTest::addRow("%s nothing", kind) << write << qint64(0) << -1 << -1 << 0 << qint64(0) << QList<qint64>{};
        QTest::addRow("%s one chunk", kind) << write << qint64(1000) << -1 << -1 << 0 << qint64(1000)
                                            << QList<qint64>{1000};
        QTest::addRow("%s exactly one chunk", kind) << write << kChunk << -1 << -1 << 0 << kChunk
                                                    << QList<qint64>{kChunk};
        // 10,000,000 bytes are two full chunks of 4,194,304 plus 1,611,392 left over.
        QTest::addRow("%s three chunks", kind) << write << qint64(10000000) << -1 << -1 << 0 << qint64(10000000)
                                               << QList<qint64>{kChunk, kChunk, 10000000 - 2 * kChunk};
        // The second call moves nothing: the result is still 0, only the first chunk counts, and
        // no third call follows.
        QTest::addRow("%s stops early", kind) << write << qint64(10000000) << 1 << -1 << 0 << kChunk
                                              << QList<qint64>{kChunk, kChunk};
        // The second call fails: the result is 1, and only one chunk was moved.
        QTest::addRow("%s fails on second chunk", kind) << write << qint64(10000000) << -1 << 1 << 1 << kChunk
                                                        << QList<qint64>{kChunk, kChunk};
        // Failure on the first call means nothing was moved.
        QTest::addRow("%s fails at once", kind) << write << qint64(10) << -1 << 0 << 1 << qint64(0)
                                                << QList<qint64>{10};
    }
}

void tst_SzFileStream::transfer()
{
    QFETCH(bool, write);
    QFETCH(qint64, wanted);
    QFETCH(int, zeroAtCall);
    QFETCH(int, failAtCall);
    QFETCH(int, result);
    QFETCH(qint64, moved);
    QFETCH(QList<qint64>, calls);

    // 12,000,000 bytes, which leaves room for every row's 10,000,000.
    ScriptedDevice device(12000000);
    device.zeroAtCall = zeroAtCall;
    device.failAtCall = failAtCall;
    // Unbuffered, so the device sees exactly the calls the layer makes.
    QVERIFY(device.open((write ? QIODevice::WriteOnly : QIODevice::ReadOnly) | QIODevice::Unbuffered));
    CSzFile file{&device};
    // One extra byte, so that an empty request still has a valid buffer pointer.
    std::vector<char> buffer(size_t(wanted) + 1, 'x');
    size_t size = size_t(wanted);
    // size goes in as the request and comes back as the number of bytes moved.
    const int rc = write ? File_Write(&file, buffer.data(), &size) : File_Read(&file, buffer.data(), &size);
    QCOMPARE(rc, result);
    QCOMPARE(qint64(size), moved);
    QCOMPARE(QList<qint64>(device.calls.begin(), device.calls.end()), calls);
    // The device position agrees with the count reported.
    QCOMPARE(device.pos(), moved);
}

void tst_SzFileStream::readFillsBufferInOrder()
{
    ScriptedDevice device(10000000);
    QVERIFY(device.open(QIODevice::ReadOnly));
    CSzFile file{&device};
    std::vector<char> buffer(10000000);
    size_t size = buffer.size();
    // Ten million bytes span three chunks, so comparing the whole buffer shows that each chunk
    // landed at its own offset.
    QCOMPARE(File_Read(&file, buffer.data(), &size), 0);
    QCOMPARE(size, buffer.size());
    QVERIFY(buffer == device.data);
}

void tst_SzFileStream::seek_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("origin");
    QTest::addColumn<qint64>("landed");

    QTest::newRow("set") << qint64(100) << qint64(5000) << int(SZ_SEEK_SET) << qint64(5000);
    QTest::newRow("current forward") << qint64(100) << qint64(50) << int(SZ_SEEK_CUR) << qint64(150);
    QTest::newRow("current back") << qint64(100) << qint64(-40) << int(SZ_SEEK_CUR) << qint64(60);
    // End with offset 0 lands on the size, 20,000.
    QTest::newRow("end") << qint64(100) << qint64(0) << int(SZ_SEEK_END) << qint64(20000);
    // 20,000 - 20 = 19,980.
    QTest::newRow("before end") << qint64(100) << qint64(-20) << int(SZ_SEEK_END) << qint64(19980);
}

void tst_SzFileStream::seek()
{
    QFETCH(qint64, start);
    QFETCH(qint64, offset);
    QFETCH(int, origin);
    QFETCH(qint64, landed);

    StreamOverDevice s(start);
    ScriptedDevice &device = s.device;
    QCOMPARE(device.pos(), start);
    // pos carries the offset in and the landed position out.
    Int64 pos = offset;
    QCOMPARE(ISeekInStream_Seek(&s.stream.vt, &pos, ESzSeek(origin)), SZ_OK);
    QCOMPARE(qint64(pos), landed);
    QCOMPARE(device.pos(), landed);

    // The stream reads on from where it landed.
    char byte = 0;
    size_t one = 1;
    // At the end there is no byte left to read, so only positions inside the block are read back.
    if (landed < device.size()) {
        QCOMPARE(ISeekInStream_Read(&s.stream.vt, &byte, &one), SZ_OK);
        QCOMPARE(one, size_t(1));
        QCOMPARE(byte, device.data[size_t(landed)]);
    }
}

void tst_SzFileStream::seekWithUnknownOriginTouchesNothing()
{
    StreamOverDevice s(123);
    Int64 pos = 77;
    // Origin 3 is none of the known origins, so the call returns an error and leaves pos and the
    // device as they were.
    QCOMPARE(FileInStream_Seek(&s.stream.vt, &pos, ESzSeek(3)), SZ_ERROR_READ);
    QCOMPARE(qint64(pos), qint64(77));
    QCOMPARE(s.device.pos(), qint64(123));
}

void tst_SzFileStream::failedSeekReportsDevicePosition()
{
    StreamOverDevice s(321);
    Int64 pos = 999999; // past the end
    QCOMPARE(FileInStream_Seek(&s.stream.vt, &pos, SZ_SEEK_SET), SZ_ERROR_READ);
    // On failure, pos reports where the device still is (321), not the requested position.
    QCOMPARE(qint64(pos), qint64(321));

    // Now the device's own seek fails, and this is checked for a relative seek too.
    s.device.failSeek = true;
    pos = 10;
    QCOMPARE(FileInStream_Seek(&s.stream.vt, &pos, SZ_SEEK_CUR), SZ_ERROR_READ);
    QCOMPARE(qint64(pos), qint64(321));
}

void tst_SzFileStream::streamReadReportsReadError()
{
    StreamOverDevice s(0);
    // The very first read call fails.
    s.device.failAtCall = 0;
    char buffer[64];
    size_t size = sizeof buffer;
    QCOMPARE(ISeekInStream_Read(&s.stream.vt, buffer, &size), SZ_ERROR_READ);
    // Nothing was read, so size goes back to 0.
    QCOMPARE(size, size_t(0));
}

void tst_SzFileStream::openAndClose()
{
    // Never opened: closing does nothing.
    CSzFile file{nullptr};
    QCOMPARE(File_Close(&file), 0);

    // A device that will not open leaves the record as it was.
    QFile missing(QStringLiteral(":/no/such/resource"));
    // 1 signals failure, and device stays null.
    QCOMPARE(InFile_Open(&file, &missing), 1);
    QVERIFY(file.device == nullptr);

    QBuffer buffer;
    buffer.setData("0123456789");
    QCOMPARE(InFile_Open(&file, &buffer), 0);
    QCOMPARE(file.device, static_cast<QIODevice *>(&buffer));
    // QBuffer adds Unbuffered on its own.
    QCOMPARE(buffer.openMode() & ~QIODevice::OpenMode(QIODevice::Unbuffered),
             QIODevice::OpenMode(QIODevice::ReadOnly));

    QCOMPARE(File_Close(&file), 0);
    QVERIFY(!buffer.isOpen());
    QCOMPARE(file.device, static_cast<QIODevice *>(&buffer)); // kept after closing
    QCOMPARE(File_Close(&file), 0);                           // already closed
    QVERIFY(!buffer.isOpen());
}

void tst_SzFileStream::outFileOpenEmptiesExistingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile existing(dir.filePath(QStringLiteral("out.bin")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("old content that must go");
    existing.close();

    // Output names are relative to the current directory, as the extraction gives them.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Restores the directory on every exit, including early returns from a failed QVERIFY.
    const auto restore = qScopeGuard([&saved] { QDir::setCurrent(saved); });
    QFile file(QStringLiteral("out.bin"));
    CSzFile record{nullptr};
    QCOMPARE(OutFile_Open(&record, &file), 0);
    // Opened read-write with truncation, so the old content is gone before anything is written.
    QCOMPARE(file.openMode(), QIODevice::ReadWrite | QIODevice::Truncate);
    QCOMPARE(file.size(), qint64(0));
    size_t size = 3;
    QCOMPARE(File_Write(&record, "new", &size), 0);
    QCOMPARE(File_Close(&record), 0);
    QVERIFY(existing.open(QIODevice::ReadOnly));
    // Only the three new bytes remain.
    QCOMPARE(existing.readAll(), QByteArray("new"));

    QVERIFY(QDir().mkdir(QStringLiteral("folder")));
    QFile inFolder(QStringLiteral("folder")); // a folder cannot be opened as a file
    CSzFile other{nullptr};
    // Returns 1 on failure and leaves the record untouched.
    QCOMPARE(OutFile_Open(&other, &inFolder), 1);
    QVERIFY(other.device == nullptr);
}

TARVIX_TEST_GUILESS_MAIN(tst_SzFileStream)
#include "tst_szfilestream.moc"
