#pragma once

// The installation without any window ("/VERYSILENT"): creates the install folder, runs the
// worker from the calling thread and waits for it, and with start set launches the
// installed product. Returns the process's exit code.
int runSilentInstallation(bool start);
