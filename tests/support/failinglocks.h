#pragma once

#include <QByteArray>

namespace tarvixtest {

// Makes this process's exclusive flock() calls on files whose path holds pathPart fail with
// error, as a file system without locks (ENOLCK) answers them; error 0 lets every call through
// again. The program that calls this takes the place of the C library's flock for all its code.
void failLocksOn(const QByteArray &pathPart, int error);
// How many calls have failed so since the last failLocksOn().
int failedLocks();

} // namespace tarvixtest
