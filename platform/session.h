#pragma once

#include <QString>

#include <optional>

namespace platform {

// The value that keeps the single-instance guards of different sessions apart, or none
// where the system has no such value. On Linux it is the effective user id, so two users
// never share a guard.
std::optional<unsigned long> currentSessionId();

// Where a folder that only the current user can write may be found or made.
struct PrivateFolderPlaces
{
    QString runtimeDirectory;   // the user's runtime folder, used as it is when usable
    QString systemRunDirectory; // for the superuser: a folder of ours is made here
    QString temporaryDirectory; // else: a folder of ours is made here
};

// The places of this process: $XDG_RUNTIME_DIR, /run when the effective user is 0, and the
// temporary folder.
PrivateFolderPlaces privateFolderPlaces();

// A folder that only the effective user can write, for files that others must not touch
// (the single-instance guard's lock, mutexes and socket). The runtime folder is taken when
// it is a real directory (not a link) of the effective user with no access for others;
// otherwise a folder "tarvix-guard-<uid>" is made (mode 0700) under the system run folder
// (when given) or the temporary folder and taken only when it passes the same test. Empty,
// with *failure saying why, when none of them does.
QString userPrivateFolder(const PrivateFolderPlaces &places, QString *failure);
QString userPrivateFolder(QString *failure);

} // namespace platform
