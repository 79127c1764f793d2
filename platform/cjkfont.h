#pragma once

#include <QString>

namespace platform {

// The Chinese family that the windows and the application font name.
constexpr char kWindowsUiFamily[] = "微软雅黑";

// Maps kWindowsUiFamily to an installed family that has Chinese glyphs (the bootstrap
// installs one), so the windows never draw boxes in place of Chinese text. Needs the GUI
// application object. Returns the family chosen, or an empty string when the machine has
// none; the mapping is then left alone and the text falls back to whatever fonts exist.
QString substituteWindowsUiFamily();

} // namespace platform
