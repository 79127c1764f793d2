/*
 * Builds the help addresses as https on a host from hostSetting, given the environment variable's
 * name and the built-in default, and hands them to QDesktopServices to open.
 */
#include "helppages.h"

#include "hostsetting.h"

#include <QDesktopServices>
#include <QString>

namespace helppages {
namespace {

void openPage(const char *path)
{
    QDesktopServices::openUrl(helpPageUrl(path));
}

} // namespace

QUrl helpPageUrl(const char *path)
{
    // The path is joined to the host as plain text, so it must begin with a slash, as the path
    // constants do. TolerantMode lets QUrl accept the joined text as it stands.
    return QUrl(QStringLiteral("https://") + hostSetting(kHelpHostVariable, TARVIX_HELP_HOST_DEFAULT)
                    + QString::fromLatin1(path),
                QUrl::TolerantMode);
}

QUrl helpChatUrl()
{
    return QUrl(QStringLiteral("https://") + hostSetting(kHelpChatHostVariable, TARVIX_HELPCHAT_HOST_DEFAULT)
                    + QStringLiteral("/phone_webChat.html"
                                     "?accountId=N000000051724&chatId=0c9e3f71-d2a4-4b85-a6e3-98f1c2d7e40b"),
                QUrl::TolerantMode);
}

void openUserAgreement()
{
    openPage(kUserAgreementPath);
}

void openPrivacyAgreement()
{
    openPage(kPrivacyAgreementPath);
}

void openGuardianshipNotice()
{
    openPage(kGuardianshipNoticePath);
}

void openHelpChat()
{
    QDesktopServices::openUrl(helpChatUrl());
}

} // namespace helppages
