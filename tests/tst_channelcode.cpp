// The sub-channel string and the channel rewrite, over the worked examples of the channel
// codes, plus the member function on a context built from patched channel buffers.
#include "channelcode.h"
#include "installerinfo.h"
#include "messagerecorder.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

#include <cstring>

namespace {

// Sets one exported buffer to text, zero-filling the rest as a channel tool would.
template <std::size_t N>
void setBuffer(char (&buffer)[N], const char *text)
{
    // The whole buffer is zeroed, then at most N-1 characters are copied, so the last byte always
    // stays zero. For example, with N=8, "channelalpha" is stored as "channel" followed by a zero.
    std::memset(buffer, 0, N);
    std::strncpy(buffer, text, N - 1);
}

} // namespace

// `initTestCase` saves the two global code buffers, and `cleanup` restores them after each test
// function. This keeps the patches made by `memberUsesRunningExecutable` from reaching later
// tests.
class TestChannelCode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void workedExamples_data();
    void workedExamples();
    void memberUsesRunningExecutable_data();
    void memberUsesRunningExecutable();

private:
    QByteArray savedChannel;
    QByteArray savedSubChannel;
};

void TestChannelCode::initTestCase()
{
    // `sizeof` copies the full arrays, zero padding included, so `cleanup` restores every byte,
    // not just the text.
    savedChannel = QByteArray(::channelCode, sizeof ::channelCode);
    savedSubChannel = QByteArray(::subchannelCode, sizeof ::subchannelCode);
    // Makes the process-wide holder live, so the getters of other contexts answer too.
    QVERIFY(InstallerInfo::instance() != nullptr);
}

void TestChannelCode::cleanup()
{
    std::memcpy(::channelCode, savedChannel.constData(), sizeof ::channelCode);
    std::memcpy(::subchannelCode, savedSubChannel.constData(), sizeof ::subchannelCode);
}

void TestChannelCode::workedExamples_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("fileName");
    // Null and empty differ here: the "stored code ends in separator" row expects an empty
    // channel, while foreign rows expect a null result.
    QTest::addColumn<QString>("expected"); // null when no string is returned
    QTest::addColumn<QString>("channelAfter");

    const QString alpha = QStringLiteral("channelalpha");
    // "setup_1234" ends in "_1234", so the tail "1234" is appended after the stored code. The
    // channel becomes "abcdtarvix", the stored code's part after its last "_".
    QTest::newRow("tail of base name") << "corvane_abcdtarvix" << "setup_1234.exe"
                                       << "corvane_abcdtarvix_1234.exe" << "abcdtarvix";
    QTest::newRow("no separator in name") << "corvane_abcdtarvix" << "setup.exe"
                                          << "corvane_abcdtarvix_setup.exe" << "abcdtarvix";
    QTest::newRow("dot cuts the base name") << "corvane_abcdtarvix" << "setup_beta.2_77.exe"
                                            << "corvane_abcdtarvix_beta.exe" << "abcdtarvix";
    QTest::newRow("name ends in separator") << "corvane_abcdtarvix" << "setup_.exe"
                                            << "corvane_abcdtarvix_.exe" << "abcdtarvix";
    QTest::newRow("stored code with two separators") << "corvane_a_b" << "setup_88.exe"
                                                     << "corvane_a_b_88.exe" << "b";
    QTest::newRow("stored family word alone") << "corvane" << "setup_88.exe"
                                              << "corvane_88.exe" << "corvane";
    QTest::newRow("stored code ends in separator") << "corvane_x_" << "setup_88.exe"
                                                   << "corvane_x__88.exe" << "";
    // A stored code without the "corvane" family gives a null result and leaves the channel at the
    // "channelalpha" every row starts from.
    QTest::newRow("stored code of another family") << "partner_x" << "setup_88.exe"
                                                   << QString() << alpha;
    // With nothing stored, the file name is returned as given. In "corvane_spring_88" the channel
    // becomes "spring", the part before the last "_" part.
    QTest::newRow("file name decides") << "" << "corvane_spring_88.exe"
                                       << "corvane_spring_88.exe" << "spring";
    QTest::newRow("file name with one separator") << "" << "corvane_88.exe"
                                                  << "corvane_88.exe" << "corvane";
    QTest::newRow("file name without separator") << "" << "corvane.exe"
                                                 << "corvane.exe" << alpha;
    QTest::newRow("file name of another family") << "" << "setup_88.exe" << QString() << alpha;
    QTest::newRow("family word is case-sensitive") << "" << "Corvane_spring_88.exe"
                                                   << QString() << alpha;
}

