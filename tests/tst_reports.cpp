// The statistics reports against real local servers: plain HTTP and TLS on 127.0.0.1, the
// documents byte for byte, the host switch, and every way a report can fail.
#include "fileversion.h"
#include "installerinfo.h"
#include "installerreport.h"
#include "messagerecorder.h"
#include "recordingserver.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <memory>

// This test program carries the installer's version record, so the reports it sends name
// the same version as the installer's.
TARVIX_EMBED_FILE_VERSION();

namespace {

// Every report must be a POST to this path; the URL traces checked below repeat it after the
// scheme and host.
const QByteArray kReportPath = "/tools/aliyun/behavior/report";
// initTestCase writes this lower-case id into the hardware-id file, and every expected document
// carries it unchanged as hardware_id.
const QString kHardwareId = QStringLiteral("aa:bb:cc:0d:ee:ff");

// The install-result document as the service receives it.
QByteArray resultDocument(int code, bool autoStart, const QString &channel)
{
    // Builds the expected body with keys in sorted order, four-space indent and a closing newline.
    // cancel_autostart is the inverse of autoStart, and is_success is 1 only for code 0. For
    // example, code 322 with auto-start off gives cancel_autostart 1, install_fail 322 and
    // is_success 0.
    return QStringLiteral("{\n"
                          "    \"cancel_autostart\": %1,\n"
                          "    \"client_version\": \"11.2.0.4\",\n"
                          "    \"event\": \"install_client\",\n"
                          "    \"hardware_id\": \"%2\",\n"
                          "    \"install_fail\": %3,\n"
                          "    \"install_version\": \"11.2.0.4\",\n"
                          "    \"is_success\": %4,\n"
                          "    \"os_type\": 0,\n"
                          "    \"src_channel\": \"%5\"\n"
                          "}\n")
        .arg(QString::number(autoStart ? 0 : 1), kHardwareId, QString::number(code),
             QString::number(code == 0 ? 1 : 0), channel)
        .toUtf8();
}

// Resolves a certificate or key file in the TLS directory that the build passes in as
// TARVIX_TEST_TLS_DIR.
QString tlsFile(const char *name)
{
    return QStringLiteral(TARVIX_TEST_TLS_DIR "/") + QLatin1String(name);
}

} // namespace

// Each slot runs the installer's report calls against RecordingServer instances on 127.0.0.1. It
// checks the requests those servers captured and the trace texts the recorder collected.
class ReportsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void documents_data();
    void documents();
    void channelCodeOfTheContext_data();
    void channelCodeOfTheContext();
    void hostSwitch_data();
    void hostSwitch();
    void statusOtherThan200Fails_data();
    void statusOtherThan200Fails();
    void silentServerTimesOut();
    void refusedConnectionFailsAtOnce();
    void untrustedCertificateFails();
    void tracesInOrderWithoutHardwareIdFile();

private:
    // Sends one report from the process-wide context and measures how long it blocked.
    qint64 send(int code, bool plainHttp);

    // Created in initTestCase before any report traces, cleared before each test function, and
    // destroyed in cleanupTestCase.
    std::unique_ptr<tarvixtest::MessageRecorder> recorder_;
};

