#include "qinstlthread.h"

#include "files.h"
#include "installerinfo.h"
#include "registration.h"
#include "szfilestream.h"

#include "7z.h"
#include "7zAlloc.h"
#include "7zCrc.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace {

// The decoder's state for the one archive open in this process, from openArchive to
// closeArchive. blockIndex, outBuffer and outBufferSize cache the decoded folder (solid
// block) that the last extraction needed; the decoder requires them empty for every newly
// opened archive.
CSzArEx archiveDb;
CFileInStream archiveStream;
CLookToRead2 lookStream;
ISzAlloc allocImp;
ISzAlloc allocTempImp;
UInt32 blockIndex = 0xFFFFFFFF;
Byte *outBuffer = nullptr;
size_t outBufferSize = 0;

constexpr size_t kLookBufferSize = 0x40000;

const QString kArchiveResource = QStringLiteral(":/res/resource/tarvix_resource.7z");
const QString kMd5Resource = QStringLiteral(":/res/json/fileMd5.json");

// The entry's path from the archive, freed on every way out of the extraction.
class EntryName
{
public:
    explicit EntryName(size_t units)
        : buffer(static_cast<UInt16 *>(SzAlloc(nullptr, units * sizeof(UInt16))))
    {
    }
    ~EntryName() { SzFree(nullptr, buffer); }
    EntryName(const EntryName &) = delete;
    EntryName &operator=(const EntryName &) = delete;

    UInt16 *buffer;
};

} // namespace

// Backslashes count as separators too, and a drive prefix ("C:") as absolute, so a name
// that would climb out of the folder on Windows is refused everywhere.
bool staysInside(const QString &path)
{
    if (QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('\\')))
        return false;
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return false;
    int levelStart = 0;
    for (int i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path.at(i) == QLatin1Char('/') || path.at(i) == QLatin1Char('\\')) {
            if (i - levelStart == 2 && path.at(levelStart) == QLatin1Char('.')
                && path.at(levelStart + 1) == QLatin1Char('.'))
                return false;
            levelStart = i + 1;
        }
    }
    return true;
}

namespace {

// MD5 of bytes where they lie, in pieces small enough for the hash's int-sized input.
QByteArray md5Of(const Byte *data, size_t size)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    const char *bytes = reinterpret_cast<const char *>(data);
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, 0x40000000);
        md5.addData(bytes, int(piece));
        bytes += piece;
        size -= piece;
    }
    return md5.result();
}

// Stamps one of the archive's times on an open file, cut to whole seconds.
void stampFileTime(QFile &file, const CNtfsFileTime &time, QFileDevice::FileTime which)
{
    platform::SystemTime parts;
    if (!platform::fileTimeToSystemTime((quint64(time.High) << 32) | time.Low, &parts))
        return;
    // The instant is what the file system keeps, so the UTC value is handed on as it is.
    const QDateTime when(QDate(parts.year, parts.month, parts.day),
                         QTime(parts.hour, parts.minute, parts.second), Qt::UTC);
    file.setFileTime(when, which);
}

} // namespace

EntryAttributes entryAttributes(quint32 word)
{
    // A POSIX mode in the high half (with its 0x8000 marker) is not a Windows attribute.
    const quint32 attributes = (word & 0xF0000000) ? (word & 0x7FFF) : word;
    int permissions = -1;
    const quint32 mode = word >> 16;
    // Only the mode of a regular file describes the file written here (a stored link's
    // mode would make its text world-writable).
    if ((word & 0x8000) && (mode & 0170000) == 0100000)
        permissions = int(mode & 0777);
    return {attributes, permissions};
}

namespace {
std::function<void()> registrationHook;
} // namespace

void setRegistrationHook(std::function<void()> hook)
{
    registrationHook = std::move(hook);
}

QInstlThread::QInstlThread(QObject *parent)
    : QThread(parent)
    , md5Loaded(false)
{
    if (loadFileMd5Map())
        md5Loaded = true;
}

QInstlThread::~QInstlThread() = default;