void TestChannelCode::workedExamples()
{
    QFETCH(QString, stored);
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    QFETCH(QString, channelAfter);

    tarvixtest::MessageRecorder recorder;
    // Dots and separators in the folder must not reach the name's parts.
    const QString path = QStringLiteral("/srv/dl.v2_corvane_x/") + fileName;
    QString channel = QStringLiteral("channelalpha");
    // The channel is passed by reference and rewritten in place; `channelAfter` checks that
    // rewrite.
    const QString result = deriveSubChannelCode(stored, path, channel);

    QCOMPARE(result, expected);
    // QCOMPARE treats null and empty strings as equal, so nullness is checked separately.
    QCOMPARE(result.isNull(), expected.isNull());
    QCOMPARE(channel, channelAfter);
    // Exactly one debug message is logged, and it carries the bare file name, never the folder.
    QCOMPARE(recorder.texts(), QStringList(QStringLiteral("Executable name:%1").arg(fileName)));
    QCOMPARE(recorder.messages().first().type, QtDebugMsg);
}

void TestChannelCode::memberUsesRunningExecutable_data()
{
    QTest::addColumn<QByteArray>("storedBuffer");
    QTest::addColumn<QString>("expectedPrefix"); // null when no string is returned
    QTest::addColumn<QString>("channelAfter");

    QTest::newRow("built-in buffers") << QByteArray("corvane_abcdtarvix")
                                      << "corvane_abcdtarvix_" << "abcdtarvix";
    QTest::newRow("patched code") << QByteArray("corvane_a_b") << "corvane_a_b_" << "b";
    QTest::newRow("patched foreign code") << QByteArray("partner_x") << QString()
                                          << "channelalpha";
}

// The member reads the code stored in its own context and the running executable's name
// ("tst_channelcode": its last "_" part is "channelcode").
void TestChannelCode::memberUsesRunningExecutable()
{
    QFETCH(QByteArray, storedBuffer);
    QFETCH(QString, expectedPrefix);
    QFETCH(QString, channelAfter);

    // The buffers are patched before the context is built, because the context reads them.
    setBuffer(::channelCode, "channelalpha");
    setBuffer(::subchannelCode, storedBuffer.constData());
    InstallerInfo context(nullptr);
    QCOMPARE(context.getChannelCode(), QStringLiteral("channelalpha"));

    tarvixtest::MessageRecorder recorder;
    const QString result = context.getSubChannelCode();
    const QString fileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // This pins the name that the expected "channelcode.exe" suffix below is derived from.
    QCOMPARE(fileName, QStringLiteral("tst_channelcode"));
    if (expectedPrefix.isNull())
        QVERIFY(result.isNull());
    else
        QCOMPARE(result, expectedPrefix + QStringLiteral("channelcode.exe"));
    // Read after `getSubChannelCode`, this shows the member stores its channel rewrite in the
    // context.
    QCOMPARE(context.getChannelCode(), channelAfter);
    QCOMPARE(recorder.texts(), QStringList(QStringLiteral("Executable name:%1").arg(fileName)));
    QCOMPARE(recorder.messages().first().type, QtDebugMsg);
}

TARVIX_TEST_GUILESS_MAIN(TestChannelCode)
#include "tst_channelcode.moc"
