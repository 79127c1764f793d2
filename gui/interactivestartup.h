#pragma once

#include <functional>

class QWidget;

// The start-up without "/VERYSILENT": the application font, the main window made and handed
// to bindActivationWindow (so that later starts bring it to the front), shown (then
// windowShown is called), the show-install report, then the event loop. Returns the loop's
// result, the process's exit code. The window is gone when it returns.
int runInteractiveStartUp(const std::function<void(QWidget *)> &bindActivationWindow,
                          const std::function<void()> &windowShown);
