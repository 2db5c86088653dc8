#include "Adjustments.h"

#include "ParallelRows.h"

#include <QRgb>

#include <mutex>

namespace adjust {

namespace {

// The pixels as 32-bit words with straight (not premultiplied) alpha: opaque pictures as RGB32, others as
// ARGB32. The colour rules work on the colour as stored, before any premultiplication.
QImage straight(const QImage& picture) {
    const QImage::Format want = picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    return picture.format() == want ? picture : picture.convertToFormat(want);
}

// dst := a picture of src's size and format with every pixel mapped by fn; null when memory runs out.
template <typename Fn> QImage mapPixels(const QImage& src, Fn fn) {
    if (src.isNull()) return {};
    QImage dst(src.size(), src.format());
    if (dst.isNull()) return {};
    const int w = src.width();
    forRowBands(src.height(), qint64(w) * src.height(), [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
            QRgb* out = reinterpret_cast<QRgb*>(dst.scanLine(y));
            for (int x = 0; x < w; ++x)
                out[x] = fn(in[x]);
        }
    });
    return dst;
}

Histograms countStraight(const QImage& src) {
    Histograms total;
    std::mutex merge;
    const int w = src.width();
    forRowBands(src.height(), qint64(w) * src.height(), [&](int from, int to) {
        Histograms part; // one per band, merged at the end: no shared counters in the loop
        for (int y = from; y < to; ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                const QRgb p = in[x];
                ++part.count[0][qRed(p)];
                ++part.count[1][qGreen(p)];
                ++part.count[2][qBlue(p)];
            }
        }
        const std::lock_guard lock(merge);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i)
                total.count[c][i] += part.count[c][i];
    });
    return total;
}

imgsvc::ColorMatrix zeroMatrix() {
    return imgsvc::ColorMatrix{};
}

} // namespace

Histograms histograms(const QImage& picture) {
    if (picture.isNull()) return {};
    return countStraight(straight(picture));
}

qint64 clipCount(qint64 width, qint64 height) {
    return width * height * 200 / 10000;
}

std::optional<Levels> levelsFrom(const Histograms& h, qint64 width, qint64 height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const qint64 half = width * height / 2;
    const qint64 clip = clipCount(width, height);
    Levels l;
    for (int c = 0; c < 3; ++c) {
        const auto& hist = h.count[c];
        qint64 sum = 0;
        int med = 255;
        for (int i = 0; i < 256; ++i) {
            sum += hist[i];
            if (sum > half) {
                med = i;
                break;
            }
        }
        int lo = med;
        sum = 0;
        for (int i = 0; i <= med; ++i) {
            sum += hist[i];
            if (sum > clip) {
                lo = i;
                break;
            }
        }
        int hi = 255;
        if (med != 255) {
            hi = med;
            sum = 0;
            for (int i = 255; i >= med; --i) {
                sum += hist[i];
                if (sum > clip) {
                    hi = i;
                    break;
                }
            }
        }
        l.med[c] = med;
        l.lo[c] = lo;
        l.hi[c] = hi;
        l.s[c] = hi > lo ? float(256.0L / (hi - lo + 1)) : 1.0f;
    }
    return l;
}

imgsvc::ColorMatrix desaturateMatrix() {
    imgsvc::ColorMatrix m = zeroMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = 0.333f;
    m[3][3] = 1.0f;
    m[4][4] = 1.0f;
    return m;
}

imgsvc::ColorMatrix negativeMatrix() {
    imgsvc::ColorMatrix m = zeroMatrix();
    for (int c = 0; c < 3; ++c) {
        m[c][c] = -1.0f;
        m[4][c] = 1.0f;
    }
    m[3][3] = 1.0f;
    m[4][4] = 1.0f;
    return m;
}

imgsvc::ColorMatrix levelsMatrixA(const Levels& l) {
    imgsvc::ColorMatrix m = imgsvc::identityMatrix();
    for (int c = 0; c < 3; ++c)
        m[4][c] = float((255.0L - l.hi[c]) / 255.0L);
    return m;
}

imgsvc::ColorMatrix levelsMatrixB(const Levels& l) {
    imgsvc::ColorMatrix m = imgsvc::identityMatrix();
    for (int c = 0; c < 3; ++c)
        m[4][c] = float(-(long double)l.lo[c] / 255.0L - (255.0L - l.hi[c]) / 255.0L);
    return m;
}

imgsvc::ColorMatrix levelsMatrixC(const Levels& l) {
    imgsvc::ColorMatrix m = zeroMatrix();
    for (int c = 0; c < 3; ++c)
        m[c][c] = l.s[c];
    m[3][3] = 1.0f;
    m[4][4] = 1.0f;
    return m;
}

ChannelTables levelsTables(const Levels& l) {
    // The matrices are diagonal, so each channel maps on its own: run every value once through the three
    // passes, exactly as the image services apply a matrix, and keep the results as tables.
    QImage ramp(256, 1, QImage::Format_ARGB32);
    QRgb* px = reinterpret_cast<QRgb*>(ramp.scanLine(0));
    for (int v = 0; v < 256; ++v)
        px[v] = qRgba(v, v, v, 255);
    for (const imgsvc::ColorMatrix& m : {levelsMatrixA(l), levelsMatrixB(l), levelsMatrixC(l)})
        ramp = imgsvc::applyColorMatrix(ramp, m);
    ChannelTables t{};
    const QRgb* out = reinterpret_cast<const QRgb*>(ramp.constScanLine(0));
    for (int v = 0; v < 256; ++v) {
        t[0][v] = uchar(qRed(out[v]));
        t[1][v] = uchar(qGreen(out[v]));
        t[2][v] = uchar(qBlue(out[v]));
    }
    return t;
}

QImage autoLevel(const QImage& picture) {
    if (picture.isNull()) return {};
    const QImage src = straight(picture);
    if (src.isNull()) return {};
    const std::optional<Levels> l = levelsFrom(countStraight(src), src.width(), src.height());
    if (!l) return {};
    const ChannelTables t = levelsTables(*l);
    return mapPixels(src, [&t](QRgb p) {
        return qRgba(t[0][qRed(p)], t[1][qGreen(p)], t[2][qBlue(p)], qAlpha(p));
    });
}

QImage desaturate(const QImage& picture) {
    if (picture.isNull()) return {};
    // Each channel's share, summed in the same order as a matrix pass would, so the result is the same
    // to the last bit.
    std::array<float, 256> share;
    const float w = desaturateMatrix()[0][0];
    for (int v = 0; v < 256; ++v)
        share[v] = float(v) * w;
    return mapPixels(straight(picture), [&share](QRgb p) {
        const int g = int(share[qRed(p)] + share[qGreen(p)] + share[qBlue(p)] + 0.5f); // at most 255.245
        return qRgba(g, g, g, qAlpha(p));
    });
}

QImage negative(const QImage& picture) {
    if (picture.isNull()) return {};
    return mapPixels(straight(picture), [](QRgb p) { return p ^ 0x00ffffffu; });
}

QImage softLight(const QImage& picture) {
    const int w = picture.width(), h = picture.height();
    const int rw = w / kSoftLightWidthDivisor, rh = h / kSoftLightHeightDivisor;
    if (picture.isNull() || rw < 1 || rh < 1) return {};
    // Area averaging down, bilinear up: Qt's smooth scaler, which splits large pictures across cores.
    const QImage::Format fast =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const QImage src = picture.format() == fast ? picture : picture.convertToFormat(fast);
    const QImage reduced = src.scaled(rw, rh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (reduced.isNull()) return {};
    return reduced.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace adjust
