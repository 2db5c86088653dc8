// The viewer's backing bitmap and the rule that decides whether a picture read earlier still is the file.

#include "imaging/ImageServices.h"
#include "viewer/ViewerRender.h"

#include <gtest/gtest.h>

TEST(ViewerRender, TransparentPartsShowTheBackground) {
    // Left half transparent, right half opaque red, as a decode of a PNG with alpha gives it.
    QImage picture(200, 100, QImage::Format_ARGB32_Premultiplied);
    // The fill sets every pixel's alpha to 0 first, so the loop only has to write columns 100 to
    // 199.
    picture.fill(Qt::transparent);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            picture.setPixel(x, y, qRgba(255, 0, 0, 255));
    const QRgb bg = qRgb(30, 60, 90);
    // Zoom 0 scales the 200 x 100 picture to 400 x 200 with 50 rows of background above and below;
    // zoom 3 keeps its size and centres it at (100, 100). The background is thus checked both with
    // and without scaling.
    for (const int zoom : {0, 3}) {
        const QImage b = viewrender::renderBacking(picture, {zoom, QSize(400, 300), bg, 1});
        ASSERT_EQ(b.size(), QSize(400, 300));
        const QRect at = zoom == 0 ? QRect(0, 50, 400, 200) : QRect(100, 100, 200, 100);
        // The samples sit 5 pixels inside the picture's left and right edges, far from the middle,
        // where scaling may mix the red half with the transparent one.
        EXPECT_EQ(b.pixel(at.left() + 5, at.center().y()), bg) << "zoom " << zoom;
        EXPECT_EQ(b.pixel(at.right() - 5, at.center().y()), qRgb(255, 0, 0)) << "zoom " << zoom;
        EXPECT_EQ(b.pixel(0, 0), bg);
    }
    // Half transparent: blended over the background, not over black.
    picture.fill(qPremultiply(qRgba(255, 255, 255, 128)));
    const QImage half = viewrender::renderBacking(picture, {3, QSize(200, 100), qRgb(0, 0, 255), 1});
    // At alpha 128 the white gives 128 to each channel, and the background adds 255 · 127 / 255 =
    // 127 to blue alone: red 128, blue 255. Over black, blue would stay at 128 too. The tolerance
    // of 2 leaves room for rounding.
    EXPECT_NEAR(qRed(half.pixel(50, 50)), 128, 2);
    EXPECT_NEAR(qBlue(half.pixel(50, 50)), 255, 2);
}

TEST(ViewerRender, AReducedPictureIsPlacedByItsRealSize) {
    QImage reduced(1000, 750, QImage::Format_RGB32);
    reduced.fill(Qt::red);
    // A 4000 x 3000 picture in 1000 x 700: fit height, 933 x 700 at (34, 0).
    const QImage b =
        viewrender::renderBacking(reduced, {0, QSize(1000, 700), qRgb(0, 0, 0), 1}, QSize(4000, 3000));
    // 4000 · 700 / 3000 truncates to 933, which leaves 67 margin columns, 34 on the left and 33 on
    // the right. The picture covers columns 34 to 966, and the four samples sit on both sides of
    // each edge.
    EXPECT_EQ(b.pixel(33, 350), qRgb(0, 0, 0));
    EXPECT_EQ(b.pixel(34, 350), qRgb(255, 0, 0));
    EXPECT_EQ(b.pixel(966, 350), qRgb(255, 0, 0));
    EXPECT_EQ(b.pixel(967, 350), qRgb(0, 0, 0));
}

TEST(ViewerRender, TheBitmapCarriesTheScreensPixelRatio) {
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const QImage b = viewrender::renderBacking(picture, {3, QSize(800, 600), qRgb(0, 0, 0), 2});
    EXPECT_EQ(b.size(), QSize(800, 600)); // device pixels
    EXPECT_EQ(b.devicePixelRatio(), 2);
    // One picture pixel per bitmap pixel at actual size.
    EXPECT_EQ(b.pixel(250, 200), qRgb(0, 255, 0));
    // Centred, the picture starts at (800 - 300) / 2 = 250 and (600 - 200) / 2 = 200, so its last
    // pixel is (549, 399). The ratio of 2 is recorded on the bitmap but scales neither its size
    // nor the picture.
    EXPECT_EQ(b.pixel(549, 399), qRgb(0, 255, 0));
    EXPECT_EQ(b.pixel(550, 399), qRgb(0, 0, 0));
}

TEST(ViewerRender, APictureReadEarlierStandsForTheFileOnlyWhileItCanBeToldApart) {
    // A fixed read time keeps the ages below exact, whatever the clock says.
    const QDateTime read = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // Ages count back from the read time, so a negative one dates the file after it was read.
    const auto stamp = [&](qint64 size, qint64 modifiedMsBeforeRead, qint64 changedMsBeforeRead,
                           quint64 inode = 7) {
        viewrender::FileStamp s;
        s.exists = true;
        s.size = size;
        s.modified = read.addMSecs(-modifiedMsBeforeRead);
        s.modifiedNs = s.modified.toMSecsSinceEpoch() * 1000000;
        s.changedNs = read.addMSecs(-changedMsBeforeRead).toMSecsSinceEpoch() * 1000000;
        s.device = 3;
        s.inode = inode;
        s.readAt = read;
        return s;
    };
    // Moves modifiedNs alone and leaves modified as it was, so only a comparison of the
    // nanoseconds can notice.
    const auto nanosecondLater = [](viewrender::FileStamp s) {
        s.modifiedNs += 1;
        return s;
    };
    // A second look a minute on: only readAt moves, which by itself must not make the file look
    // different.
    const auto later = [](viewrender::FileStamp s) {
        s.readAt = s.readAt.addSecs(60);
        return s;
    };
    const struct {
        const char* what;
        viewrender::FileStamp then, now;
        bool same;
    } cases[] = {
        {"unchanged, written long before it was read", stamp(5000, 600000, 600000),
         later(stamp(5000, 600000, 600000)), true},
        {"written 1 s before it was read: a rewrite within 2 s could keep the time", stamp(5000, 1000, 1000),
         later(stamp(5000, 1000, 1000)), false},
        {"written 2.5 s before it was read", stamp(5000, 2500, 2500), later(stamp(5000, 2500, 2500)), false},
        {"dated in the future", stamp(5000, -5000, 600000), later(stamp(5000, -5000, 600000)), false},
        {"other size", stamp(5000, 600000, 600000), later(stamp(5001, 600000, 600000)), false},
        {"other modification time", stamp(5000, 600000, 600000), later(stamp(5000, 599000, 600000)), false},
        {"rewritten with its old time put back", stamp(5000, 600000, 600000), later(stamp(5000, 600000, 100)),
         false},
        {"rewritten within the same millisecond", stamp(5000, 600000, 600000),
         later(nanosecondLater(stamp(5000, 600000, 600000))), false},
        {"another file renamed over it, its size and times the same", stamp(5000, 600000, 600000),
         later(stamp(5000, 600000, 600000, 8)), false},
        {"gone", stamp(5000, 600000, 600000), viewrender::FileStamp{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(viewrender::sameFile(c.then, c.now), c.same) << c.what;
        // Settled depends on the first stamp alone: 600 s before the read passes the 3 s limit,
        // while 1 s, 2.5 s and a future date do not.
        EXPECT_EQ(viewrender::settled(c.then), c.then.modified < read.addMSecs(-3000)) << c.what;
    }
    // Two stamps of no file are equal field by field, yet they must not count as the same file.
    EXPECT_FALSE(viewrender::sameFile(viewrender::FileStamp{}, viewrender::FileStamp{}));
}
