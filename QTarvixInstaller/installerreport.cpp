#include "hostsetting.h"
#include "installerinfo.h"
#include "installerreport.h"
#include "systeminfo.h"


#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace {

const QString kReportPath = QStringLiteral("/tools/aliyun/behavior/report");

// Posts one report document and waits for the answer at most one second. The caller is
// told nothing: a report that fails is simply gone. The document is filled only after the
// URL is traced, so the hardware-id look-up's own trace follows it.
void sendReport(bool plainHttp, const std::function<QJsonObject()> &fillDocument)
{
    const QString url = tarvixreport::reportUrl(plainHttp);
    QNetworkAccessManager manager;
    QTimer timer;
    qDebug().noquote() << "url:" << url;

    const QByteArray body = QJsonDocument(fillDocument()).toJson(QJsonDocument::Indented);
    qDebug().noquote() << "arg:" << QString::fromUtf8(body);

    QNetworkRequest request;
    request.setUrl(QUrl(url));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

    QEventLoop loop;
    QNetworkReply *reply = manager.post(request, body);
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(1000);
    // Painting, timers and queued signals go on; the user's clicks wait for the answer.
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isNull() || status.toInt() != 200)
        return;
    const QByteArray answer = reply->readAll();
    qDebug().noquote() << "Code:" << status.toInt() << "response:" << QString::fromUtf8(answer);
    // Leaving destroys the manager and with it the reply, which abandons a request that
    // the time-out cut short.
}

QJsonObject commonDocument(InstallerInfo *context, const QString &event)
{
    QJsonObject document;
    document.insert(QStringLiteral("os_type"), QJsonValue(0));
    document.insert(QStringLiteral("client_version"), getAppVersion());
    document.insert(QStringLiteral("src_channel"), InstallerInfo::instance()->getChannelCode());
    document.insert(QStringLiteral("event"), event);
    document.insert(QStringLiteral("hardware_id"), context->getHardwareId());
    return document;
}

} // namespace

namespace tarvixreport {

QString reportUrl(bool plainHttp)
{
    const QString base = plainHttp
        ? QStringLiteral("http://") + hostSetting(kHttpHostVariable, TARVIX_REPORT_HTTP_HOST_DEFAULT)
        : QStringLiteral("https://") + hostSetting(kHttpsHostVariable, TARVIX_REPORT_HTTPS_HOST_DEFAULT);
    return base + kReportPath;
}

QString hardwareIdFilePath()
{
    // Resolved as text, as the path would be on Windows: the desktop folder need not exist.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                           + QStringLiteral("/../.tarvix/hardward.json"));
}

} // namespace tarvixreport

void InstallerInfo::reportShowInstall()
{
    sendReport(useHttpHost,
               [this] { return commonDocument(this, QStringLiteral("tarvix_show_install")); });
}

void InstallerInfo::reportInstallResult(int code)
{
    sendReport(useHttpHost, [this, code] {
        QJsonObject document = commonDocument(this, QStringLiteral("install_client"));
        document.insert(QStringLiteral("install_version"), getAppVersion());
        document.insert(QStringLiteral("is_success"), QJsonValue(code == 0 ? 1 : 0));
        document.insert(QStringLiteral("install_fail"), QJsonValue(code));
        document.insert(QStringLiteral("cancel_autostart"), QJsonValue(autoStartEnabled ? 0 : 1));
        return document;
    });
}

QString InstallerInfo::getHardwareId()
{
    if (!hardwareId.isEmpty())
        return hardwareId;

    const QString path = tarvixreport::hardwareIdFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote().nospace() << "open fail:" << QDir::toNativeSeparators(path);
    } else {
        const QByteArray text = file.readAll();
        file.close();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            hardwareId = document.object().value(QStringLiteral("mac")).toString();
    }

    if (hardwareId.isEmpty())
        hardwareId = getMacAddress();
    return hardwareId;
}

QString InstallerInfo::getMacAddress()
{
    QString address;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &networkInterface : interfaces) {
        const QString hardwareAddress = networkInterface.hardwareAddress();
        if (!hardwareAddress.isEmpty())
            address = hardwareAddress.toUpper();
    }
    return address;
}
