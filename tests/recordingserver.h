/*
 * Gives the tests a local HTTP/1.1 endpoint they can inspect afterwards. RecordingServer accepts
 * each connection as a QSslSocket, switching it to server-side TLS when useTls() has loaded a PEM
 * certificate and EC key, and buffers bytes per socket until whole requests can be cut out. Each
 * parsed request is appended to requests, then onRequest runs, then a fixed reply with status and
 * extraHeaders is written unless answers is false. Tests set and read the public fields directly,
 * and useTls() must come before connections arrive, since only sockets accepted afterwards are
 * encrypted.
 */
#pragma once

// A statistics service for the tests: an HTTP/1.1 server on 127.0.0.1 with an ephemeral
// port that records every request; with a certificate it speaks TLS.
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include <functional>

// The show-install document as the service receives it.
inline QByteArray showInstallDocument(const QString &hardwareId, const QString &channel)
{
    // The %1 and %2 placeholders take hardwareId and channel exactly as given, with no JSON
    // escaping, so both must already be free of quotes and backslashes.
    return QStringLiteral("{\n"
                          "    \"client_version\": \"11.2.0.4\",\n"
                          "    \"event\": \"tarvix_show_install\",\n"
                          "    \"hardware_id\": \"%1\",\n"
                          "    \"os_type\": 0,\n"
                          "    \"src_channel\": \"%2\"\n"
                          "}\n")
        .arg(hardwareId, channel)
        .toUtf8();
}

// An HTTP/1.1 server on 127.0.0.1 that records every request it receives and answers with
// a chosen status, or not at all; with a certificate it speaks TLS.
class RecordingServer : public QTcpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray contentType;
        QByteArray body;
    };

    int status = 200;
    bool answers = true;
    QByteArray extraHeaders;
    QList<Request> requests;
    int connections = 0;
    int disconnections = 0;
    // Called after each request has been recorded, before it is answered.
    std::function<void()> onRequest;

    // Port 0 lets the system pick a free port; hostSetting() reads the chosen one back through
    // serverPort().
    bool start() { return listen(QHostAddress::LocalHost, 0); }

    // QVERIFY returns from this void function on failure, so an unreadable file or a null
    // certificate or key leaves tls_ false and the server stays plain, with the test already
    // marked failed.
    void useTls(const QString &certificateFile, const QString &keyFile)
    {
        QFile certificate(certificateFile);
        QFile key(keyFile);
        QVERIFY(certificate.open(QIODevice::ReadOnly));
        QVERIFY(key.open(QIODevice::ReadOnly));
        certificate_ = QSslCertificate(&certificate, QSsl::Pem);
        key_ = QSslKey(&key, QSsl::Ec, QSsl::Pem);
        QVERIFY(!certificate_.isNull());
        QVERIFY(!key_.isNull());
        tls_ = true;
    }

    QString hostSetting() const
    {
        return QStringLiteral("127.0.0.1:%1").arg(serverPort());
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Parented to the server so sockets that never disconnect are still freed with it; without
        // startServerEncryption the socket carries plain TCP.
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++connections;
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { receive(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            ++disconnections;
            // Drops the partial-request buffer so a later socket reusing this address starts
            // empty.
            buffers_.remove(socket);
            socket->deleteLater();
        });
        if (tls_) {
            socket->setLocalCertificate(certificate_);
            socket->setPrivateKey(key_);
            // Clients are not asked for a certificate, so one without any still completes the
            // handshake.
            socket->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket->startServerEncryption();
        }
    }

private:
    void receive(QSslSocket *socket)
    {
        // operator[] creates an empty buffer on the first read from a socket.
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        // Loops because one read can carry several pipelined requests; each pass consumes one and
        // returns when what remains is incomplete.
        for (;;) {
            const int headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            // For a request line "POST /x HTTP/1.1" this gives method POST and path /x; value()
            // yields empty arrays when the line has fewer fields.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            Request request;
            request.method = requestLine.value(0);
            request.path = requestLine.value(1);
            int contentLength = 0;
            for (int i = 1; i < lines.size(); ++i) {
                // A line without a colon gives colon -1, so the whole line becomes both name and
                // value and matches neither header.
                const int colon = lines[i].indexOf(':');
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                if (name == "content-length")
                    contentLength = value.toInt();
                else if (name == "content-type")
                    request.contentType = value;
            }
            // Example: headers ending at offset 100 with Content-Length 20 need 124 buffered
            // bytes, 4 being the blank line; with fewer, the headers are parsed again on the next
            // read.
            if (buffer.size() < headerEnd + 4 + contentLength)
                return;
            request.body = buffer.mid(headerEnd + 4, contentLength);
            buffer.remove(0, headerEnd + 4 + contentLength);
            requests << request;
            if (onRequest)
                onRequest();
            if (answers) {
                // A 204 reply carries no body, so its Content-Length is 0; every other status
                // sends the two bytes "ok".
                const QByteArray answer = status == 204 ? QByteArray() : QByteArray("ok");
                socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\n"
                              + extraHeaders + "Content-Type: text/plain\r\nContent-Length: "
                              + QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
            }
        }
    }

    bool tls_ = false;
    QSslCertificate certificate_;
    QSslKey key_;
    QHash<QSslSocket *, QByteArray> buffers_;
};
