#include "TextFit.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace textfit {

namespace {

// Both scripts, with the tallest and the deepest Latin letters.
const QString kProbe = QStringLiteral("中文图片名称Ågjpqy|.JPG");

constexpr int kSmallest = 6;
constexpr int kCaptionLargest = 12;
constexpr int kTextTop = 2;

} // namespace

QFont withChinese(QFont font) {
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    const QString chinese = QStringLiteral("Noto Sans CJK SC");
    if (!families.contains(chinese)) families << chinese;
    font.setFamilies(families);
    return font;
}

int Line::height() const {
    // Whole pixels on either side of the baseline, as a caption places it.
    return int(std::ceil(ascent - 0.01)) + int(std::ceil(descent - 0.01));
}

Line mixedLine(const QFont& font) {
    QTextLayout layout(kProbe, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return Line{line.ascent(), line.descent()};
}

QFont fittingFont(const QFont& base, int maxPixels, int room) {
    QFont font = base;
    for (int px = std::max(maxPixels, kSmallest); px >= kSmallest; --px) {
        font.setPixelSize(px);
        if (px == kSmallest || mixedLine(font).height() <= room) break;
    }
    return font;
}

Caption captionFor(int stripHeight) {
    // Asked for every caption drawn; the strip height rarely changes, so remember the answers.
    static QHash<int, Caption> known;
    if (auto it = known.constFind(stripHeight); it != known.constEnd()) return *it;
    Caption c;
    c.font = fittingFont(withChinese(QGuiApplication::font()), kCaptionLargest, stripHeight - kTextTop);
    c.baseline = int(std::ceil(mixedLine(c.font).ascent - 0.01));
    known.insert(stripHeight, c);
    return c;
}

void drawCaption(QPainter& p, const QRect& strip, int x, const Caption& caption, const QString& text) {
    p.save();
    p.setClipRect(strip);
    p.setFont(caption.font);
    p.drawText(QPoint(x, strip.top() + kTextTop + caption.baseline), text);
    p.restore();
}

} // namespace textfit
