/*
 * Draws the monitor test screens into a QImage; drawPage picks the pattern or a solid fill. The
 * pattern is five stacked bands in an area centred by origin, each painted as an outlined box
 * first and then given its digits or colour ramp on top. The helpers share one grid of 110 rows
 * per band, counted from 1, so their offsets must change together.
 */
#include "CheckPattern.h"

#include <QFontMetrics>
#include <QPainter>

namespace checkpattern {

namespace {

constexpr QRgb kOutline = 0xFF7F7F7F;

// Rectangles run from (x1, y1) up to but excluding (x2, y2).
QRect span(int x1, int y1, int x2, int y2) {
    return QRect(x1, y1, x2 - x1, y2 - y1);
}

// A band is 105 rows high on a 110-row pitch, leaving 5 rows between bands: band 1 covers at.y() -
// 5 to at.y() + 99 and band 2 starts at at.y() + 105.
void band(QPainter& p, QPoint at, int n, QRgb fill) {
    const int top = at.y() + 110 * (n - 1);
    const QRect r = span(at.x() - 2, top - 5, at.x() + 800, top + 100);
    p.fillRect(r, QColor::fromRgb(fill));
    const QColor outline = QColor::fromRgb(kOutline);
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), outline);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), outline);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), outline);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), outline);
}

void digits(QPainter& p, QPoint at, int n, bool bright) {
    const int top = at.y() + 110 * (n - 1);
    const QColor background = bright ? Qt::white : Qt::black;
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(background);
    const int ascent = QFontMetrics(p.font()).ascent();
    for (int i = 0; i < 10; ++i) {
        // Bright digits go from 255 down to 226 on white, dark ones from 1 up to 30 on black.
        const int g = bright ? 256 - kSteps[i] : kSteps[i];
        p.setPen(QColor(g, g, g));
        // drawText takes the baseline, so the ascent is added to hang the digits from top.
        p.drawText(QPoint(at.x() + 18 + 80 * i, top + ascent), QString::number(i));
    }
    p.setBackgroundMode(Qt::TransparentMode);
}

void ramp(QPainter& p, QPoint at, int n, int channel) {
    const int top = at.y() + 110 * (n - 1);
    for (int v = 0; v < 256; ++v) {
        const QColor c(channel == 0 ? v : 0, channel == 1 ? v : 0, channel == 2 ? v : 0);
        // 256 columns of 3 pixels cover x + 31 to x + 798, and the rows stop one short of the
        // band's edges, so the outline stays visible.
        p.fillRect(span(at.x() + 31 + 3 * v, top - 4, at.x() + 34 + 3 * v, top + 99), c);
    }
}

} // namespace

QPoint origin(QSize screen) {
    // Integer division truncates toward zero, also for screens smaller than the area.
    return QPoint((screen.width() - kAreaWidth) / 2, (screen.height() - kAreaHeight) / 2);
}

QFont digitFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setPixelSize(75); // 56 points at 96 dots per inch
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QRgb pageColour(int page) {
    switch (page) {
    case 2:
        return 0xFFFF0000;
    case 3:
        return 0xFF00FF00;
    case 4:
        return 0xFF0000FF;
    case 5:
        return 0xFFFFFFFF;
    default:
        return 0xFF000000;
    }
}

void fillScreen(QImage& image, QRgb colour) {
    image.fill(QColor::fromRgb(colour));
}

void drawTestPattern(QImage& image, const QFont& font) {
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(font);
    const QPoint at = origin(image.size());
    band(p, at, 1, 0xFFFFFFFF);
    digits(p, at, 1, true);
    band(p, at, 2, 0xFF000000);
    digits(p, at, 2, false);
    for (int n = 3; n <= 5; ++n) {
        band(p, at, n, 0xFF000000);
        ramp(p, at, n, n - 3);
    }
}

void drawPage(QImage& image, int page, const QFont& font) {
    // Page numbers outside 1 to 6 draw the pattern, so pageColour's default is reached from here
    // only for page 6.
    if (page <= 1 || page > kPages)
        drawTestPattern(image, font);
    else
        fillScreen(image, pageColour(page));
}

} // namespace checkpattern
