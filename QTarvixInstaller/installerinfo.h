#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include <cstddef>

class QDateTime;

// Channel codes of this copy of the installer, exported by name so that a distribution
// channel's codes can be written into a finished executable. NUL-terminated UTF-8.
extern "C" char channelCode[24];
extern "C" char subchannelCode[256];

// Whether the installed product starts with the session; set by the window's install
// button, read by the worker, the finish step and the install-result report.
extern bool autoStartEnabled;

// The installer's one process-wide context. Reach it through instance(); its getters and
// setInstallPath act only while the process-wide instance is alive (before the first
// instance() and after the exit-time destruction they give null strings and do nothing).
class InstallerInfo : public QObject
{
public:
    static InstallerInfo *instance();

    explicit InstallerInfo(QObject *parent);
    ~InstallerInfo() override;

    QString getInstallPath() const;
    // The folder that the installation works on, made from the install path when it was set
    // (cleanInstallFolder); every use after the path is set goes through it.
    QString getInstallFolder() const;
    // Why the previous installation's folder ("InstallLocation") could not be read from the
    // store while the install path is the default that stands in for it; empty when it was
    // read, when it is truly absent, and once the install path has been set.
    QString getPreviousLocationFailure() const;
    // The same as the installation's failure message names it ("注册表读取失败（key\InstallLocation）:
    // reason"); empty when there is none.
    QString previousLocationFailureMessage() const;
    QString getChannelCode() const;
    QString getAppGuid() const;
    QString getFolderName() const;
    QString getProductName() const;
    QString getMainExeName() const;
    QString getSdkExeName() const;
    QString getLauncherExeName() const;

    void setInstallPath(const QString &path);
    void setDebugMode(bool on);

    // The sub-channel string handed to the installed product; rewrites the channel code.
    QString getSubChannelCode();

    // The diagnostic log: off until openLogFile() succeeds, then one flushed line per call.
    void openLogFile();
    void writeLog(const char *file, int line, const char *function, const QString &info);
    static QString formatLogLine(const QDateTime &when, const char *file, int line,
                                 const char *function, const QString &info);

    // Statistics reports and the facts they carry.
    void reportShowInstall();
    void reportInstallResult(int code);
    QString getHardwareId();
    QString getMacAddress();

private:
    QString installPath;
    QString installFolder;
    QString previousLocationFailure;
    QString channelCode;
    QString subChannelCode;
    QString appGuid;
    QString folderName;
    QString programFilesDir;
    QString productName;
    QString mainExeName;
    QString sdkExeName;
    QString launcherExeName;
    bool logEnabled;
    QFile logFile;
    bool useHttpHost;
    QString hardwareId;
};

// The one form of an install path that an installation works on: absolute (a relative path is
// taken from the current folder at this moment), with "." and ".." taken out as text, the way
// Windows reads them. Linux would resolve "x/.." through the real folder x (and through the
// target of a link there), so checks, folder creation and files could each land elsewhere.
// ".." above the root is the root, as "C:\.." is "C:\": "/.." is "/" and "/../x" is "/x", so
// the root check sees the root and no stored path keeps a "..".
// An empty path stays empty: no folder can be made from it.
QString cleanInstallFolder(const QString &path);

// The product's uninstall entry: written after an installation, read back at the next start.
QString uninstallKeyPath(const QString &appGuid);

namespace tarvixlog {

// The undecorated qualified name of a function ("main", "QInstlThread::run") taken out of
// the compiler's decorated signature at compile time, so a log call costs nothing extra.
template <std::size_t N>
struct FunctionName
{
    char text[N] = {};
};

template <std::size_t N>
constexpr FunctionName<N> undecorated(const char (&pretty)[N])
{
    std::size_t depth = 0;
    std::size_t open = N - 1;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const char c = pretty[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == '(' && depth == 0) {
            open = i;
            break;
        }
    }
    std::size_t begin = 0;
    depth = 0;
    for (std::size_t i = open; i > 0; --i) {
        const char c = pretty[i - 1];
        if (c == '>')
            ++depth;
        else if (c == '<' && depth > 0)
            --depth;
        else if ((c == ' ' || c == '*' || c == '&') && depth == 0) {
            begin = i;
            break;
        }
    }
    FunctionName<N> name{};
    for (std::size_t i = begin, j = 0; i < open; ++i, ++j)
        name.text[j] = pretty[i];
    return name;
}

} // namespace tarvixlog

// Writes one line to the diagnostic log with the call site's file, line and function.
#define TARVIX_LOG(message)                                                                 \
    do {                                                                                   \
        static constexpr auto tarvixLogFunction_ = ::tarvixlog::undecorated(__PRETTY_FUNCTION__); \
        InstallerInfo::instance()->writeLog(__FILE__, __LINE__, tarvixLogFunction_.text, (message)); \
    } while (false)

// The same for a step that logs on behalf of another function: the silent installation is a
// unit of its own, yet its lines belong to "main" as much as the start-up's do.
#define TARVIX_LOG_AS(function, message)                                                    \
    InstallerInfo::instance()->writeLog(__FILE__, __LINE__, (function), (message))
