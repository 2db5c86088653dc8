// Caption and status texts that mix Chinese and Latin characters must fit their boxes whole.

#include "thumbs/TextFit.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

const QString kMixed = QStringLiteral("中文图片名称.JPG");

// Rows of `img` from `top` down that hold any pixel other than white.
bool inkBelow(const QImage& img, int top) {
    for (int y = top; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xffffff) != 0xffffff) return true;
    return false;
}

bool anyInk(const QImage& img) {
    return inkBelow(img, 0);
}

// The caption drawn into a strip of `height` pixels at the top of an image `canvasHeight` tall.
QImage drawn(const textfit::Caption& caption, const QString& text, int height, int canvasHeight) {
    QImage img(320, canvasHeight, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(Qt::black);
    textfit::drawCaption(p, QRect(0, 0, 320, height), 4, caption, text);
    return img;
}

} // namespace

TEST(TextFit, CaptionInkIsWholeInsideTheStrip) {
    const QString texts[] = {kMixed, QStringLiteral("GJPQ_gjpq|Åy.JPG"), QStringLiteral("图片"),
                             QStringLiteral("JPG  4000 x 3000")};
    for (const int strip : {12, 16, 20, 24, 32}) {
        const textfit::Caption caption = textfit::captionFor(strip);
        for (const QString& text : texts) {
            SCOPED_TRACE(QString("strip %1, %2").arg(strip).arg(text).toStdString());
            // The same caption in a strip with room to spare below: what the real strip cut off shows there.
            const QImage clipped = drawn(caption, text, strip, strip);
            const QImage roomy = drawn(caption, text, strip + 40, strip + 40);
            EXPECT_TRUE(anyInk(clipped));
            EXPECT_FALSE(inkBelow(roomy, strip));
            EXPECT_TRUE(roomy.copy(0, 0, 320, strip) == clipped);
        }
    }
}

TEST(TextFit, TheChineseFaceDecidesTheLineButTheFontStaysReadable) {
    const textfit::Caption caption = textfit::captionFor(16);
    const textfit::Line line = textfit::mixedLine(caption.font);
    EXPECT_LE(line.height(), 16 - 2);
    EXPECT_GE(caption.font.pixelSize(), 8);
    EXPECT_LE(caption.font.pixelSize(), 12);
    EXPECT_EQ(caption.baseline, qCeil(line.ascent - 0.01));
    // The largest size that fits is taken: one pixel more would not fit.
    QFont larger = caption.font;
    larger.setPixelSize(caption.font.pixelSize() + 1);
    if (caption.font.pixelSize() < 12) EXPECT_GT(textfit::mixedLine(larger).height(), 16 - 2);
    // A taller strip never gets a smaller font.
    EXPECT_GE(textfit::captionFor(24).font.pixelSize(), caption.font.pixelSize());
    EXPECT_EQ(textfit::captionFor(40).font.pixelSize(), 12);
}

TEST(TextFit, MixedLineIsAtLeastAsTallAsEitherScript) {
    QFont font = textfit::withChinese(QFont());
    font.setPixelSize(12);
    const int mixed = textfit::mixedLine(font).height();
    EXPECT_GE(mixed, QFontMetrics(font).height());
    QFont chinese(QStringLiteral("Noto Sans CJK SC"));
    chinese.setPixelSize(12);
    if (QFontInfo(chinese).family().contains("CJK")) EXPECT_GE(mixed, QFontMetrics(chinese).height());
    EXPECT_TRUE(font.families().contains("Noto Sans CJK SC"));
}