void ReportsTest::initTestCase()
{
    // The recorder must exist before the first trace so that no message escapes it.
    recorder_ = std::make_unique<tarvixtest::MessageRecorder>();
    QVERIFY2(QSslSocket::supportsSsl(), "Qt cannot load the TLS library");

    // The reports' hardware id comes from the user's hardware-id file (lower case on purpose:
    // it is sent as it stands). HOME is private to this test run.
    const QString path = tarvixreport::hardwareIdFilePath();
    // mkpath creates every missing parent directory of the hardware-id file inside the private
    // HOME.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The extra "other" key sits beside "mac", yet every document still expects just the mac value
    // as hardware_id.
    file.write(QStringLiteral("{\"mac\": \"%1\", \"other\": 7}").arg(kHardwareId).toUtf8());
    file.close();

    // The test CA is trusted inside this process only; verification stays as it is.
    QFile caFile(tlsFile("ca.pem"));
    QVERIFY(caFile.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> ca = QSslCertificate::fromDevice(&caFile, QSsl::Pem);
    QCOMPARE(ca.size(), 1);
    // Changing the process default configuration affects only sockets created afterwards, so every
    // later TLS report trusts the test CA.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);

    // All in-process rows expect src_channel "channelalpha", so the singleton's channel code is
    // pinned once here.
    QCOMPARE(InstallerInfo::instance()->getChannelCode(), QStringLiteral("channelalpha"));
}

void ReportsTest::cleanupTestCase()
{
    recorder_.reset();
}

void ReportsTest::init()
{
    recorder_->clear();
    // autoStartEnabled is process-wide; documents sets it per row, and every other test relies on
    // this reset to false (cancel_autostart 1).
    autoStartEnabled = false;
    qputenv(tarvixreport::kHttpHostVariable, "127.0.0.1:9");
    qputenv(tarvixreport::kHttpsHostVariable, "127.0.0.1:9");
}

qint64 ReportsTest::send(int code, bool plainHttp)
{
    InstallerInfo *context = InstallerInfo::instance();
    // Debug mode selects the plain HTTP host variable, and otherwise the HTTPS one, as hostSwitch
    // checks.
    context->setDebugMode(plainHttp);
    QElapsedTimer clock;
    clock.start();
    // A negative code selects the show-install report; zero or any positive value is sent as an
    // install result.
    if (code < 0)
        context->reportShowInstall();
    else
        context->reportInstallResult(code);
    // The elapsed milliseconds are meaningful because the report calls return only when the
    // exchange has ended. The failure tests bound this figure.
    return clock.elapsed();
}

void ReportsTest::documents_data()
{
    QTest::addColumn<int>("code"); // -1: the show-install report
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<QByteArray>("expected");

    // One document written out in full, so the format itself is pinned down.
    QTest::newRow("show install") << -1 << false
        << QByteArray("{\n"
                      "    \"client_version\": \"11.2.0.4\",\n"
                      "    \"event\": \"tarvix_show_install\",\n"
                      "    \"hardware_id\": \"aa:bb:cc:0d:ee:ff\",\n"
                      "    \"os_type\": 0,\n"
                      "    \"src_channel\": \"channelalpha\"\n"
                      "}\n");
    // This row is also written out in full: auto-start on gives cancel_autostart 0, and code 0
    // gives is_success 1 and install_fail 0.
    QTest::newRow("success, auto-start on") << 0 << true
        << QByteArray("{\n"
                      "    \"cancel_autostart\": 0,\n"
                      "    \"client_version\": \"11.2.0.4\",\n"
                      "    \"event\": \"install_client\",\n"
                      "    \"hardware_id\": \"aa:bb:cc:0d:ee:ff\",\n"
                      "    \"install_fail\": 0,\n"
                      "    \"install_version\": \"11.2.0.4\",\n"
                      "    \"is_success\": 1,\n"
                      "    \"os_type\": 0,\n"
                      "    \"src_channel\": \"channelalpha\"\n"
                      "}\n");
    // The remaining rows rely on resultDocument, which must agree with the literal row above for
    // the same inputs.
    QTest::newRow("success, auto-start off") << 0 << false
                                             << resultDocument(0, false, "channelalpha");
    // Any non-zero code is copied into install_fail and turns is_success to 0, whatever auto-start
    // is.
    QTest::newRow("drive root") << 320 << false << resultDocument(320, false, "channelalpha");
    QTest::newRow("failed, drive low") << 321 << true << resultDocument(321, true, "channelalpha");
    QTest::newRow("failed otherwise") << 322 << false
                                      << resultDocument(322, false, "channelalpha");
}

void ReportsTest::documents()
{
    QFETCH(int, code);
    QFETCH(bool, autoStart);
    QFETCH(QByteArray, expected);

    RecordingServer server;
    QVERIFY(server.start());
    // Only the HTTP host is redirected because send(code, true) uses debug mode. The HTTPS host
    // keeps the unusable default from init.
    qputenv(tarvixreport::kHttpHostVariable, server.hostSetting().toUtf8());
    autoStartEnabled = autoStart;

    send(code, true);

    // Exactly one request is expected: the report is sent once, with no retry.
    QCOMPARE(server.requests.size(), 1);
    const RecordingServer::Request &request = server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, kReportPath);
    QCOMPARE(request.contentType, QByteArray("application/json"));
    QCOMPARE(request.body, expected);

    // The recorder is expected to see the URL, the body behind "arg: " and the status line. On
    // failure the joined texts are printed to show what was traced instead.
    const QString url = QStringLiteral("http://%1/tools/aliyun/behavior/report")
                            .arg(server.hostSetting());
    QVERIFY2(recorder_->texts().contains(QStringLiteral("url: ") + url),
             qPrintable(recorder_->texts().join(QLatin1Char('|'))));
    QVERIFY(recorder_->texts().contains(QStringLiteral("arg: ") + QString::fromUtf8(expected)));
    QVERIFY(recorder_->texts().contains(QStringLiteral("Code: 200 response: ok")));
}

