#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// The file version record that the build embeds into an executable: an ELF note named
// "TarVix" of type kVersionNoteType whose description holds the four parts (major, minor,
// patch, build) as 16-bit numbers in the file's byte order. One version is set in CMake
// (project VERSION) and reaches the code as TARVIX_FILE_VERSION; TARVIX_EMBED_FILE_VERSION()
// at file scope of one source of an executable puts the record into it.
constexpr quint32 kVersionNoteType = 1;

struct VersionNote
{
    quint32 nameSize;
    quint32 descSize;
    quint32 type;
    char name[8];
    quint16 parts[4];
};

// The file version of an executable as "major.minor.patch.build" in decimal, or an empty
// string when the file cannot be read or carries no version record.
QString fileVersion(const QString &path);

// The path of the running executable, or an empty string when it cannot be found.
QString ownExecutablePath();

// Makes QCoreApplication::applicationVersion() the running executable's file version, so
// every reader of the own version sees the one record. Call once after the application
// object exists.
void adoptOwnVersion();

} // namespace platform

#define TARVIX_EMBED_FILE_VERSION()                                                          \
    __attribute__((used, section(".note.tarvix.version"), aligned(4)))                    \
    static const ::platform::VersionNote tarvixFileVersionRecord = {                        \
        7, 8, ::platform::kVersionNoteType, {'T', 'a', 'r', 'V', 'i', 'x', '\0', '\0'},     \
        {TARVIX_FILE_VERSION}}
