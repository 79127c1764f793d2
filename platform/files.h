#pragma once

#include "ownfile.h"

#include <QByteArray>
#include <QList>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

class QFile;

namespace platform {

// Windows file attribute bits that mean something to the installer.
constexpr quint32 kFileAttributeReadOnly = 0x1;

// A calendar time split into its fields, as the archive's file times are handed on.
struct SystemTime
{
    int year = 0;
    int month = 0;        // 1-12
    int dayOfWeek = 0;    // 0 = Sunday
    int day = 0;          // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

// Gives an open file the attributes of an archive entry, through its descriptor. Of the
// Windows attribute word only read-only has an effect here: it clears every write bit.
// posixPermissions, when not negative, are permission bits (0777) that the archive
// recorded for the entry; they are applied first, so a program packed as executable stays
// executable.
bool setFileAttributes(int fd, quint32 attributes, int posixPermissions);

// What to do with an entry at a target path that is not a plain regular file: a symbolic
// link, a pipe, a device, a socket or a file with further hard links.
enum class ForeignEntry {
    // Remove it and make a new regular file in its place; a file of another user is
    // replaced too. A folder stays, and the open fails.
    Replace,
    // Fail with EPERM, touching nothing. A file of another user is written as it is.
    Refuse,
};

// Opens file (by its file name) for writing as a regular file, never through a link at
// the last path component and never blocking on a pipe or device; links in the folders
// above it are followed. mode is WriteOnly or ReadWrite, with Truncate or Append; the file
// is created (mode 0666 less the umask) when missing. Afterwards the QFile works on the
// descriptor and has no file name. False with errno set when it cannot be opened.
bool openRegularFileForWriting(QFile &file, QIODevice::OpenMode mode, ForeignEntry foreign);

// Gives path the content bytes, whole or not at all: they go to a new hidden file beside it
// (".<name>." and a temporary name tail, created without following anything at its name and
// locked before anything is written to it), reach the disk, and only then does that file
// take the name, so a failure on the way leaves the old file as it was. The folder is synced
// after the rename, so that a power cut cannot bring the old file back. What stands at the
// name is never written through: a link or pipe there is replaced (Replace) or the write is
// refused with EPERM (Refuse; a file with further hard links counts as foreign here too); a
// folder fails with EISDIR. The new file keeps the permission bits of the regular file it
// replaces. The hidden files that killed writers left in the folder are removed first, once
// per process (removeStaleReplacements). False with errno set; when only the folder sync
// failed, the new bytes are in place under the name but may not survive a power cut.
bool replaceFileContents(const QString &path, const QByteArray &bytes, ForeignEntry foreign);

// Whether a symbolic link at the last path component of a file to read is followed.
enum class LinkAtName { Follow, Refuse };

// Opens file (by its file name) for reading only when it is a regular file, without
// blocking on a pipe or device. False with errno set otherwise (ELOOP for a link that is
// refused).
bool openRegularFileForReading(QFile &file, LinkAtName link = LinkAtName::Follow);

// The names in the open folder dirFd, "." and ".." left out, appended to names. False with
// errno set when it cannot be listed.
bool entryNamesAt(int dirFd, QList<QByteArray> *names);

// Makes folder and every missing folder above it, as "mkdir -p" does; the levels that exist
// may be links to folders. False with why naming the level that could not be made and the
// reason ("no folder was given" for an empty path).
bool makeFolderPath(const QString &folder, QString *why);

// The end of every name that a temporary of ours is made under: a marker that no person or
// other program puts in a name, and a random part of fixed, full length. Clean-ups take only
// names that end in exactly this form; anything else, also a name much like it (".user.ini.1",
// ".user.ini.swp"), is someone else's.
QByteArray freshTemporaryTail();
// Whether tail is exactly such an end (marker and a random part of the full length).
bool isTemporaryTail(const QByteArray &tail);

// Leftovers of writers that were killed. A live writer holds an exclusive lock (flock) on
// its temporary file for as long as it lives; a leftover is removed only when that lock can
// be taken at once, and only when it is of its writer's kind: the exact name form, a regular
// file with one name, of the effective user, and the very file that was looked at (a file
// put at the name in between stays). Links are never followed. A new temporary is locked
// right after it is made and checked to be still there under its name; one that a clean-up
// took in between is left to that clean-up, and another name is made. A lock that fails for
// any other reason than another's hold ends the write at once, and its temporary goes.

// How often a process runs a clean-up of one folder: a writer needs it once (killed runs
// leave nothing new behind while it lives), and every listing of a crowded folder costs.
enum class CleanUp { OncePerProcess, EveryTime };

// Removes the hidden temporaries (".<name>." and a temporary name tail) that
// replaceFileContents left in folder in runs that were killed and that nobody holds.
void removeStaleReplacements(const QString &folder, CleanUp when = CleanUp::OncePerProcess);

// For tests: called with the path of each temporary file just made, before it is locked (the
// moment at which another run's clean-up may find it unheld); null for none.
using MadeUnlockedHook = void (*)(const QByteArray &path);
void setMadeUnlockedHook(MadeUnlockedHook hook);

// Splits a FILETIME (100-nanosecond intervals since 1601-01-01 UTC) into calendar fields.
// Fails, leaving *out untouched, for values with the top bit set.
bool fileTimeToSystemTime(quint64 fileTime, SystemTime *out);

// Inside an install folder, every folder on the way to a product file is the product's
// own: a symbolic link planted at one of them is never followed, or the product's files
// would land wherever it points (as root, in folders only root may write). The folder
// base itself, and the folders above it, are followed. Paths below base use "/" between
// levels; an absolute one or one with a ".." level fails with EINVAL.

// Makes every missing folder of relative below base (its last level included). A symbolic
// link at a level is removed and a real folder made in its place; the link's target stays
// as it is. False with errno set: ENOTDIR when anything else that is not a folder stands
// at a level.
bool makeFoldersBelow(const QString &base, const QString &relative);

// openRegularFileForWriting for a file whose name is a path below base: the folders on the
// way are made as makeFoldersBelow makes them, and the file is opened in the last of them
// through that folder's descriptor, so nothing that appears at a folder's name meanwhile
// can redirect it.
bool openRegularFileBelowForWriting(QFile &file, const QString &base, QIODevice::OpenMode mode,
                                    ForeignEntry foreign);

// openRegularFileForReading for a file whose name is a path below base, a link at its own
// name followed; a link at a folder on the way fails with ELOOP, and nothing is made.
bool openRegularFileBelowForReading(QFile &file, const QString &base);

// Why openOwnPlainFileAt failed with error, as a user reads it.
QString ownPlainFileFailure(int error);

} // namespace platform
