#include "core/InputMapping.h"

#include <Qt>

#include <gtest/gtest.h>

#include <vector>

using inputmap::commandKey;
using inputmap::WheelNotches;

namespace {

// X11 / Wayland keycodes of a standard keyboard's letter keys.
struct LetterKey {
    char latin;
    quint32 keycode;
    char16_t russian; // the letter a Russian layout puts there, as Qt names the key (upper case)
    char16_t greek;
};

// The viewer's letter keys.
const LetterKey kViewerLetters[] = {
    {'A', 38, u'Ф', u'Α'}, {'B', 56, u'И', u'Β'}, {'F', 41, u'А', u'Φ'}, {'G', 42, u'П', u'Γ'},
    {'H', 43, u'Р', u'Η'}, {'L', 46, u'Д', u'Λ'}, {'M', 58, u'Ь', u'Μ'}, {'O', 32, u'Щ', u'Ο'},
    {'P', 33, u'З', u'Π'}, {'R', 27, u'К', u'Ρ'}, {'S', 39, u'Ы', u'Σ'}, {'V', 55, u'М', u'Ω'},
    {'W', 25, u'Ц', u'Σ'}, {'X', 53, u'Ч', u'Χ'}, {'Y', 29, u'Н', u'Υ'},
};

} // namespace

TEST(InputMapping, LettersOfOtherScriptsAreNamedByTheirKey) {
    for (const LetterKey& k : kViewerLetters) {
        SCOPED_TRACE(k.latin);
        const int want = Qt::Key_A + (k.latin - 'A');
        EXPECT_EQ(commandKey(k.russian, k.keycode), want);
        EXPECT_EQ(commandKey(k.greek, k.keycode), want);
        EXPECT_EQ(commandKey(want, k.keycode), want); // a US layout
    }
}

TEST(InputMapping, EveryLetterKeyOfTheThreeRowsIsKnown) {
    const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const quint32 first[] = {24, 38, 52};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i]; ++i)
            EXPECT_EQ(commandKey(u'Ж', first[r] + i), Qt::Key_A + (rows[r][i] - 'A')) << rows[r][i];
}

TEST(InputMapping, OtherKeysStayWhatTheyAre) {
    const struct {
        int key;
        quint32 keycode;
        int want;
    } cases[] = {
        {Qt::Key_Q, 38, Qt::Key_Q},         // AZERTY: the letter printed on the key counts
        {Qt::Key_A, 24, Qt::Key_A},         //
        {Qt::Key_Z, 29, Qt::Key_Z},         // QWERTZ
        {Qt::Key_Comma, 58, Qt::Key_Comma}, // AZERTY's M key
        {Qt::Key_Semicolon, 39, Qt::Key_Semicolon},
        {Qt::Key_Space, 65, Qt::Key_Space},
        {Qt::Key_Escape, 9, Qt::Key_Escape},
        {Qt::Key_PageDown, 117, Qt::Key_PageDown},
        {Qt::Key_Left, 113, Qt::Key_Left},
        {u'Х', 34, u'Х'}, // a Russian letter beside the letter rows
        {u'Ü', 34, u'Ü'}, // German
        {u'Ф', 0, u'Ф'},  // no scan code known (offscreen)
        {u'Ф', 9, u'Ф'},
        {0, 38, 0},
        {Qt::Key_unknown, 38, Qt::Key_unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandKey(c.key, c.keycode), c.want)
            << std::hex << c.key << " at " << std::dec << c.keycode;
}

TEST(InputMapping, WheelDeltasAddUpToWholeNotches) {
    const struct {
        std::vector<int> deltas;
        std::vector<int> notches;
        int rest;
    } cases[] = {
        {{-120}, {-1}, 0},
        {{120}, {1}, 0},
        {{0}, {0}, 0},
        {{-240}, {-2}, 0},
        {{-60, -60}, {0, -1}, 0},
        {{15, 15, 15, 15, 15, 15, 15, 15}, {0, 0, 0, 0, 0, 0, 0, 1}, 0}, // a high-resolution wheel
        {{-100, -100, -100}, {0, -1, -1}, -60},
        {{-90, 60}, {0, 0}, 60}, // turned back: the rest of the other way is dropped
        {{90, -90, -90}, {0, 0, -1}, -60},
        {{-300}, {-2}, -60},
        {{-60, 0, -60}, {0, 0, -1}, 0}, // a purely sideways event between changes nothing
    };
    for (const auto& c : cases) {
        WheelNotches w;
        std::vector<int> got;
        for (int d : c.deltas)
            got.push_back(w.add(d));
        EXPECT_EQ(got, c.notches) << ::testing::PrintToString(c.deltas);
        EXPECT_EQ(w.rest(), c.rest) << ::testing::PrintToString(c.deltas);
    }
    WheelNotches w;
    w.add(-100);
    w.clear();
    EXPECT_EQ(w.add(-100), 0);
}
