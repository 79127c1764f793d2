#pragma once

// The decoder's file layer, over Qt devices: the archive lives in the resource tree and is
// never a file on disk, so the decoder reads a QIODevice and extraction writes a QFile.

#include "7zTypes.h"

#include <cstddef>

class QFile;
class QIODevice;

// The largest number of bytes handed to one device call.
constexpr size_t kSzFileMaxChunk = 0x400000;

// A device the decoder reads or writes. The record does not own the device; it is set only
// by a successful open and kept after closing.
struct CSzFile
{
    QIODevice *device;
};

// The decoder's seekable input stream over a file record. The interface comes first, so a
// callback finds its record from the interface pointer it is given.
struct CFileInStream
{
    ISeekInStream vt;
    CSzFile file;
};

// 0 on success, 1 when the device does not open (the record is left as it was).
int InFile_Open(CSzFile *p, QIODevice *device);  // read-only
// The output file is opened by its name, a path below the current directory, as a regular
// file of this user (a link, pipe or device at that name is replaced); every folder on the
// way is made a real folder (a link there is replaced, never followed). On failure errno
// says why. Once open the QFile works on the descriptor and has no file name.
int OutFile_Open(CSzFile *p, QFile *file);       // read, write, truncate

// Move *size bytes in chunks of at most kSzFileMaxChunk. *size becomes the count moved.
// 0 on success, also when the device stops early (a short count); 1 on a device error,
// with *size holding what the earlier chunks moved.
int File_Read(CSzFile *p, void *data, size_t *size);
int File_Write(CSzFile *p, const void *data, size_t *size);

// Closes the device when the record holds an open one. Always 0.
int File_Close(CSzFile *p);

void FileInStream_CreateVTable(CFileInStream *p);
SRes FileInStream_Read(ISeekInStreamPtr pp, void *buf, size_t *size);
SRes FileInStream_Seek(ISeekInStreamPtr pp, Int64 *pos, ESzSeek origin);
