/*
 * Computes where and how large a picture is drawn for a target size, how far a JPEG can be reduced
 * while decoding, and what the output is called. The functions share no state; the size of a
 * plan's drawing rectangle is what dctScale expects as drawSize.
 */
#include "ResizeGeometry.h"

#include <QtGlobal>

namespace resizegeom {

namespace {

const TargetType kTypes[kTypeCount] = {{QStringLiteral(".jpg"), QStringLiteral("image/jpeg")},
                                       {QStringLiteral(".bmp"), QStringLiteral("image/bmp")},
                                       {QStringLiteral(".tif"), QStringLiteral("image/tiff")},
                                       {QStringLiteral(".png"), QStringLiteral("image/png")},
                                       {QStringLiteral(".gif"), QStringLiteral("image/gif")}};

// 64-bit products: a 30000-pixel target times a 30000-pixel picture overflows int.
int mulDiv(qint64 a, qint64 b, qint64 c) {
    // Cuts the fraction off; c must not be zero, which plan() ensures by its first check.
    return int(a * b / c);
}

} // namespace

int sanitizedType(int type) {
    return type >= 0 && type < kTypeCount ? type : 0;
}

int sanitizedMode(int mode) {
    return mode >= 0 && mode < kModeCount ? mode : Fit;
}

TargetType targetType(int type) {
    return kTypes[sanitizedType(type)];
}

Plan plan(int w, int h, int mode, int tw, int th) {
    Plan p;
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return p;
    switch (sanitizedMode(mode)) {
    case Fit: {
        int ow, oh;
        // Compares th/h with tw/w without dividing. 4000 x 3000 into 800 x 800: 3200000 is not
        // below 2400000, so the width rules and the height is 800 * 3000 / 4000 = 600.
        if (qint64(th) * w < qint64(tw) * h) {
            ow = mulDiv(th, w, h);
            oh = th;
        } else {
            oh = mulDiv(tw, h, w);
            ow = tw;
        }
        p.output = QSize(ow, oh);
        p.draw = QRect(0, 0, ow, oh);
        break;
    }
    case Fill: {
        int dw, dh;
        // The opposite test, so the picture covers the target: 4000 x 3000 into 800 x 800 is drawn
        // 1066 x 800 from x = -133.
        if (qint64(th) * w > qint64(tw) * h) {
            dw = mulDiv(th, w, h);
            dh = th;
        } else {
            dh = mulDiv(tw, h, w);
            dw = tw;
        }
        p.output = QSize(tw, th);
        p.draw = QRect((tw - dw) / 2, (th - dh) / 2, dw, dh);
        break;
    }
    default:
        p.output = QSize(tw, th);
        p.draw = QRect(0, 0, tw, th);
        break;
    }
    return p;
}

int dctScale(int w, int h, QSize drawSize) {
    if (w <= 0 || h <= 0 || drawSize.isEmpty()) return 8;
    // Counts up, so the first fit is the smallest: 4000 x 3000 drawn at 800 x 600 needs 1600 x
    // 1200, which 3/8 (1500 x 1125) misses and 4/8 meets.
    for (int m = 1; m < 8; ++m) {
        // libjpeg rounds the reduced size up.
        const qint64 sw = (qint64(w) * m + 7) / 8, sh = (qint64(h) * m + 7) / 8;
        if (sw >= 2 * qint64(drawSize.width()) && sh >= 2 * qint64(drawSize.height())) return m;
    }
    return 8;
}

QSize dctDecodeSize(int w, int h, QSize drawSize) {
    const int m = dctScale(w, h, drawSize);
    return QSize(int((qint64(w) * m + 7) / 8), int((qint64(h) * m + 7) / 8));
}

QString outputName(const QString& picFile, const QString& ext) {
    const QString name = picFile.mid(picFile.lastIndexOf(QLatin1Char('/')) + 1);
    // Searched in the name alone, so a dot in a folder's name does not count.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? name : name.left(dot)) + ext;
}

QString outputPath(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace resizegeom
