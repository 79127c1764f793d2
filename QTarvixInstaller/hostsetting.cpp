/*
 * Chooses a host: the trimmed environment value, or else the built-in UTF-8 default.
 */
#include "hostsetting.h"

#include <QtGlobal>

QString hostSetting(const char *variable, const char *builtIn)
{
    const QString configured = qEnvironmentVariable(variable).trimmed();
    return configured.isEmpty() ? QString::fromUtf8(builtIn) : configured;
}