void QInstlThread::run()
{
    if (!md5Loaded) {
        if (!loadFileMd5Map()) {
            emit errorInstlNotify(QStringLiteral("资源文件json初始化失败"));
            emit instlFailed();
            QThread::exit(1);
            return;
        }
        md5Loaded = true;
    }

    installDirectory = QDir(InstallerInfo::instance()->getInstallFolder());
    quint64 installedBytes = 0;
    const QString savedDirectory = QDir::currentPath();

    if (!QDir::setCurrent(installDirectory.absolutePath())) {
        emit errorInstlNotify(QStringLiteral("当前路径设置失败（%1）").arg(installDirectory.absolutePath()));
        emit instlFailed();
        QThread::exit(1);
        return;
    }
    TARVIX_LOG(QStringLiteral("设置当前路径成功"));

    QFile archive(kArchiveResource);
    if (!openArchive(&archive)) {
        emit instlFailed();
        QDir::setCurrent(savedDirectory);
        QThread::exit(1);
        return;
    }
    TARVIX_LOG(QStringLiteral("资源初始化完成"));

    // Counted in 64 bits so that the percentage stays right for any number of entries.
    const quint64 entryCount = archiveDb.NumFiles;
    for (quint32 i = 0; i < entryCount; ++i) {
        // The owner asks for a stop (requestInterruption) when it goes away mid-install. It
        // takes effect only between entries, so no file is left half-written, and the run
        // ends silently: nobody listens any more, and nothing is registered.
        if (isInterruptionRequested()) {
            closeArchive();
            QDir::setCurrent(savedDirectory);
            QThread::exit(1);
            return;
        }
        if (!extractFile(i, &installedBytes)) {
            emit instlFailed();
            closeArchive();
            QDir::setCurrent(savedDirectory);
            QThread::exit(1);
            return;
        }
        const quint64 percent = (quint64(i) + 1) * 100 / entryCount;
        if (percent != quint64(i) * 100 / entryCount)
            emit displayProgress(int(percent));
    }

    closeArchive();
    TARVIX_LOG(QStringLiteral("资源卸载完成"));

    if (!QDir::setCurrent(savedDirectory)) {
        emit errorInstlNotify(QStringLiteral("当前路径还原失败（%1）").arg(installDirectory.absolutePath()));
        emit instlFailed();
        QThread::exit(0);
        return;
    }
    TARVIX_LOG(QStringLiteral("还原当前路径成功"));

    // The last point where a stop is taken: from here on the registration and the files
    // beside the product are completed even when the owner asks for a stop meanwhile, since
    // a half-made registration would be worse than a whole one nobody waits for.
    if (isInterruptionRequested()) {
        QThread::exit(1);
        return;
    }
    if (registrationHook)
        registrationHook();

    // A value that did not reach the store, or an extra file that is not there in full,
    // fails the run: the product would otherwise lose its uninstall entry or its channel
    // without anybody being told.
    const auto fail = [this](const QString &message) {
        TARVIX_LOG(message);
        emit errorInstlNotify(message);
        emit instlFailed();
        QThread::exit(1);
    };
    if (const std::optional<RegistryFailure> failure = writeRegistration(installDirectory, installedBytes)) {
        fail(QStringLiteral("注册表写入失败（%1）: %2").arg(failure->value, failure->reason));
        return;
    }
    TARVIX_LOG(QStringLiteral("注册表设置完成"));
    createShortcuts(installDirectory);
    TARVIX_LOG(QStringLiteral("快捷方式创建完成"));
    switch (releaseFontFile(installDirectory)) {
    case FontRelease::RemoveFailed:
        TARVIX_LOG(QStringLiteral("删除原本字体文件失败"));
        break;
    case FontRelease::CopyFailed:
        TARVIX_LOG(QStringLiteral("释放字体文件失败"));
        break;
    case FontRelease::PermissionsFailed:
        TARVIX_LOG(QStringLiteral("修改字体文件权限失败"));
        TARVIX_LOG(QStringLiteral("释放字体文件完成"));
        break;
    case FontRelease::Released:
        TARVIX_LOG(QStringLiteral("释放字体文件完成"));
        break;
    }
    // errno of the failed write, taken before anything else can change it.
    const auto extraFileFailed = [this, &fail](const QString &name) {
        const QString reason = qt_error_string(errno);
        fail(QStringLiteral("额外文件(%1)写入失败: %2")
                 .arg(QDir::toNativeSeparators(installDirectory.filePath(name)), reason));
    };
    // The sub-channel step rewrites the channel code; "user.ini" must see the new one.
    if (!writeSubchannelCode()) {
        extraFileFailed(QStringLiteral("subchannelcode.txt"));
        return;
    }
    if (!writeInstallFolderFile(installDirectory, QStringLiteral("user.ini"),
                                userIniText(InstallerInfo::instance()->getChannelCode()))) {
        extraFileFailed(QStringLiteral("user.ini"));
        return;
    }
    if (!writeInstallFolderFile(installDirectory, QStringLiteral("MyAppName.txt"),
                                QFileInfo(QCoreApplication::applicationFilePath()).fileName())) {
        extraFileFailed(QStringLiteral("MyAppName.txt"));
        return;
    }
    TARVIX_LOG(QStringLiteral("额外文件创建完成"));

    emit instlFinished();
    QThread::exit(0);
}

