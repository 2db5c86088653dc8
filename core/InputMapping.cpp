#include "InputMapping.h"

#include <QChar>

namespace inputmap {

namespace {

// Letters of the three letter rows by XKB keycode; the rows begin at Q (24), A (38) and Z (52).
constexpr char kTopRow[] = "QWERTYUIOP";
constexpr char kHomeRow[] = "ASDFGHJKL";
constexpr char kBottomRow[] = "ZXCVBNM";

int letterOfKeycode(quint32 code) {
    const struct {
        quint32 first;
        const char* letters;
        quint32 count;
    } rows[] = {{24, kTopRow, sizeof kTopRow - 1},
                {38, kHomeRow, sizeof kHomeRow - 1},
                {52, kBottomRow, sizeof kBottomRow - 1}};
    for (const auto& r : rows)
        if (code >= r.first && code < r.first + r.count) return Qt::Key_A + (r.letters[code - r.first] - 'A');
    return 0;
}

} // namespace

int commandKey(int qtKey, quint32 scanCode) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;
    // Only letters of other scripts: punctuation on a letter key (the comma of AZERTY's M key) stays what
    // it is, as do function and navigation keys.
    const bool otherLetter = qtKey > 0 && qtKey <= 0x10FFFF && QChar::isLetter(char32_t(qtKey));
    if (otherLetter)
        if (const int letter = letterOfKeycode(scanCode)) return letter;
    return qtKey;
}

int WheelNotches::add(int delta) {
    if (delta == 0) return 0;
    if ((delta < 0) != (rest_ < 0)) rest_ = 0;
    rest_ += delta;
    constexpr int notch = 120;
    const int notches = rest_ / notch; // truncates toward zero: the remainder keeps the sign
    rest_ -= notches * notch;
    return notches;
}

} // namespace inputmap
