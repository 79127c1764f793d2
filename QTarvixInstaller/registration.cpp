#include "registration.h"
#include "installerinfo.h"

#include "files.h"
#include "registry.h"
#include "shortcut.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kRunKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kPublisher = QStringLiteral("朔岚科技有限公司");
const QString kHomePage = QStringLiteral("https://www.tarvix.com/");
const QString kFontResource = QStringLiteral(":/res/font/MiSans-Regular.ttf");

} // namespace

std::optional<uint> estimatedSizeKiB(quint64 installedBytes)
{
    // The limit is on the high word, not on the shifted value: totals from 4 TiB up to just
    // below 1025 × 4 GiB still write a (wrapped) size.
    if ((installedBytes >> 32) > 1024)
        return std::nullopt;
    return uint(quint32(installedBytes >> 10));
}

std::optional<RegistryFailure> writeRegistration(const QDir &installDirectory, quint64 installedBytes)
{
    InstallerInfo *context = InstallerInfo::instance();
    const QString folder = QDir::toNativeSeparators(installDirectory.absolutePath());
    const QChar separator = QDir::separator();
    std::optional<RegistryFailure> failure;
    // After the first failure nothing more is tried: the store is not usable, and each try
    // could wait for its lock again.
    const auto store = [&failure](platform::RegistryKey &key, const QString &keyPath, const QString &name,
                                  const QVariant &value) {
        if (!failure && !key.setValue(name, value))
            failure = RegistryFailure{keyPath + QLatin1Char('\\') + name, key.errorString()};
    };

    if (autoStartEnabled) {
        platform::RegistryKey run(kRunKey, platform::RegistryView::View32);
        store(run, kRunKey, QStringLiteral("electron.app.tarvix"),
              folder + separator + context->getMainExeName() + QStringLiteral(" -autoLaunch"));
    }

    const QString productKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + context->getFolderName();
    for (const auto view : {platform::RegistryView::View32, platform::RegistryView::View64}) {
        platform::RegistryKey product(productKey, view);
        store(product, productKey, QStringLiteral("src_channel"), context->getChannelCode());
    }

    const QString uninstallKey = uninstallKeyPath(context->getAppGuid());
    platform::RegistryKey uninstall(uninstallKey, platform::RegistryView::View64);
    const auto storeUninstall = [&](const QString &name, const QVariant &value) {
        store(uninstall, uninstallKey, name, value);
    };
    storeUninstall(QStringLiteral("NoRepair"), uint(1));
    storeUninstall(QStringLiteral("NoModify"), uint(1));
    storeUninstall(QStringLiteral("DisplayName"), context->getProductName());
    storeUninstall(QStringLiteral("DisplayIcon"),
                   folder + separator + context->getLauncherExeName() + QStringLiteral(",0"));
    storeUninstall(QStringLiteral("DisplayVersion"), QCoreApplication::applicationVersion());
    storeUninstall(QStringLiteral("InstallLocation"), folder);
    storeUninstall(QStringLiteral("UninstallString"),
                   QLatin1Char('"') + folder + separator + QStringLiteral("Uninstall.exe") + QLatin1Char('"'));
    storeUninstall(QStringLiteral("Publisher"), kPublisher);
    if (const std::optional<uint> size = estimatedSizeKiB(installedBytes))
        storeUninstall(QStringLiteral("EstimatedSize"), *size);
    storeUninstall(QStringLiteral("HelpLink"), kHomePage);
    return failure;
}

void createShortcuts(const QDir &installDirectory)
{
    InstallerInfo *context = InstallerInfo::instance();
    // A symbolic link resolves a relative target against its own folder, so a relative
    // install folder must not reach the link as it stands.
    const QString launcher = installDirectory.absoluteFilePath(context->getLauncherExeName());
    const QString linkName = QStringLiteral("/%1.lnk").arg(context->getProductName());

    platform::makeShortcut(launcher,
                           QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + linkName);
    platform::makeShortcut(launcher,
                           QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + linkName);
    // The folder above the application's own data folder is the user's roaming data folder.
    const QString roaming =
        QFileInfo(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).absolutePath();
    platform::makeShortcut(launcher,
                           roaming + QStringLiteral("/Microsoft/Internet Explorer/Quick Launch") + linkName);
}

FontRelease releaseFontFile(const QDir &installDirectory)
{
    const QString font = installDirectory.filePath(QStringLiteral("MiSans-Regular.ttf"));
    if (QFile::exists(font) && !QFile::remove(font))
        return FontRelease::RemoveFailed;
    if (!QFile::copy(kFontResource, font))
        return FontRelease::CopyFailed;
    if (!QFile::setPermissions(font, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return FontRelease::PermissionsFailed;
    return FontRelease::Released;
}

bool writeInstallFolderFile(const QDir &installDirectory, const QString &name, const QString &text)
{
    // Text mode writes CR LF only on Windows; the product reads the same bytes everywhere.
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return platform::replaceFileContents(installDirectory.filePath(name), lines.toUtf8(),
                                         platform::ForeignEntry::Replace);
}

QString userIniText(const QString &channel)
{
    return QStringLiteral("[set]\nsrc_channel=%1").arg(channel);
}
