#pragma once

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRgb>

// The monitor test screens, drawn onto a bitmap of the screen's size. No window involved.
namespace checkpattern {

constexpr int kPages = 6;
constexpr int kAreaWidth = 800;
constexpr int kAreaHeight = 550;

// Grey steps of the two digit bands, for digits 0..9.
constexpr int kSteps[10] = {1, 2, 3, 4, 6, 8, 11, 15, 21, 30};

// Top-left of the 800 x 550 pattern area centred on a screen of that size (negative when it is smaller).
QPoint origin(QSize screen);

// 56-point Arial at 96 dots per inch, or the metric-compatible Liberation Sans, without smoothing so that
// every digit pixel has exactly its step's grey.
QFont digitFont();

// Solid colour of screens 2..6; the pattern screen 1 has none.
QRgb pageColour(int page);

void fillScreen(QImage& image, QRgb colour);
void drawTestPattern(QImage& image, const QFont& font);
// Page 1 is the pattern; 2..6 are the solid screens.
void drawPage(QImage& image, int page, const QFont& font);

} // namespace checkpattern
