#include "installerinfo.h"

// Kept in their own translation unit and exported from the executable by name: a channel's
// packaging tool finds them in the finished binary and overwrites the text in place.
extern "C" {
__attribute__((used, visibility("default"))) char channelCode[24] = "channelalpha";
__attribute__((used, visibility("default"))) char subchannelCode[256] = "corvane_abcdtarvix";
}
