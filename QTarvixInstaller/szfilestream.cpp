/*
 * Adapts the 7-Zip SDK's C file layer to Qt devices. An open call attaches a QIODevice or QFile to
 * a CSzFile record, and File_Read and File_Write then move bytes through that device in chunks of
 * at most kSzFileMaxChunk. The FileInStream callbacks, installed by FileInStream_CreateVTable, let
 * the decoder read and seek a record through its ISeekInStream interface. A record must be opened
 * before any read, write or seek, because those calls use its device pointer directly.
 */
#include "szfilestream.h"

#include "files.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>

namespace {

template <typename Transfer>
int transferInChunks(size_t *size, Transfer transfer)
{
    // The requested count is saved and *size restarts at zero, so *size always reports the bytes
    // actually moved. For example, 10 MiB requested with 4 MiB chunks gives calls of 4, 4 and 2
    // MiB.
    size_t remaining = *size;
    *size = 0;
    while (remaining > 0) {
        const size_t chunk = std::min(remaining, kSzFileMaxChunk);
        const qint64 moved = transfer(*size, qint64(chunk));
        if (moved == -1)
            return 1;
        *size += size_t(moved);
        remaining -= size_t(moved);
        // A zero count ends the loop, which would otherwise repeat forever, and the short *size
        // still counts as success.
        if (moved == 0)
            break;
    }
    return 0;
}

} // namespace

int InFile_Open(CSzFile *p, QIODevice *device)
{
    if (!device->open(QIODevice::ReadOnly))
        return 1;
    p->device = device;
    return 0;
}

int OutFile_Open(CSzFile *p, QFile *file)
{
    // A link, pipe or device planted at the target, or a link at a folder on the way to it,
    // is replaced, never written through.
    if (!platform::openRegularFileBelowForWriting(*file, QStringLiteral("."),
                                                  QIODevice::ReadOnly | QIODevice::WriteOnly | QIODevice::Truncate,
                                                  platform::ForeignEntry::Replace))
        return 1;
    p->device = file;
    return 0;
}

int File_Read(CSzFile *p, void *data, size_t *size)
{
    char *const bytes = static_cast<char *>(data);
    return transferInChunks(size, [p, bytes](size_t done, qint64 chunk) {
        return p->device->read(bytes + done, chunk);
    });
}

int File_Write(CSzFile *p, const void *data, size_t *size)
{
    const char *const bytes = static_cast<const char *>(data);
    return transferInChunks(size, [p, bytes](size_t done, qint64 chunk) {
        return p->device->write(bytes + done, chunk);
    });
}

int File_Close(CSzFile *p)
{
    if (p->device && p->device->isOpen())
        p->device->close();
    return 0;
}

void FileInStream_CreateVTable(CFileInStream *p)
{
    p->vt.Read = FileInStream_Read;
    p->vt.Seek = FileInStream_Seek;
}

SRes FileInStream_Read(ISeekInStreamPtr pp, void *buf, size_t *size)
{
    // The interface is the record's first member.
    auto *p = reinterpret_cast<CFileInStream *>(const_cast<ISeekInStream *>(pp));
    return File_Read(&p->file, buf, size) == 0 ? SZ_OK : SZ_ERROR_READ;
}

SRes FileInStream_Seek(ISeekInStreamPtr pp, Int64 *pos, ESzSeek origin)
{
    auto *p = reinterpret_cast<CFileInStream *>(const_cast<ISeekInStream *>(pp));
    QIODevice *const device = p->file.device;
    qint64 target;
    switch (origin) {
    case SZ_SEEK_SET:
        target = *pos;
        break;
    // Added as unsigned 64-bit values, so an absurd offset wraps instead of overflowing.
    case SZ_SEEK_CUR:
        target = qint64(quint64(device->pos()) + quint64(*pos));
        break;
    case SZ_SEEK_END:
        target = qint64(quint64(device->size()) + quint64(*pos));
        break;
    default:
        return SZ_ERROR_READ;
    }
    // *pos is read back from the device after the seek, so the caller learns the real position
    // even when the seek fails.
    const bool moved = device->seek(target);
    *pos = device->pos();
    return moved ? SZ_OK : SZ_ERROR_READ;
}
