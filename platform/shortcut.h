#pragma once

#include <QString>

namespace platform {

// A shell shortcut at linkPath that opens target, as the toolkit's file link makes it.
// An existing shortcut of that name is replaced, as saving a shortcut does on Windows; the
// link's folder is not created. The link is made under "<name>.new-<pid>" beside it first;
// such links that a killed run left in that folder (their pid no longer a live process)
// are removed, their targets untouched. False when the shortcut could not be made.
bool makeShortcut(const QString &target, const QString &linkPath);

} // namespace platform
