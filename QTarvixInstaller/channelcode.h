#pragma once

#include <QString>

// The sub-channel string of an installer whose own file is installerFilePath and whose
// stored sub-channel code is storedSubChannelCode. When the string splits at "_" into more
// than one part, channel is replaced by the second-to-last part; otherwise it is left
// alone. The string is null unless it belongs to the "corvane" family.
//
// InstallerInfo::getSubChannelCode() is this function applied to the running executable;
// it is separate so that any file name can be examined without renaming the executable.
QString deriveSubChannelCode(const QString &storedSubChannelCode,
                             const QString &installerFilePath, QString &channel);
