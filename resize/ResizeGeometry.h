#pragma once

#include <QRect>
#include <QSize>
#include <QString>

// Batch resize arithmetic: target types, output names and the three scaling modes. No window, no file access.
namespace resizegeom {

enum Mode { Fit = 0, Fill = 1, Stretch = 2 };
constexpr int kTypeCount = 5;
constexpr int kModeCount = 3;

struct TargetType {
    QString extension; // ".jpg"
    QString mime;      // "image/jpeg"
};

// Type 0..4: JPG, BMP, TIF, PNG, GIF. A type outside the range (a hand-edited configuration) counts as JPG.
TargetType targetType(int type);
int sanitizedType(int type);
// A mode outside 0..2 counts as fit.
int sanitizedMode(int mode);

struct Plan {
    QSize output; // size of the output bitmap
    QRect draw;   // where the whole picture is drawn on it (may overhang in fill mode)
    bool valid() const { return output.width() > 0 && output.height() > 0 && !draw.isEmpty(); }
};

// The output size and drawing rectangle of a w x h picture for target tw x th. Invalid (empty) for a picture
// or target without area, or a result that would collapse to nothing.
Plan plan(int w, int h, int mode, int tw, int th);

// The libjpeg reduction M/8 (M = 1..8) for a w x h JPEG drawn at drawSize: the smallest that still leaves at
// least twice drawSize each way; 8 (the full size) when none does.
int dctScale(int w, int h, QSize drawSize);
// The size libjpeg decodes that JPEG to at dctScale.
QSize dctDecodeSize(int w, int h, QSize drawSize);

// The file-name part of picFile with its extension replaced by ext ("/p/a.jpg", ".png" -> "a.png").
QString outputName(const QString& picFile, const QString& ext);

// folder + name, with one separator between them.
QString outputPath(const QString& folder, const QString& name);

} // namespace resizegeom
