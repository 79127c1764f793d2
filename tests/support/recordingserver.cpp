/*
 * Runs a local HTTP/1.1 server for tests, with optional TLS, that keeps every request it parses.
 * incomingConnection wraps each accepted descriptor in a QSslSocket. If useTls succeeded earlier,
 * it starts server-side encryption on that socket. receive adds each socket's bytes to its own
 * entry in buffers_ and cuts complete requests off the front into requests. After each request it
 * writes a reply with status and extraHeaders unless answers is false. useTls only affects
 * connections accepted after it returns true.
 */
#include "recordingserver.h"

#include <QFile>
#include <QSslSocket>

namespace tarvixtest {

// Returns false without touching tls_ when either file cannot be opened. The key is read as an EC
// key in PEM form, so a key of another algorithm parses to null and leaves tls_ false.
bool RecordingServer::useTls(const QString &certificateFile, const QString &keyFile)
{
    QFile certificate(certificateFile);
    QFile key(keyFile);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    certificate_ = QSslCertificate(&certificate, QSsl::Pem);
    key_ = QSslKey(&key, QSsl::Ec, QSsl::Pem);
    tls_ = !certificate_.isNull() && !key_.isNull();
    return tls_;
}

QString RecordingServer::hostSetting() const
{
    return QStringLiteral("127.0.0.1:%1").arg(serverPort());
}

void RecordingServer::incomingConnection(qintptr descriptor)
{
    // Parented to the server, so sockets still open are deleted along with it.
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    ++connections;
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { receive(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        ++disconnections;
        // Drops the socket's buffer so the hash keeps no entry for a socket that deleteLater() is
        // about to free.
        buffers_.remove(socket);
        socket->deleteLater();
    });
    if (tls_) {
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
    }
}

void RecordingServer::receive(QSslSocket *socket)
{
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    // Loops so that several requests arriving in one read are all recorded and answered in order.
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splitting on '\n' leaves a trailing '\r' on each line, which the trimmed() calls below
        // remove.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        int contentLength = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-length")
                contentLength = value.toInt();
            else if (name == "content-type")
                request.contentType = value;
        }
        // For example, with headers ending at offset 40 and Content-Length 5, the request needs 49
        // bytes. With fewer it waits for the next readyRead and parses the headers again from the
        // start.
        if (buffer.size() < headerEnd + 4 + contentLength)
            return;
        request.body = buffer.mid(headerEnd + 4, contentLength);
        buffer.remove(0, headerEnd + 4 + contentLength);
        requests << request;
        if (answers) {
            // A 204 reply has no body; any other status carries "ok" with Content-Length 2.
            // extraHeaders is written raw before Content-Type, so each header it holds must end in
            // \r\n.
            const QByteArray answer = status == 204 ? QByteArray() : QByteArray("ok");
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\n" + extraHeaders
                          + "Content-Type: text/plain\r\nContent-Length: "
                          + QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
        }
    }
}

} // namespace tarvixtest