// The channel code comes from the process-wide context, which reads the exported buffer
// once. A helper process writes the buffer before its context exists, standing in for a
// channel's patched executable and for the code the sub-channel step leaves behind.
void ReportsTest::channelCodeOfTheContext_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("show install, rewritten code")
        << "abcdtarvix" << "show" << false << showInstallDocument(kHardwareId, "abcdtarvix");
    QTest::newRow("success, rewritten code")
        << "abcdtarvix" << "0" << true << resultDocument(0, true, "abcdtarvix");
    // An empty channel is still sent as the key src_channel with an empty string value.
    QTest::newRow("failed, empty code") << "" << "322" << false << resultDocument(322, false, "");
}

void ReportsTest::channelCodeOfTheContext()
{
    QFETCH(QString, channel);
    QFETCH(QString, report);
    QFETCH(bool, autoStart);
    QFETCH(QByteArray, expected);

    RecordingServer server;
    QVERIFY(server.start());
    QProcess sender;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(tarvixreport::kHttpHostVariable), server.hostSetting());
    sender.setProcessEnvironment(environment);
    sender.setProcessChannelMode(QProcess::ForwardedChannels);
    // The helper gets the channel code, the report ("show" or an install code) and the auto-start
    // flag as "1" or "0".
    sender.start(QStringLiteral(TARVIX_PROGRAM_REPORT_SENDER),
                 {channel, report, autoStart ? QStringLiteral("1") : QStringLiteral("0")});
    QVERIFY(sender.waitForStarted());
    // The server lives on this thread: let it serve while the helper waits for the answer.
    QTRY_VERIFY_WITH_TIMEOUT(sender.state() == QProcess::NotRunning, 10000);
    QCOMPARE(sender.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sender.exitCode(), 0);

    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.first().body, expected);
}

void ReportsTest::hostSwitch_data()
{
    QTest::addColumn<bool>("debugMode");
    QTest::newRow("-Debug: plain HTTP host") << true;
    QTest::newRow("default: HTTPS host") << false;
}

void ReportsTest::hostSwitch()
{
    QFETCH(bool, debugMode);

    // Two servers run at once, so the test can prove that the unchosen one was never contacted.
    RecordingServer plain;
    RecordingServer secure;
    secure.useTls(tlsFile("server.pem"), tlsFile("server.key"));
    QVERIFY(plain.start());
    QVERIFY(secure.start());
    qputenv(tarvixreport::kHttpHostVariable, plain.hostSetting().toUtf8());
    qputenv(tarvixreport::kHttpsHostVariable, secure.hostSetting().toUtf8());

    send(-1, debugMode);
    send(322, debugMode);

    // The references select between the two stack servers; both outlive the comparisons below.
    RecordingServer &chosen = debugMode ? plain : secure;
    RecordingServer &other = debugMode ? secure : plain;
    QCOMPARE(chosen.requests.size(), 2);
    QCOMPARE(chosen.requests.at(0).body, showInstallDocument(kHardwareId, "channelalpha"));
    QCOMPARE(chosen.requests.at(1).body, resultDocument(322, false, "channelalpha"));
    // The test counts connections rather than requests, so even an opened socket to the wrong host
    // fails it.
    QCOMPARE(other.connections, 0);
    QCOMPARE(recorder_->texts().count(QStringLiteral("Code: 200 response: ok")), 2);
    const QString url = QStringLiteral("%1://%2/tools/aliyun/behavior/report")
                            .arg(debugMode ? "http" : "https", chosen.hostSetting());
    QCOMPARE(recorder_->texts().count(QStringLiteral("url: ") + url), 2);
}

void ReportsTest::statusOtherThan200Fails_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("extraHeaders");
    QTest::newRow("204") << 204 << QByteArray();
    // The Location header gives the client somewhere to go; the single recorded request shows that
    // the redirect is not followed.
    QTest::newRow("302 is not followed") << 302 << QByteArray("Location: /elsewhere\r\n");
    QTest::newRow("500") << 500 << QByteArray();
}

void ReportsTest::statusOtherThan200Fails()
{
    QFETCH(int, status);
    QFETCH(QByteArray, extraHeaders);

    RecordingServer server;
    server.status = status;
    server.extraHeaders = extraHeaders;
    QVERIFY(server.start());
    qputenv(tarvixreport::kHttpHostVariable, server.hostSetting().toUtf8());

    const qint64 elapsed = send(321, true);

    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.first().path, kReportPath);
    // A status other than 200 must end the call promptly, well under the 900 ms floor that the
    // silent-server timeout reaches.
    QVERIFY2(elapsed < 900, qPrintable(QString::number(elapsed)));
    QVERIFY(!recorder_->anyStartsWith(QStringLiteral("Code:")));
    // Nothing beyond the two traces made before sending: a failure is silent.
    QCOMPARE(recorder_->texts().size(), 2);
}

