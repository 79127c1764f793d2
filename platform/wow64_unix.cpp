/*
 * Reports that neither look-up exists and always names /opt as the program folder.
 */
#include "wow64.h"

namespace platform {

Wow64Probe probeWow64()
{
    return {};
}

QString programFilesDir(bool)
{
    return QStringLiteral("/opt");
}

} // namespace platform
