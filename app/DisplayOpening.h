#pragma once

#include <QString>

// Qt ends a program that cannot open its display with an abort and a page of English. While the application
// object is made, this says it in one line instead ("veldrin: 无法打开显示（DISPLAY 未设置）") and ends the
// program with exit code 1; the other messages Qt gives meanwhile come out once the display is open.
class DisplayOpening {
public:
    DisplayOpening();
    ~DisplayOpening();
    DisplayOpening(const DisplayOpening&) = delete;
    DisplayOpening& operator=(const DisplayOpening&) = delete;

    // The application object is made: Qt's messages go their usual way again.
    void done();

    // The line for a display that could not be opened, from the environment Qt read.
    static QString failureText();
};
