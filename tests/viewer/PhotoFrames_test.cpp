// The frame catalogue, the frame folder lookup and the composition of a framed picture.

#include "support/TestSupport.h"
#include "support/PictureFixtures.h"

#include "imaging/ImageServices.h"
#include "viewer/PhotoFrames.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>

namespace {

// An opaque blue frame of size w x h with a fully transparent window.
QImage frameImage(QSize size, QRect window, QRgb colour = qRgb(0, 0, 255)) {
    QImage f(size, QImage::Format_ARGB32);
    f.fill(colour);
    QPainter p(&f);
    // Source mode writes the transparent colour over the blue. With the default SourceOver,
    // painting full transparency would leave the frame opaque and there would be no window.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(window, Qt::transparent);
    return f;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty Box
// folder, and the QTemporaryDir removes it when the test ends.
class FramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The slash is part of the value because paths here are made by plain concatenation, as in
        // box + "Box.INI".
        box = tmp.filePath("Box") + '/';
        QDir().mkpath(box);
        imgsvc::startup();
    }
    void catalogue(const QByteArray& text) { testsupport::writeBytes(box + "Box.INI", text); }

    QTemporaryDir tmp;
    QString box;
};

} // namespace

// The number is padded to at least two digits and simply grows beyond that: 9 gives Box09, 100
// gives Box100.
TEST(PhotoFrames, SectionNames) {
    const struct {
        int i;
        const char* name;
    } cases[] = {{0, "Box00"}, {9, "Box09"}, {10, "Box10"}, {11, "Box11"}, {100, "Box100"}};
    for (const auto& c : cases)
        EXPECT_EQ(frames::sectionName(c.i), QLatin1String(c.name));
}

TEST_F(FramesTest, TwelveFramesInCatalogueOrderWithDefaults) {
    QByteArray text = "[system]\r\nboxcount=12\r\n";
    // Left is set to the section's own index, so x0 later shows which section an entry was read
    // from.
    for (int i = 0; i < 12; ++i) {
        if (i == 4) continue; // a missing section still makes an item
        text += "[" + frames::sectionName(i).toUtf8() + "]\r\nName=F" + QByteArray::number(i) + "\r\nbox1=f" +
                QByteArray::number(i) + "\r\nLeft=" + QByteArray::number(i) + "\r\n";
    }
    text += "[BOX03]\r\nNAME=late duplicate\r\n"; // the first section of a name wins
    catalogue(text);
    const std::vector<frames::BoxEntry> e = frames::readCatalogue(box);
    // Fatal on a mismatch, because the loop below indexes up to e[11].
    ASSERT_EQ(e.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        if (i == 4) {
            // Nothing was read for this entry, so the name is empty, the numbers are 0 and the
            // path is the folder, an empty box1 value and the added extension.
            EXPECT_EQ(e[4], (frames::BoxEntry{"", 0, 0, 0, 0, box + ".PNG"}));
            continue;
        }
        // At i = 3 this also covers the duplicate: the name must still be F3, although the later
        // section differs from the first only in letter case.
        EXPECT_EQ(e[i].BoxName, "F" + QString::number(i));
        EXPECT_EQ(e[i].x0, i);
        EXPECT_EQ(e[i].PngFile1, box + "f" + QString::number(i) + ".PNG");
    }
}

TEST_F(FramesTest, KeysIgnoreCaseAndNumbersReadLikeTheConfiguration) {
    // Mixes the accepted spellings: spaces around the equals sign, bare line feeds, $ or 0x for
    // hexadecimal. $2 is 2 entries, and 0x226 is 2*256 + 2*16 + 6 = 550, the right edge expected
    // below.
    catalogue("[SYSTEM]\nBoxCount=$2\n[box00]\nNAME = 木纹\nLEFT=50\nTOP=40\nright=0x226\nBOTTOM=440\nBOX1=wood\n"
              "[Box01]\nLeft=12abc\ntop=-30\nRight=99999999999\n");
    const std::vector<frames::BoxEntry> e = frames::readCatalogue(box);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], (frames::BoxEntry{QStringLiteral("木纹"), 50, 40, 550, 440, box + "wood.PNG"}));
    EXPECT_EQ(e[1].x0, 0); // not a number: the default
    EXPECT_EQ(e[1].y0, -30);
    // 99999999999 is beyond the 32-bit maximum of 2147483647, so it falls back to the default
    // instead of wrapping or clamping.
    EXPECT_EQ(e[1].x1, 0);
}

