#pragma once

// The benchmarks start the real main window as the program does.

#include "app/frmMain.h"

#include <cstdio>

// Starts `window` up and shows it; false, with the reason on stderr, when start-up fails.
inline bool startAndShow(TfrmMain* window) {
    QString error;
    if (!window->Startup(&error)) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(error));
        return false;
    }
    window->show();
    return true;
}