void ReportsTest::silentServerTimesOut()
{
    RecordingServer server;
    // With answers off, the server accepts and records the request but never replies, so the
    // client can only stop on its own timeout.
    server.answers = false;
    QVERIFY(server.start());
    qputenv(tarvixreport::kHttpHostVariable, server.hostSetting().toUtf8());

    int ticks = 0;
    QTimer ticker;
    // A 20 ms ticker counts event-loop turns during the blocking send. Over at least 900 ms about
    // 45 ticks are possible, and 10 is the required minimum.
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);

    const qint64 elapsed = send(0, true);
    ticker.stop();

    // The wait must end by timeout, no sooner than 900 ms and no later than 3000 ms, and the
    // request must still have been recorded once.
    QVERIFY2(elapsed >= 900 && elapsed <= 3000, qPrintable(QString::number(elapsed)));
    QCOMPARE(server.requests.size(), 1);
    // The GUI thread went on with its timers while it waited for the answer.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(!recorder_->anyStartsWith(QStringLiteral("Code:")));
    QCOMPARE(recorder_->texts().size(), 2);
    // The abandoned request does not linger: its connection is closed.
    QTRY_COMPARE_WITH_TIMEOUT(server.disconnections, 1, 5000);
}

void ReportsTest::refusedConnectionFailsAtOnce()
{
    // Listening on port 0 yields a free ephemeral port. The probe is destroyed at the closing
    // brace, leaving that port without a listener.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // Connecting to a port with no listener is refused at once, so the call must return in under
    // 900 ms.
    qputenv(tarvixreport::kHttpHostVariable, "127.0.0.1:" + QByteArray::number(closedPort));

    const qint64 elapsed = send(-1, true);

    QVERIFY2(elapsed < 900, qPrintable(QString::number(elapsed)));
    QVERIFY(!recorder_->anyStartsWith(QStringLiteral("Code:")));
    QCOMPARE(recorder_->texts().size(), 2);
}

void ReportsTest::untrustedCertificateFails()
{
    RecordingServer server;
    // The rogue certificate is not signed by the CA trusted in initTestCase, so verification
    // rejects it.
    server.useTls(tlsFile("rogue.pem"), tlsFile("rogue.key"));
    QVERIFY(server.start());
    qputenv(tarvixreport::kHttpsHostVariable, server.hostSetting().toUtf8());

    const qint64 elapsed = send(0, false);

    // A connection was opened but no request arrived, which shows that the TLS handshake failed
    // before any HTTP was sent.
    QVERIFY(server.connections >= 1);
    QCOMPARE(server.requests.size(), 0);
    QVERIFY2(elapsed < 900, qPrintable(QString::number(elapsed)));
    QVERIFY(!recorder_->anyStartsWith(QStringLiteral("Code:")));
    QCOMPARE(recorder_->texts().size(), 2);
}

void ReportsTest::tracesInOrderWithoutHardwareIdFile()
{
    // A context of its own, so the hardware id is looked up afresh, with the file gone.
    const QString path = tarvixreport::hardwareIdFilePath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file's contents are kept so they can be written back once the report has been attempted.
    const QByteArray saved = file.readAll();
    file.close();
    QVERIFY(QFile::remove(path));

    // The singleton already holds the hardware id it looked up. A fresh context with no parent has
    // to read the now-missing file.
    InstallerInfo context(nullptr);
    context.setDebugMode(true);
    context.reportShowInstall();

    // The file is restored before any assertion, so a failing comparison cannot leave it missing
    // for later tests.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(saved);
    file.close();

    // The URL is traced before the document is filled, so the look-up's trace follows it;
    // the closed port makes the report fail without a further word.
    const QStringList messages = recorder_->texts();
    // Three traces are expected: the URL, the failed open, and the body. No status line follows,
    // because port 9 refuses the connection.
    QCOMPARE(messages.size(), 3);
    QCOMPARE(messages.at(0), QStringLiteral("url: http://127.0.0.1:9/tools/aliyun/behavior/report"));
    // The failure trace names the path with native separators, so the comparison converts it the
    // same way.
    QCOMPARE(messages.at(1), QStringLiteral("open fail:") + QDir::toNativeSeparators(path));
    QVERIFY2(messages.at(2).startsWith(QStringLiteral("arg: {\n")), qPrintable(messages.at(2)));
}

TARVIX_TEST_GUILESS_MAIN(ReportsTest)
#include "tst_reports.moc"

