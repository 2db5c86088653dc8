#pragma once

#include <QtGlobal>

// Keyboard and wheel input as the program's commands see it: letter keys named by the key pressed, not by
// the letter the active layout puts on it, and wheel turns in whole notches.
namespace inputmap {

// The key a command table should look at. A Latin letter (Qt::Key_A .. Qt::Key_Z) is taken as it is, so
// Latin layouts such as AZERTY keep their letters. A letter of another script (Cyrillic, Greek, ...) typed
// on one of the letter keys of a standard keyboard is named by that key's Latin letter, found from its
// scan code. Every other key is returned as it is. `scanCode` is the XKB keycode (evdev code + 8) that X11
// and Wayland report; 0 means none is known (as on the offscreen platform), and the key is returned
// unchanged.
int commandKey(int qtKey, quint32 scanCode);

// Adds up wheel deltas (eighths of a degree, 120 a notch) to whole notches, so a touchpad's many small
// deltas step as often as a wheel's notches do. A turn the other way drops what was left of the other
// direction.
class WheelNotches {
public:
    // The notches completed by this delta: negative towards the user, positive away from him.
    int add(int delta);
    void clear() { rest_ = 0; }
    int rest() const { return rest_; }

private:
    int rest_ = 0;
};

} // namespace inputmap
