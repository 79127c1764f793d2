#include "session.h"

#include <unistd.h>

namespace platform {

std::optional<unsigned long> currentSessionId()
{
    return static_cast<unsigned long>(::geteuid());
}

} // namespace platform
