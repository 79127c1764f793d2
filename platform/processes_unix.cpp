/*
 * Prefers a taskkill executable in the program's own folder, falling back to the bare name when
 * that folder is unknown or holds none.
 */
#include "processes.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace platform {

QString processKillerProgram()
{
    const QString program = QStringLiteral("taskkill");
    const QString ownFolder = QCoreApplication::applicationDirPath();
    if (ownFolder.isEmpty())
        return program;
    const QFileInfo beside(ownFolder + QLatin1Char('/') + program);
    return beside.isFile() && beside.isExecutable() ? beside.filePath() : program;
}

} // namespace platform
