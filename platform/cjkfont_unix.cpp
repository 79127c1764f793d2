#include "cjkfont.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace platform {

QString substituteWindowsUiFamily()
{
    const QFontDatabase database;
    const QStringList chinese = database.families(QFontDatabase::SimplifiedChinese);
    // Preferred in this order where installed: the closest in look to the Windows family
    // first; else any family that writes Simplified Chinese.
    const char *const preferred[] = {"Microsoft YaHei", "Noto Sans CJK SC", "Source Han Sans SC",
                                     "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback"};
    QString chosen;
    for (const char *family : preferred) {
        const QString name = QString::fromLatin1(family);
        if (chinese.contains(name, Qt::CaseInsensitive)) {
            chosen = name;
            break;
        }
    }
    if (chosen.isEmpty() && !chinese.isEmpty())
        chosen = chinese.first();
    if (!chosen.isEmpty())
        QFont::insertSubstitutions(QString::fromUtf8(kWindowsUiFamily), QStringList{chosen});
    return chosen;
}

} // namespace platform
