#include "channelcode.h"
#include "installerinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QStringList>

QString deriveSubChannelCode(const QString &storedSubChannelCode,
                             const QString &installerFilePath, QString &channel)
{
    const QFileInfo installer(installerFilePath);
    const QString fileName = installer.fileName();
    // baseName() stops at the first dot: "setup_beta.2_77.exe" gives "setup_beta".
    const QString baseName = installer.baseName();
    qDebug().noquote().nospace() << "Executable name:" << fileName;

    const QString separator = QStringLiteral("_");
    QString subChannel;
    if (!storedSubChannelCode.isEmpty()) {
        // The file name contributes only its last "_" part, so renamed copies of one
        // channel's build still tell the download source apart.
        const QString tail =
            baseName.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive).constLast();
        subChannel = storedSubChannelCode + separator + tail + QStringLiteral(".exe");
    } else {
        subChannel = fileName;
    }

    if (!subChannel.startsWith(QStringLiteral("corvane"), Qt::CaseSensitive))
        subChannel = QString();

    const QStringList parts = subChannel.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() > 1)
        channel = parts.at(parts.size() - 2);

    return subChannel;
}

QString InstallerInfo::getSubChannelCode()
{
    return deriveSubChannelCode(subChannelCode, QCoreApplication::applicationFilePath(),
                                channelCode);
}
