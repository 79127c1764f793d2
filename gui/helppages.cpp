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
    return QUrl(QStringLiteral("https://") + hostSetting(kHelpHostVariable, TARVIX_HELP_HOST_DEFAULT)
                    + QString::fromLatin1(path),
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

} // namespace helppages
