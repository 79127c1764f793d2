#pragma once

// The installation without any window ("/VERYSILENT"): creates the install folder, runs the
// worker from the calling thread and waits for it, and with start set launches the
// installed product. Returns the process's exit code: 0 when installed, 1 when the install
// folder cannot be created, 2 when the worker failed (its message then goes to the log and
// to stderr, and nothing is launched) or, before anything is made, when the install folder
// would be the default only because the store could not be read.
int runSilentInstallation(bool start);
