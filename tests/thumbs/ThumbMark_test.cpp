/*
 * Checks that an orientation from 1 to 8 can travel inside a JPEG's own bytes without changing its
 * pixels, and that prepareThumb uses this mark to decide whether a stored thumbnail still suits
 * the orientation setting. The first test works on bytes in memory only. The second writes tagged
 * and untagged pictures to a temporary folder and runs combinations of file, stored bytes and
 * setting through prepareThumb.
 */
#include "thumbs/ThumbMark.h"

#include "imaging/ImageServices.h"
#include "support/ExifFixtures.h"
#include "support/TestSupport.h"
#include "thumbs/ThumbPrefetch.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(ThumbMark, AMarkedThumbnailKeepsItsPixelsAndTellsItsOrientation) {
    const QByteArray jpeg = imgsvc::jpegToMemory(testsupport::makePicture(200, 150));
    ASSERT_FALSE(jpeg.isEmpty());
    EXPECT_FALSE(thumbmark::markOf(jpeg).has_value());
    for (int o = 1; o <= 8; ++o) {
        const QByteArray marked = thumbmark::marked(jpeg, o);
        EXPECT_EQ(thumbmark::markOf(marked), o);
        EXPECT_EQ(imgsvc::jpegFromMemory(marked), imgsvc::jpegFromMemory(jpeg)) << o;
        EXPECT_EQ(marked.mid(2, 4), QByteArray("\xFF\xE0\x00\x10", 4)) << "JFIF's header stays first";
    }
    // 0 lies outside 1 to 8, so the bytes come back unchanged, as they do for input that is not a
    // JPEG.
    EXPECT_EQ(thumbmark::marked(jpeg, 0), jpeg);
    EXPECT_EQ(thumbmark::marked(QByteArray("not a jpeg"), 6), QByteArray("not a jpeg"));
    // A comment of another program, and damaged bytes, are no mark.
    QByteArray other = jpeg;
    // Offset 20 is just past the two start bytes and the 18-byte JFIF segment (a two-byte marker
    // plus length 0x10). The comment's own length, 7, counts its two length bytes and the five
    // letters. The explicit 9 is needed because the literal holds a zero byte.
    other.insert(20, QByteArray("\xFF\xFE\x00\x07hello", 9));
    EXPECT_FALSE(thumbmark::markOf(other).has_value());
    EXPECT_FALSE(thumbmark::markOf(thumbmark::marked(jpeg, 6).left(30)).has_value());
    EXPECT_FALSE(thumbmark::markOf(QByteArray("\xFF\xD8\xFF\xFE\x00", 5)).has_value());
}

// A stored thumbnail is made again only when the EXIF setting shows the picture otherwise than it does.
TEST(ThumbMark, StoredThumbnailsAreMadeAgainOnlyWhereTheSettingChangesThem) {
    imgsvc::startup();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage stored = exiffix::cornerPicture(1600, 1200);
    const auto tagged = [&](const char* name, int orientation) {
        exiffix::Fields f;
        f.orientation = orientation;
        f.make = "Apple";
        f.model = "iPhone 12";
        const QString file = dir.filePath(QLatin1String(name));
        testsupport::writeBytes(
            file, exiffix::jpegWithExif(fixtures::encoded(stored, "jpeg"), exiffix::tiffBlock(f)));
        return file;
    };
    const QString upright = tagged("upright.jpg", 1), turned = tagged("turned.jpg", 6);
    const QString plain = dir.filePath(QStringLiteral("plain.png"));
    testsupport::writeBytes(plain, fixtures::encoded(stored, "png"));
    const QByteArray thumb = imgsvc::jpegToMemory(stored.scaled(200, 150));

    struct Case {
        const char* name;
        QString file;
        QByteArray storedBytes;
        bool orient;
        bool fromFile;           // decoded from the picture again
        std::optional<int> mark; // of the bytes stored back (when any)
        bool storedAgain;
        const char* exif;
    };
    const std::optional<int> none;
    // With orient on, unmarked bytes of an upright file are kept and only gain mark 1, while
    // orientation 6 forces a new decode and mark 6. With orient off, mark 6 forces a new decode
    // that is stored unmarked, but mark 1 already looks right and is not rewritten. EXIF text is
    // expected only where unmarked bytes of a tagged file meet orient on.
    const Case cases[] = {
        {"made without, shown without", turned, thumb, false, false, none, false, ""},
        {"made without, shown with, stands", upright, thumb, true, false, 1, true, "Apple iPhone 12"},
        {"made without, shown with, turned", turned, thumb, true, true, 6, true, "Apple iPhone 12"},
        {"made without, shown with, no EXIF", plain, thumb, true, false, 1, true, ""},
        {"made turned, shown without", turned, thumbmark::marked(thumb, 6), false, true, none, true, ""},
        {"made standing, shown without", upright, thumbmark::marked(thumb, 1), false, false, none, false, ""},
        {"made turned, shown with", turned, thumbmark::marked(thumb, 6), true, false, none, false, ""},
    };
    for (const Case& c : cases) {
        ThumbRequest r;
        r.file = c.file;
        r.stored = c.storedBytes;
        // A fixed figure, not the size on disk. ThumbPrefetch_test.cpp pads its files past 20480
        // bytes so that their thumbnails get stored.
        r.fileSize = 100000;
        r.boxW = 200;
        r.boxH = 150;
        r.orient = c.orient;
        const PreparedThumb p = prepareThumb(r, {});
        ASSERT_TRUE(p.decoded.ok) << c.name;
        EXPECT_EQ(p.fromFile, c.fromFile) << c.name;
        EXPECT_EQ(!p.jpeg.isEmpty(), c.storedAgain) << c.name;
        if (c.storedAgain) {
            EXPECT_EQ(thumbmark::markOf(p.jpeg), c.mark) << c.name;
        }
        EXPECT_EQ(p.decoded.exif, QString::fromLatin1(c.exif)) << c.name;
        // Orientation 6 swaps the sides, so 1600 x 1200 is shown as 1200 x 1600 and fits as 112 x
        // 150. The row decoded again with orient off stays 200 x 150.
        const bool portrait = c.fromFile && c.orient && c.file == turned;
        EXPECT_EQ(p.decoded.thumb.size(), portrait ? QSize(112, 150) : QSize(200, 150)) << c.name;
        if (portrait) {
            EXPECT_EQ(exiffix::corners(p.decoded.thumb), "br-g") << c.name;
        }
    }
}

} // namespace
