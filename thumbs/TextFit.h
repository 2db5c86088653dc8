#pragma once

// Text sizes that hold Chinese and Latin characters in one line. A line that mixes both is as tall as the
// Chinese face makes it (its ascent and descent are larger than those of the Latin faces), so a box sized
// for the Latin font alone cuts the Latin descenders off or pushes the text down.

#include <QFont>
#include <QString>

class QPainter;
class QRect;

namespace textfit {

// The font with the Simplified Chinese face behind it, so Han characters take their Chinese forms
// instead of whichever CJK face the system offers first.
QFont withChinese(QFont font);

struct Line {
    qreal ascent = 0;
    qreal descent = 0;
    int height() const; // whole pixels the line needs
};
// The line a text mixing Chinese and Latin characters gets in this font.
Line mixedLine(const QFont& font);

// The largest font of at most maxPixels pixels (and at least 6) whose mixed line fits into `room` pixels.
QFont fittingFont(const QFont& base, int maxPixels, int room);

// The tiles' caption: its font for a strip of `stripHeight` pixels, and where the baseline goes below
// the top of the text. The text starts 2 pixels below the strip's top.
struct Caption {
    QFont font;
    int baseline = 0;
};
Caption captionFor(int stripHeight);

// Draws `text` into `strip`, whose area is filled by the caller: x as given, top 2 pixels below the strip's
// top, clipped to the strip. Every name shares one baseline, whatever scripts it holds.
void drawCaption(QPainter& p, const QRect& strip, int x, const Caption& caption, const QString& text);

} // namespace textfit