TEST_F(FramesTest, BadCataloguesGiveFewOrNoFrames) {
    // A count that is missing, unreadable, zero or negative gives no frames, and one that is too
    // large is cut to kMaxFrames. The last two cases have no box sections at all, yet still yield
    // that many entries, since a missing section makes a default one.
    const struct {
        QByteArray text;
        size_t count;
    } cases[] = {
        {QByteArray::fromHex("00fffe20676172626167650102") + "[[[==\n\n]]", 0},
        {"[SYSTEM]\nBoxCount=abc\n", 0},
        {"[SYSTEM]\nBoxCount=-5\n", 0},
        {"[SYSTEM]\nBoxCount=0\n", 0},
        {"[SYSTEM]\n", 0},
        {"BoxCount=3\n", 0}, // outside any section
        {"[SYSTEM]\nBoxCount=100000\n", size_t(frames::kMaxFrames)},
        {"[SYSTEM]\nBoxCount=2147483647\n", size_t(frames::kMaxFrames)},
    };
    for (const auto& c : cases) {
        catalogue(c.text);
        EXPECT_EQ(frames::readCatalogue(box).size(), c.count) << c.text.constData();
    }
    // Two kinds of absence follow: first the folder without its catalogue, then a folder that does
    // not exist. Both give an empty list.
    QFile::remove(box + "Box.INI");
    EXPECT_TRUE(frames::readCatalogue(box).empty());
    EXPECT_TRUE(frames::readCatalogue(tmp.filePath("nowhere/")).empty());
}

TEST_F(FramesTest, TheCatalogueIsReadWhateverItsLetterCase) {
    // Hides the fixture's member on purpose of using a separate folder, where the lower-case file
    // is the sole catalogue to be found.
    const QString box = tmp.filePath("lower/");
    QDir().mkpath(box);
    testsupport::writeBytes(box + "box.ini", "[system]\nboxcount=1\n");
    EXPECT_EQ(frames::readCatalogue(box).size(), 1u);
}

TEST(PhotoFrames, TheWorkedExample) {
    // A 1600 x 900 picture squeezed into 500 x 400 at (50, 40) of an 800 x 600 frame.
    QImage picture(1600, 900, QImage::Format_RGB32);
    picture.fill(qRgb(255, 0, 0));
    // The frame's window matches the rectangle; a second hole lies where no picture goes.
    QImage frame = frameImage({800, 600}, QRect(50, 40, 500, 400));
    {
        QPainter p(&frame);
        // Needed for the half see-through patch too: blended over opaque blue it would stay
        // opaque, while Source stores alpha 128 as given.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(700, 500, 50, 50), Qt::transparent);
        p.fillRect(QRect(600, 100, 50, 50), QColor(0, 0, 255, 128)); // half see-through
    }
    const frames::BoxEntry e{"x", 50, 40, 550, 440, {}};
    const QImage r = frames::compose(picture, frame, frames::pictureRect(e), qRgb(255, 255, 255));
    ASSERT_EQ(r.size(), QSize(800, 600));
    // Drops the alpha byte so that colours compare as plain RGB; alpha is checked separately at
    // the end.
    const auto at = [&](int x, int y) { return imgsvc::readPixel(r, x, y) & 0xffffffu; };
    // Right and bottom are exclusive: 550 - 50 = 500 columns, 50 to 549, and 440 - 40 = 400 rows,
    // 40 to 439. Red in both extreme corners also shows that the 16:9 picture is stretched to fill
    // the rectangle, not fitted with margins.
    EXPECT_EQ(at(50, 40), 0xff0000u);
    EXPECT_EQ(at(549, 439), 0xff0000u);
    EXPECT_EQ(at(300, 240), 0xff0000u);
    EXPECT_EQ(at(49, 240), 0x0000ffu);  // frame left of the window
    EXPECT_EQ(at(300, 440), 0x0000ffu); // frame below it
    EXPECT_EQ(at(720, 520), 0xffffffu); // neither picture nor frame: the background, white
    // Alpha 128 leaves 127/255 of the white background, so red is about 127, with 2 allowed for
    // rounding. Blue is 255 in both layers and stays 255.
    const QRgb half = imgsvc::readPixel(r, 620, 120);
    EXPECT_NEAR(qRed(half), 127, 2); // blue at half opacity over white
    EXPECT_EQ(qBlue(half), 255);
    for (const QPoint p : {QPoint(0, 0), QPoint(720, 520), QPoint(300, 240)})
        EXPECT_EQ(qAlpha(imgsvc::readPixel(r, p.x(), p.y())), 255);
}

