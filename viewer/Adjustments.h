#pragma once

#include "imaging/ImageServices.h"

#include <QImage>

#include <array>
#include <optional>

// The viewer's colour adjustments as pixel arithmetic: automatic levels, desaturation, negative and soft
// light. Each builds a new picture of the same size and leaves its input alone; a null input (a picture
// that failed to load) gives a null result. The loops run over bands of scan lines on all cores.
namespace adjust {

// Counters of the red, green and blue values (index 0, 1, 2), alpha ignored. Pixels of pictures with
// transparency are counted with their colour before premultiplication.
struct Histograms {
    std::array<std::array<qint64, 256>, 3> count{};
};
Histograms histograms(const QImage& picture);

// 2 % of the pixel count, rounded down; 64-bit so that 24-megapixel pictures do not overflow.
qint64 clipCount(qint64 width, qint64 height);

// What automatic levels derives per channel (R, G, B).
struct Levels {
    std::array<int, 3> med{}, lo{}, hi{};
    std::array<float, 3> s{};
};

// Median, low and high cut and the stretch factor of each channel. Nothing for a picture without pixels.
std::optional<Levels> levelsFrom(const Histograms& h, qint64 width, qint64 height);

// The colour matrices, in the image services' row-vector convention.
imgsvc::ColorMatrix desaturateMatrix(); // weight 0.333 in single precision, not a third
imgsvc::ColorMatrix negativeMatrix();
imgsvc::ColorMatrix levelsMatrixA(const Levels& l); // shifts each channel up by 255 - hi
imgsvc::ColorMatrix levelsMatrixB(const Levels& l); // shifts it down by lo + 255 - hi
imgsvc::ColorMatrix levelsMatrixC(const Levels& l); // scales it by s

// Per channel, the value the three matrices A, B and C give when applied one after another, each pass
// clamped and rounded to 8 bits: min(255, max(0, min(v, hi) - lo) * s).
using ChannelTables = std::array<std::array<uchar, 256>, 3>;
ChannelTables levelsTables(const Levels& l);

// Automatic levels: one histogram pass and one table pass over the picture.
QImage autoLevel(const QImage& picture);
// Each of r, g, b becomes 0.333 (r + g + b), rounded; alpha kept.
QImage desaturate(const QImage& picture);
// r, g, b become 255 - r, 255 - g, 255 - b; alpha kept.
QImage negative(const QImage& picture);

// Soft light shrinks the picture to a twentieth of its width and a sixteenth of its height and enlarges
// it again, with smooth scaling both ways: a strong blur. Pictures narrower than this or lower than
// this have no reduced copy and give a null result.
constexpr int kSoftLightWidthDivisor = 20;
constexpr int kSoftLightHeightDivisor = 16;
QImage softLight(const QImage& picture);

} // namespace adjust
