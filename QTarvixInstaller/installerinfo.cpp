#include "installerinfo.h"

#include "registry.h"
#include "wow64.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

bool autoStartEnabled = false;

namespace {

enum class HolderState { Uninitialised, Initialised, Destroyed };

std::atomic<HolderState> holderState{HolderState::Uninitialised};
alignas(InstallerInfo) unsigned char holderStorage[sizeof(InstallerInfo)];

InstallerInfo *heldContext()
{
    return std::launder(reinterpret_cast<InstallerInfo *>(holderStorage));
}

void destroyHeldContext()
{
    heldContext()->~InstallerInfo();
    if (holderState.load() == HolderState::Initialised)
        holderState.store(HolderState::Destroyed);
}

bool alive()
{
    return holderState.load() == HolderState::Initialised;
}

// The text of an exported buffer up to its first zero byte, never read past the array.
template <std::size_t N>
QString bufferText(const char (&buffer)[N])
{
    return QString::fromUtf8(buffer, int(strnlen(buffer, N)));
}

} // namespace

QString uninstallKeyPath(const QString &appGuid)
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%1_is1")
        .arg(appGuid);
}

InstallerInfo *InstallerInfo::instance()
{
    if (holderState.load() == HolderState::Destroyed)
        return new InstallerInfo(nullptr);

    static InstallerInfo *const context = [] {
        auto *created = new (holderStorage) InstallerInfo(nullptr);
        holderState.store(HolderState::Initialised);
        std::atexit(destroyHeldContext);
        return created;
    }();
    return context;
}

InstallerInfo::InstallerInfo(QObject *parent)
    : QObject(parent)
    , logEnabled(false)
    , logFile(QStringLiteral("TarvixInstaller.log"))
    , useHttpHost(false)
{
    channelCode = bufferText(::channelCode);
    subChannelCode = bufferText(::subchannelCode);
    appGuid = QStringLiteral("7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57");
    programFilesDir = platform::programFilesDir(platform::isWow64(platform::probeWow64()));
    productName = QStringLiteral("朔岚加速器");
    folderName = QStringLiteral("TarVix_Acc");
    launcherExeName = QStringLiteral("tarvix_launcher.exe");
    mainExeName = QStringLiteral("tarvix.exe");
    sdkExeName = QStringLiteral("corvaneSdk.exe");

    // The previous installation's folder, from the 64-bit view even in a 32-bit process.
    platform::RegistryKey uninstall(uninstallKeyPath(appGuid), platform::RegistryView::View64);
    QVariant location;
    platform::RegistryKey::Read read = uninstall.read(QStringLiteral("InstallLocation"), &location);
    QString failure = uninstall.errorString();
    // A name with a NUL, or one that the file system's encoding cannot spell, would install
    // into another folder than the one stored: the name cut short, or one with a replacement
    // character in it.
    const QString stored = location.toString();
    if (read == platform::RegistryKey::Read::Found
        && (stored.contains(QChar::Null) || QFile::decodeName(QFile::encodeName(stored)) != stored)) {
        read = platform::RegistryKey::Read::Failed;
        failure = platform::RegistryKey::storeFile(platform::RegistryView::View64)
                + QStringLiteral(": the stored folder names no folder as it stands (%1)")
                          .arg(stored.contains(QChar::Null)
                                       ? QStringLiteral("it holds a NUL character")
                                       : QStringLiteral("it is not text in this locale's encoding"));
    }
    // A key without "InstallLocation" is left as it is: reading never makes a key here, and
    // this runs before the single-instance guard, so the key may be the one that a running
    // installer is writing value by value at this moment.
    installPath = read == platform::RegistryKey::Read::Found
            ? stored
            : QDir::toNativeSeparators(programFilesDir + QLatin1Char('/') + folderName);
    // A store that could not be read says nothing about an earlier installation: the default
    // only stands in for the value, and whoever would install there without asking must know.
    if (read == platform::RegistryKey::Read::Failed)
        previousLocationFailure = failure;
    installFolder = cleanInstallFolder(installPath);
}

InstallerInfo::~InstallerInfo() = default;

QString InstallerInfo::getInstallPath() const { return alive() ? installPath : QString(); }
QString InstallerInfo::getInstallFolder() const { return alive() ? installFolder : QString(); }
QString InstallerInfo::getPreviousLocationFailure() const
{
    return alive() ? previousLocationFailure : QString();
}
QString InstallerInfo::previousLocationFailureMessage() const
{
    const QString why = getPreviousLocationFailure();
    if (why.isEmpty())
        return QString();
    return QStringLiteral("注册表读取失败（%1\\InstallLocation）: %2").arg(uninstallKeyPath(appGuid), why);
}
QString InstallerInfo::getChannelCode() const { return alive() ? channelCode : QString(); }
QString InstallerInfo::getAppGuid() const { return alive() ? appGuid : QString(); }
QString InstallerInfo::getFolderName() const { return alive() ? folderName : QString(); }
QString InstallerInfo::getProductName() const { return alive() ? productName : QString(); }
QString InstallerInfo::getMainExeName() const { return alive() ? mainExeName : QString(); }
QString InstallerInfo::getSdkExeName() const { return alive() ? sdkExeName : QString(); }
QString InstallerInfo::getLauncherExeName() const { return alive() ? launcherExeName : QString(); }

void InstallerInfo::setInstallPath(const QString &path)
{
    if (!alive())
        return;
    installPath = path;
    installFolder = cleanInstallFolder(path);
    previousLocationFailure.clear();
}

QString cleanInstallFolder(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // absolutePath() takes "." and ".." out as text but keeps the ".." levels above the root.
    QString folder = QDir(path).absolutePath();
    while (folder == QLatin1String("/..") || folder.startsWith(QLatin1String("/../")))
        folder = folder.size() == 3 ? QStringLiteral("/") : folder.mid(3);
    return folder;
}

void InstallerInfo::setDebugMode(bool on)
{
    useHttpHost = on;
}