TEST(PhotoFrames, OddRectangles) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(qRgb(0, 200, 0));
    // With a frame that is transparent everywhere, a result pixel can only be the green picture or
    // the white background.
    const QImage frame = frameImage({200, 100}, QRect(0, 0, 200, 100)); // all window
    // Swapped corners are put in order, so "inverted" covers x 50 to 149 and y 10 to 89.
    // "negative" shows just its part inside the frame, up to (59, 39). "huge" spans 4294967295,
    // more than an int holds; "vast" spans 2000000, which fits, but both overlap the frame and
    // must still draw nothing.
    const struct {
        frames::BoxEntry e;
        QPoint green;   // a pixel the picture covers, or (-1, -1) for none
        QPoint white;   // a pixel it does not
    } cases[] = {
        {{"inverted", 150, 90, 50, 10, {}}, {100, 50}, {20, 50}},
        {{"negative", -100, -50, 60, 40, {}}, {10, 10}, {100, 80}},
        {{"empty", 30, 30, 30, 80, {}}, {-1, -1}, {30, 50}},
        {{"outside", 300, 300, 400, 400, {}}, {-1, -1}, {199, 99}},
        {{"huge", INT_MIN, INT_MIN, INT_MAX, INT_MAX, {}}, {-1, -1}, {100, 50}},
        {{"vast", -1000000, -1000000, 1000000, 1000000, {}}, {-1, -1}, {100, 50}},
    };
    for (const auto& c : cases) {
        const QImage r = frames::compose(picture, frame, frames::pictureRect(c.e), qRgb(255, 255, 255));
        ASSERT_EQ(r.size(), QSize(200, 100)) << c.e.BoxName.toStdString();
        // A negative x marks a case without a covered pixel, where just the white one is checked.
        if (c.green.x() >= 0)
            EXPECT_EQ(imgsvc::readPixel(r, c.green.x(), c.green.y()) & 0xffffffu, 0x00c800u) << c.e.BoxName.toStdString();
        EXPECT_EQ(imgsvc::readPixel(r, c.white.x(), c.white.y()) & 0xffffffu, 0xffffffu) << c.e.BoxName.toStdString();
    }
    EXPECT_EQ(frames::pictureRect({"", 550, 440, 50, 40, {}}), QRect(50, 40, 500, 400));
}

TEST_F(FramesTest, FrameFilesThatCannotBeUsedAreNamed) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Picture and rectangle stay the same, so the outcomes below differ by the frame file alone.
    const auto apply = [&](const QString& file) {
        return frames::applyFrame(picture, {"f", 0, 0, 10, 10, file}, qRgb(255, 255, 255));
    };
    const frames::Framed missing = apply(box + "gone.PNG");
    EXPECT_TRUE(missing.image.isNull());
    EXPECT_TRUE(missing.error.contains(box + "gone.PNG")) << missing.error.toStdString();
    EXPECT_TRUE(missing.error.contains(QStringLiteral("找不到")));

    testsupport::writeBytes(box + "junk.PNG", "not a picture at all");
    const frames::Framed junk = apply(box + "junk.PNG");
    EXPECT_TRUE(junk.image.isNull());
    EXPECT_TRUE(junk.error.contains(box + "junk.PNG"));

    // A header that claims 30000 x 30000 pixels: refused by the allocation limit, not decoded.
    testsupport::writeBytes(box + "giant.PNG", fixtures::pngClaiming(30000, 30000));
    // At four bytes a pixel this would need 3.6 GB. The message must say the frame is too large,
    // which sets it apart from the missing file above.
    const frames::Framed giant = apply(box + "giant.PNG");
    EXPECT_TRUE(giant.image.isNull());
    EXPECT_TRUE(giant.error.contains(QStringLiteral("太大"))) << giant.error.toStdString();

    // A frame named with another letter case is still found.
    ASSERT_TRUE(frameImage({60, 40}, QRect(5, 5, 50, 30)).save(box + "lower.png"));
    // The upper-case extension matters because readCatalogue always appends ".PNG", whatever the
    // file on disk is called.
    const frames::Framed ok = apply(box + "lower.PNG");
    EXPECT_TRUE(ok.error.isEmpty());
    // The result takes the size of the frame, not that of the 40 x 30 picture.
    EXPECT_EQ(ok.image.size(), QSize(60, 40));
}

TEST(PhotoFrames, TheShippedFramesAreBesideTheProgram) {
    const QString box = QFileInfo(QStringLiteral(VELDRIN_EXE)).absolutePath() + "/Box/";
    imgsvc::startup();
    const std::vector<frames::BoxEntry> e = frames::readCatalogue(box);
    // Without a minimum, an empty catalogue would skip the loop and the test would pass having
    // checked nothing.
    ASSERT_GE(e.size(), 6u) << box.toStdString();
    for (const frames::BoxEntry& f : e) {
        SCOPED_TRACE(f.BoxName.toStdString());
        EXPECT_FALSE(f.BoxName.isEmpty());
        const imgsvc::Picture png = imgsvc::openPicture(f.PngFile1);
        ASSERT_EQ(png.status, imgsvc::Ok) << f.PngFile1.toStdString();
        const QRect rect = frames::pictureRect(f);
        EXPECT_TRUE(png.image.rect().contains(rect));
        EXPECT_GT(rect.width(), png.image.width() / 2);
        // Transparent in the middle of the window, opaque across the frame's band.
        EXPECT_EQ(qAlpha(imgsvc::readPixel(png.image, rect.center().x(), rect.center().y())), 0);
        // Samples about halfway down the band above the window: a top of 40 gives row 22. The row
        // lies above the window only if the top is greater than 4, so a frame with a thinner band
        // would fail here.
        EXPECT_EQ(qAlpha(imgsvc::readPixel(png.image, rect.center().x(), rect.top() / 2 + 2)), 255);
    }
}