bool QInstlThread::writeSubchannelCode()
{
    const QString subChannel = InstallerInfo::instance()->getSubChannelCode();
    return subChannel.isEmpty()
           || writeInstallFolderFile(installDirectory, QStringLiteral("subchannelcode.txt"), subChannel);
}

bool QInstlThread::loadFileMd5Map()
{
    QFile file(kMd5Resource);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    md5Map = document.object();
    return true;
}

bool QInstlThread::openArchive(QFile *archive)
{
    allocImp = {SzAlloc, SzFree};
    allocTempImp = {SzAlloc, SzFree};

    if (InFile_Open(&archiveStream.file, archive) != 0) {
        emit errorInstlNotify(QStringLiteral("资源文件无法打开"));
        return false;
    }
    FileInStream_CreateVTable(&archiveStream);

    // Without look-ahead each refill reads only what the reader asked for.
    LookToRead2_CreateVTable(&lookStream, False);
    lookStream.buf = static_cast<Byte *>(ISzAlloc_Alloc(&allocImp, kLookBufferSize));
    if (!lookStream.buf) {
        emit errorInstlNotify(QStringLiteral("内存不足1"));
        return false;
    }
    lookStream.bufSize = kLookBufferSize;
    lookStream.realStream = &archiveStream.vt;
    LookToRead2_INIT(&lookStream);

    CrcGenerateTable();
    SzArEx_Init(&archiveDb);
    if (SzArEx_Open(&archiveDb, &lookStream.vt, &allocImp, &allocTempImp) != SZ_OK) {
        // No close follows a failed open, so the look-ahead buffer goes now.
        ISzAlloc_Free(&allocImp, lookStream.buf);
        lookStream.buf = nullptr;
        emit errorInstlNotify(QStringLiteral("文件档案库无法打开"));
        return false;
    }
    return true;
}

void QInstlThread::closeArchive()
{
    ISzAlloc_Free(&allocImp, outBuffer);
    SzArEx_Free(&archiveDb, &allocImp);
    ISzAlloc_Free(&allocImp, lookStream.buf);
    lookStream.buf = nullptr;
    blockIndex = 0xFFFFFFFF;
    outBufferSize = 0;
    outBuffer = nullptr;
    File_Close(&archiveStream.file);
}

