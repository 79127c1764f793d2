#pragma once

#include <optional>

namespace platform {

// The value that keeps the single-instance guards of different sessions apart, or none
// where the system has no such value. On Linux it is the effective user id, so two users
// never share a guard.
std::optional<unsigned long> currentSessionId();

} // namespace platform
