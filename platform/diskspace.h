#pragma once

#include <QtGlobal>

class QString;

namespace platform {

// What a free-space query gives when it fails: every bit set.
constexpr quint64 kFreeBytesUnknown = ~quint64(0);

// Free bytes that this user may still write on the file system holding path. A path that
// does not exist yet (an install folder before it is made) is measured at its nearest
// existing parent; a relative path counts from the current directory. An empty path, or a
// path whose file system cannot be asked at all, gives kFreeBytesUnknown.
quint64 freeBytes(const QString &path);

} // namespace platform
