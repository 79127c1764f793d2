#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

namespace platform {

// A process found by the name of its executable file.
struct ProcessEntry
{
    qint64 pid = 0;
    // The real user id the process runs under.
    quint32 uid = 0;
};

// Every process whose executable file is named exactly exeName (the file name without its
// folder; letter case counts). The name is that of the file the process was started from,
// so a name longer than the kernel's 15-byte task name still matches. Process 0 never
// counts; a process whose entry cannot be read (it ended meanwhile, or belongs to another
// user and is hidden from this one) is skipped; a scan that cannot be made finds nothing.
QVector<ProcessEntry> findProcessesByExeName(const QString &exeName);

// The program that ends processes by executable name ("taskkill" with "/F" "/IM" name):
// the one beside the running executable when it is there, else the name alone, which is
// then looked up in PATH when started.
QString processKillerProgram();

} // namespace platform
