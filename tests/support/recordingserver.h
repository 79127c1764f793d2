#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

class QSslSocket;

namespace tarvixtest {

// An HTTP/1.1 server on 127.0.0.1 that records every request it receives and answers with
// a chosen status, or not at all; with a certificate it speaks TLS. It serves from the
// event loop of its thread, so an installer in the same process reaches it while it waits
// for its report.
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

    bool start() { return listen(QHostAddress::LocalHost, 0); }
    // False when the certificate or the key cannot be read.
    bool useTls(const QString &certificateFile, const QString &keyFile);
    // "127.0.0.1:<port>", as the host settings take it.
    QString hostSetting() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void receive(QSslSocket *socket);

    bool tls_ = false;
    QSslCertificate certificate_;
    QSslKey key_;
    QHash<QSslSocket *, QByteArray> buffers_;
};

} // namespace tarvixtest