bool QInstlThread::extractFile(quint32 index, quint64 *total)
{
    const bool isDirectory = SzArEx_IsDir(&archiveDb, index);

    const size_t nameUnits = SzArEx_GetFileNameUtf16(&archiveDb, index, nullptr);
    EntryName name(nameUnits);
    if (!name.buffer) {
        emit errorInstlNotify(QStringLiteral("内存不足2"));
        return false;
    }
    SzArEx_GetFileNameUtf16(&archiveDb, index, name.buffer);
    // The path as the archive stores it: relative, "/" between levels.
    const QString path = QString::fromUtf16(name.buffer, int(nameUnits) - 1);

    // An entry must not land outside the install folder, whatever the archive says.
    if (!staysInside(path)) {
        emit errorInstlNotify(QStringLiteral("资源文件(%1)释放失败").arg(path));
        return false;
    }

    size_t offset = 0;
    size_t size = 0;
    if (!isDirectory) {
        const SRes status = SzArEx_Extract(&archiveDb, &lookStream.vt, index, &blockIndex, &outBuffer,
                                           &outBufferSize, &offset, &size, &allocImp, &allocTempImp);
        if (status != SZ_OK) {
            emit errorInstlNotify(QStringLiteral("资源文件(%1)释放失败").arg(path));
            return false;
        }
    }

    QFile file(path);

    // Parent directories, outermost first, as real folders of the install folder (a link
    // planted at one is replaced, not followed); most exist already, and one that cannot
    // be made shows up as the file's creation failure below. A folder entry has no file to
    // show it: an empty folder the product expects would be missing after a "successful" run.
    const QString here = QStringLiteral(".");
    if (isDirectory) {
        if (platform::makeFoldersBelow(here, path))
            return true;
        emit errorInstlNotify(
                QStringLiteral("释放后的文件(%1)创建失败: %2").arg(path, qt_error_string(errno)));
        return false;
    }
    const int lastSlash = path.lastIndexOf(QLatin1Char('/'));
    if (lastSlash > 0)
        platform::makeFoldersBelow(here, path.left(lastSlash));

    // Nothing is written before the decoded bytes match the table.
    const Byte *const data = outBuffer + offset;
    const QByteArray digest = md5Of(data, size);
    QString tableKey = path;
    tableKey.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString expected = md5Map.value(tableKey).toString();
    const QString actual = QString::fromLatin1(digest.toHex());
    if (expected != actual) {
        emit errorInstlNotify(QStringLiteral("资源文件(%1)md5不符:\n1.资源md5:%2\n2.实际md5:%3\n")
                                  .arg(path, expected, actual));
        return false;
    }

    CSzFile out{nullptr};
    if (OutFile_Open(&out, &file) != 0) {
        const QString openError = qt_error_string(errno);
        // A file that cannot be written but already holds the entry's bytes is in place;
        // one reached through a link at a folder on the way is not.
        if (platform::openRegularFileBelowForReading(file, here)) {
            const QByteArray existing = file.readAll();
            file.close();
            if (QCryptographicHash::hash(existing, QCryptographicHash::Md5) == digest)
                return true;
        }
        emit errorInstlNotify(QStringLiteral("释放后的文件(%1)创建失败: %2").arg(path, openError));
        return false;
    }

    size_t written = size;
    // Small files sit in the device's buffer until flushed; flushing here makes a failed
    // write show and keeps the close from touching the times stamped below.
    if (File_Write(&out, data, &written) != 0 || written != size || !file.flush()) {
        emit errorInstlNotify(QStringLiteral("释放后的文件(%1)写入失败: %2").arg(path, file.errorString()));
        File_Close(&out);
        return false;
    }
    *total += written;

    if (SzBitWithVals_Check(&archiveDb.CTime, index))
        stampFileTime(file, archiveDb.CTime.Vals[index], QFileDevice::FileBirthTime);
    if (SzBitWithVals_Check(&archiveDb.MTime, index))
        stampFileTime(file, archiveDb.MTime.Vals[index], QFileDevice::FileModificationTime);

    // Through the open file, like the times: the name may have been replaced meanwhile.
    if (SzBitWithVals_Check(&archiveDb.Attribs, index)) {
        const EntryAttributes applied = entryAttributes(archiveDb.Attribs.Vals[index]);
        platform::setFileAttributes(file.handle(), applied.attributes, applied.permissions);
    }

    File_Close(&out);
    return true;
}
