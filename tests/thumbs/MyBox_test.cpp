/*
 * Lets thumbnail tiles draw into their own bitmaps and checks the pixels, along with sorting,
 * captions, selection and the thumbnails stored in the catalog. Some tests make single tiles with
 * folderscan::newTile and fill them by hand; others scan a folder into MyList and call fillAll.
 * Tiles depend on shared state: Config gives their size and is set before newTile, while the
 * screen ratio must be set before the first drawing, which makes the bitmap. The expected
 * rectangles follow from a 4 pixel border around the picture box, with the caption strip under
 * that box.
 */
#include "support/CatalogFixture.h"
#include "support/PixelChecks.h"
#include "support/TestSupport.h"

#include "imaging/ImageServices.h"
#include "thumbs/TextFit.h"
#include "thumbs/TileCache.h"

#include <QPainter>

using testsupport::writeBytes;
using testsupport::writePicture;

namespace {

// Returns a tile the caller owns; the sorting tests delete theirs by hand.
TMyImage* tileNamed(const QString& name) {
    auto* t = folderscan::newTile();
    t->ShortName = name;
    return t;
}

// Compares the colour without its alpha byte and stops at the first mismatch. An empty rectangle
// has nothing to mismatch and gives true.
bool allPixels(const QImage& img, QRect r, QRgb colour) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((img.pixel(x, y) & 0xffffff) != (colour & 0xffffff)) return false;
    return true;
}

// Bounding box of the pixels that differ from the background.
QRect drawnArea(const QImage& img, QRgb bg) {
    // A null QRect united with another gives the other, so the box begins with the first differing
    // pixel. It stays empty when nothing differs, which the tests use to ask whether anything was
    // drawn.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xffffff) != (bg & 0xffffff)) r |= QRect(x, y, 1, 1);
    return r;
}

} // namespace

using Tiles = CatalogFixture;

TEST_F(Tiles, NameOrderIsOrdinalAndStable) {
    TMyList list;
    const QStringList input{"b.jpg", "A.jpg", "a.jpg", "B.JPG"};
    for (int i = 0; i < input.size(); ++i)
        list.ImageList[i] = tileNamed(input[i]);
    // Filling the slots does not set the length: IndexbyName sorts only the first Count entries.
    list.Count = 4;
    list.IndexbyName();
    QStringList out;
    for (int i = 0; i < 4; ++i)
        out << list.ImageList[i]->ShortName;
    // Capitals have the smaller codes ('B' is 0x42, 'a' is 0x61), so B.JPG comes before a.jpg.
    EXPECT_EQ(out, QStringList({"A.jpg", "B.JPG", "a.jpg", "b.jpg"}));
    // Equal names keep their order; a prefix sorts first; code units, not code points.
    TMyImage* first = list.ImageList[0];
    TMyImage* twin = tileNamed("A.jpg");
    // The tile called first moves to slot 3, just ahead of its twin in slot 4. Only a sort that
    // keeps equal names in order brings them back as first, then twin.
    std::swap(list.ImageList[0], list.ImageList[3]);
    list.ImageList[4] = twin;
    list.Count = 5;
    list.IndexbyName();
    EXPECT_EQ(list.ImageList[0], first);
    EXPECT_EQ(list.ImageList[1], twin);
    EXPECT_TRUE(nameLess("ab", "abc"));
    // U+1F600 is a surrogate pair (0xD83D...), so it sorts before U+FF41 although its code point is larger.
    EXPECT_TRUE(nameLess(QString::fromUtf8("\xf0\x9f\x98\x80"), QString::fromUtf8("\xef\xbd\x81")));
    for (int i = 0; i < 5; ++i)
        delete list.ImageList[i];
}

TEST_F(Tiles, ShortListsStayAsTheyAre) {
    TMyList list;
    list.ImageList[0] = tileNamed("z");
    list.ImageList[1] = tileNamed("a");
    // Slot 1 holds the name that would sort first, but it lies beyond Count and must not be pulled
    // forward.
    list.Count = 1;
    list.IndexbyName();
    EXPECT_EQ(list.ImageList[0]->ShortName, "z");
    list.Count = 0;
    list.IndexbyName();
    EXPECT_EQ(list.ImageList[1]->ShortName, "a");
    delete list.ImageList[0];
    delete list.ImageList[1];
}

TEST_F(Tiles, AFreshTileHoldsNoBitmapUntilItShowsSomethingAndABareBoxPaintsNothing) {
    std::unique_ptr<TMyImage> t(folderscan::newTile());
    // The 200 x 150 picture box plus the 4 pixel border on both sides: 200 + 8 = 208 and 150 + 8 =
    // 158.
    EXPECT_EQ(t->Width(), 208);
    EXPECT_EQ(t->Height(), 158);
    // Until it shows something, the grid's colour behind it is the tile.
    EXPECT_EQ(t->Bmp, nullptr);
    EXPECT_FALSE(t->wantsBitmap());
    // The cache is one instance for the whole process, so the zero also needs every earlier tile
    // to have given its bytes back.
    EXPECT_EQ(TileCache::instance().heldBytes(), 0);
    t->ErrorMsg(QStringLiteral("文件损坏!"));
    ASSERT_NE(t->Bmp, nullptr);
    EXPECT_EQ(TileCache::instance().heldBytes(), t->Bmp->sizeInBytes());
    EXPECT_EQ(t->bitmapBytes(), t->Bmp->sizeInBytes());
    // Deleting the tile must take its bytes off the shared count, or the count would grow with
    // each folder shown.
    t.reset();
    EXPECT_EQ(TileCache::instance().heldBytes(), 0);
    TMyBox bare(10, 10);
    QImage other(10, 10, QImage::Format_RGB32);
    // Magenta stands for what was on the screen before: if the bare box painted anything, a pixel
    // would change.
    other.fill(Qt::magenta);
    {
        QPainter p(&other);
        bare.Paint(p);
    }
    EXPECT_TRUE(allPixels(other, other.rect(), QColor(Qt::magenta).rgb()));
}

TEST_F(Tiles, ThumbnailsAreFittedAndCentred) {
    // Large pictures shrink to fit 200 x 150, small ones keep their size. 300 x 400 is limited by
    // its height: 150 / 400 of 300 gives 112 wide, centred at (208 - 112) / 2 = 48. 100 x 50 is
    // not enlarged and sits at (208 - 100) / 2 = 54 and (158 - 50) / 2 = 54.
    const struct {
        int w, h;
        QRect area;
    } cases[] = {{400, 300, {4, 4, 200, 150}}, {300, 400, {48, 4, 112, 150}}, {100, 50, {54, 54, 100, 50}}};
    for (const auto& c : cases) {
        const QString file = pics + QString("p%1x%2.png").arg(c.w).arg(c.h);
        writePicture(file, c.w, c.h, QColor(200, 10, 10));
        std::unique_ptr<TMyImage> t(folderscan::newTile());
        t->FileName = file;
        t->FileSize = 100; // small: no write-back
        t->ShowFromFile();
        EXPECT_EQ(drawnArea(*t->Bmp, configColor(Config->TI_BC).rgb()), c.area) << c.w << "x" << c.h;
        EXPECT_EQ(t->PicWidth, c.w);
        EXPECT_EQ(t->PicHeight, c.h);
        EXPECT_EQ(t->ShowJpg, 1);
    }
}

TEST_F(Tiles, CachedThumbnailShowsTheStoredPixels) {
    writePicture(pics + "p.jpg", 800, 600);
    QFile f(pics + "p.jpg");
    ASSERT_TRUE(f.open(QIODevice::Append));
    // The zero bytes after the picture make the file bigger, since the thumbnail of a small file
    // is not written back to the catalog.
    f.write(QByteArray(30000, '\0'));
    f.close();
    scanFolder(pics);
    fillAll();
    // A QImage copy keeps its pixels whatever the second scan does with the tile it came from.
    const QImage made = *MyList->ImageList[0]->Bmp;
    scanFolder(pics);
    TMyImage* t = MyList->ImageList[0];
    ASSERT_EQ(t->IndexFrom, 1);
    // Decoded before fillAll, which empties JpgMemory once the tile is drawn.
    const QImage stored = imgsvc::jpegFromMemory(t->JpgMemory);
    ASSERT_EQ(stored.size(), QSize(200, 150));
    fillAll();
    // Both sides are brought to one format first, because QImage counts images of different
    // formats as unequal.
    EXPECT_EQ(t->Bmp->copy(4, 4, 200, 150).convertToFormat(QImage::Format_RGB32),
              stored.convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(t->JpgMemory.isEmpty()); // drawn: the catalog has it, the tile needs it no more
    EXPECT_EQ(t->PicWidth, 800);
    // The file-made and cached tiles differ only by JPEG loss.
    EXPECT_EQ(drawnArea(made, configColor(Config->TI_BC).rgb()), QRect(4, 4, 200, 150));
}

TEST_F(Tiles, UnreadableCacheIsMadeAgainFromTheFile) {
    testsupport::writeBigJpeg(pics + "p.jpg", 300, 300);
    scanFolder(pics);
    fillAll();
    // The thumbnail has to be written to the table before its row can be counted and overwritten.
    catalogsql::commitAll(*db);
    ASSERT_EQ(count("select idx from QOR200x150"), 1);
    db->ExecSQL("update QOR200x150 set image = x'ffd8ff00deadbeef'");
    scanFolder(pics);
    TMyImage* t = MyList->ImageList[0];
    ASSERT_EQ(t->IndexFrom, 1);
    ASSERT_TRUE(imgsvc::jpegFromMemory(t->JpgMemory).isNull());
    // Cleared so that the 300 expected below can only come from reading the picture file again.
    t->PicWidth = 0;
    fillAll();
    EXPECT_EQ(t->PicWidth, 300);
    // 300 x 300 shrinks to 150 x 150, and (208 - 150) / 2 = 29 centres it across the tile.
    EXPECT_EQ(drawnArea(*t->Bmp, configColor(Config->TI_BC).rgb()), QRect(29, 4, 150, 150));
    // The catalog gets a sound thumbnail in its place.
    catalogsql::commitAll(*db);
    SqliteTable row = db->GetTable("select image from QOR200x150");
    ASSERT_EQ(row.Count(), 1);
    EXPECT_EQ(imgsvc::jpegFromMemory(row.FieldAsBlob(0)).size(), QSize(150, 150));
}

TEST_F(Tiles, DamagedPictureShowsTheErrorText) {
    writeBytes(pics + "bad.jpg", QByteArray("\xff\xd8\xff garbage", 12));
    std::unique_ptr<TMyImage> t(folderscan::newTile());
    t->FileName = pics + "bad.jpg";
    // A marker value: a picture that cannot be read must leave the size as it was, so 7 has to
    // survive.
    t->PicWidth = 7;
    t->ShowFromFile();
    // Nothing but the error text differs from the background, so this box is the text itself. The
    // checks of its centre allow a few pixels, as the ink of the glyphs need not fill the space
    // the font measures for them.
    const QRect text = drawnArea(*t->Bmp, configColor(Config->TI_BC).rgb());
    ASSERT_FALSE(text.isEmpty());
    // Centred in the box, shifted by the border and two pixels.
    EXPECT_NEAR(text.center().x(), 4 + 2 + 100, 6);
    EXPECT_NEAR(text.center().y(), 4 + 2 + 75, 8);
    EXPECT_EQ(t->PicWidth, 7);
}

TEST_F(Tiles, CaptionTexts) {
    std::unique_ptr<TMyImage> t(folderscan::newTile());
    t->ShortName = QString::fromUtf8("photo_ä.jpg");
    t->FileExt = "JPG";
    t->PicWidth = 4000;
    t->PicHeight = 3000;
    t->ExifInfo = "exif";
    // Mode 1 turns only the ASCII letters into capitals, so the ä stays small. Modes outside 1 to
    // 3 give an empty caption.
    const struct {
        int mode;
        QString text;
    } cases[] = {{0, ""},     {-1, ""}, {1, QString::fromUtf8("PHOTO_ä.JPG")}, {2, "JPG  4000 x 3000"},
                 {3, "exif"}, {4, ""}};
    for (const auto& c : cases) {
        Config->TI_NAME = c.mode;
        EXPECT_EQ(t->CaptionText(), c.text) << c.mode;
    }
}

TEST_F(Tiles, CaptionIsDrawnInTheStripOnly) {
    // Set before newTile, because the height of the tile is settled when it is made: 158 + 16 for
    // the strip = 174.
    Config->TI_NAME = 1;
    writePicture(pics + "wide.png", 400, 100);
    std::unique_ptr<TMyImage> t(folderscan::newTile());
    ASSERT_EQ(t->Height(), 174);
    t->FileName = pics + "wide.png";
    t->ShortName = "wide.png";
    t->ShowFromFile();
    const QRgb bg = configColor(Config->TI_BC).rgb();
    // The strip begins where the picture box ends, 4 + 150 = 154. Its 16 rows leave the 4 pixel
    // border free at the bottom.
    const QImage strip = t->Bmp->copy(4, 154, 200, 16);
    EXPECT_FALSE(drawnArea(strip, bg).isEmpty());
    // 200 x 50 thumbnail centred above the strip: (208-200+1)/2, (174-50-16+1)/2.
    EXPECT_EQ(drawnArea(t->Bmp->copy(0, 0, 208, 154), bg), QRect(4, 54, 200, 50));
}

TEST_F(Tiles, ChineseAndLatinCaptionsAreDrawnWholeInEveryMode) {
    Config->TI_NAME = 1; // tiles are made with the strip
    std::unique_ptr<TMyImage> t(folderscan::newTile());
    ASSERT_EQ(t->Height(), 158 + Config->TI_FONTH);
    t->ShortName = QString::fromUtf8("中文图片名称.jpg");
    t->FileExt = "JPG";
    t->PicWidth = 4000;
    t->PicHeight = 3000;
    t->ExifInfo = QString::fromUtf8("佳能 gjpq");
    const QRgb bg = configColor(Config->TI_BC).rgb();
    for (const int mode : {1, 2, 3}) {
        Config->TI_NAME = mode;
        SCOPED_TRACE(mode);
        // Every mode starts from a bare tile, as the strip is compared with an image filled with
        // the background colour.
        t->black();
        t->DrawName();
        const QString text = t->CaptionText();
        const QRect strip(4, 4 + 150, 200, Config->TI_FONTH);
        // The same caption drawn where nothing clips it below: the tile's strip must show all of it.
        const textfit::Caption caption = textfit::captionFor(Config->TI_FONTH);
        // The text must start at the same pixel as in the tile: centred in 200 pixels, then moved
        // by the border of 4 and 2 more. Any other x would make the comparison of the strips fail.
        const int x = (200 - QFontMetrics(caption.font).horizontalAdvance(text) + 1) / 2 + 4 + 2;
        QImage roomy(t->Bmp->width(), t->Bmp->height() + 40, t->Bmp->format());
        roomy.fill(bg);
        {
            QPainter p(&roomy);
            p.setPen(configColor(Config->TI_DC));
            textfit::drawCaption(p, strip.adjusted(0, 0, 0, 40), x, caption, text);
        }
        // No ink below the strip means the caption fits its height. The next check then shows that
        // the tile drew the same pixels, and the last one rules out two blank strips being equal.
        EXPECT_TRUE(drawnArea(roomy.copy(0, strip.bottom() + 1, roomy.width(), 40), bg).isEmpty());
        EXPECT_TRUE(t->Bmp->copy(strip) == roomy.copy(strip));
        EXPECT_FALSE(drawnArea(t->Bmp->copy(strip), bg).isEmpty());
    }
}

TEST_F(Tiles, SelectionNumbersFramesAndMouseRules) {
    // Ten bytes that are no picture are enough: the mouse rules need tiles in the list, not
    // thumbnails.
    for (const char* n : {"a.png", "b.png", "c.png", "d.png", "e.png"})
        writeBytes(pics + n, QByteArray(10, 'x'));
    scanFolder(pics);
    auto T = [](int i) { return MyList->ImageList[i]; };
    using B = TMyImage::MouseButton;
    // With the second argument false a left press selects this tile alone; with true it adds the
    // tile or, if already selected, takes it out.
    T(0)->MouseDown(B::Left, false, false);
    T(1)->MouseDown(B::Left, true, false);
    T(2)->MouseDown(B::Left, true, false);
    EXPECT_EQ(T(0)->SelectFlag, 1);
    EXPECT_EQ(T(1)->SelectFlag, 2);
    EXPECT_EQ(T(2)->SelectFlag, 3);
    // MaxSelect is the last number given out, not how many tiles are selected. It stays 3 when the
    // tile drops out, so selecting the tile again gives it 4 and puts it last in the order.
    T(1)->MouseDown(B::Left, true, false);
    EXPECT_EQ(T(1)->SelectFlag, 0);
    EXPECT_EQ(MyList->MaxSelect, 3);
    T(1)->MouseDown(B::Left, true, false);
    EXPECT_EQ(T(1)->SelectFlag, 4);
    T(3)->MouseDown(B::Left, false, false);
    EXPECT_EQ(T(0)->SelectFlag + T(1)->SelectFlag + T(2)->SelectFlag, 0);
    EXPECT_EQ(T(3)->SelectFlag, 5);
    // The right button selects one tile alone even with the second argument true, so tile 3 loses
    // its number and tile 4 gets the next one.
    T(4)->MouseDown(B::Right, true, false);
    EXPECT_EQ(T(3)->SelectFlag, 0);
    EXPECT_EQ(T(4)->SelectFlag, 6);
    T(0)->MouseDown(B::Middle, false, false);
    EXPECT_EQ(T(0)->SelectFlag, 0);
    // A left press with the third argument true opens the tile; the host is told its index in the
    // list.
    T(2)->MouseDown(B::Left, false, true);
    EXPECT_EQ(host->opened, std::vector<int>({2}));
}

TEST_F(Tiles, SelectionFrameIsDrawnAndErasedAndStatusFollows) {
    // The size is chosen for the status text: 2500000 / 1024 = 2441.4, shown as 2441 KB.
    writeBytes(pics + "a.png", QByteArray(2500000, 'x'));
    scanFolder(pics);
    TMyImage* t = MyList->ImageList[0];
    t->PicWidth = 4000;
    t->PicHeight = 3000;
    // Not filled yet: no bitmap until the frame needs one.
    EXPECT_EQ(t->Bmp, nullptr);
    t->Select();
    ASSERT_NE(t->Bmp, nullptr);
    const QRgb red = qRgb(255, 0, 0), bg = configColor(Config->TI_BC).rgb();
    // A point on each side of the 4 pixel frame and one corner. x 3 is the innermost column on the
    // left, while x 207 and y 157 are the outermost on the right and at the bottom.
    for (QPoint p : {QPoint(0, 0), QPoint(3, 80), QPoint(207, 80), QPoint(100, 157), QPoint(100, 0)})
        EXPECT_EQ(t->Bmp->pixel(p) & 0xffffff, red & 0xffffff) << p.x() << "," << p.y();
    EXPECT_TRUE(allPixels(*t->Bmp, QRect(4, 4, 200, 150), bg));
    EXPECT_EQ(host->statusName, "a.png");
    EXPECT_EQ(host->statusSize, "4000X3000");
    EXPECT_EQ(host->statusFileSize, "2441 KB");
    t->Select(); // already selected: nothing changes
    EXPECT_EQ(t->SelectFlag, 1);
    t->UnSelect();
    // The border goes back to the background colour, so no trace of the frame is left.
    EXPECT_TRUE(allPixels(*t->Bmp, t->Bmp->rect(), bg));
    EXPECT_EQ(t->SelectFlag, 0);
}

namespace {

using testsupport::finerThanLogicalPixels;

// Sets the ratio for tiles drawn during its lifetime and puts it back when the scope ends, also
// when an ASSERT leaves the test early. It goes back to 1, not to the value before, so two of them
// must not be nested.
struct ScreenRatio {
    explicit ScreenRatio(qreal r) { setTileScreenRatio(r); }
    ~ScreenRatio() { setTileScreenRatio(1); }
};

} // namespace

TEST_F(Tiles, OnAScaledScreenCaptionAndFrameAreDrawnAtDeviceResolution) {
    Config->TI_NAME = 1;
    Config->TI_W = 120;
    Config->TI_H = 90;
    writePicture(pics + "p.png", 400, 300, QColor(200, 30, 30));
    const auto made = [&](qreal ratio) {
        // The ratio holds only until the lambda returns; the bitmap drawn meanwhile keeps its own.
        ScreenRatio screen(ratio);
        std::unique_ptr<TMyImage> t(folderscan::newTile());
        t->FileName = pics + "p.png";
        t->ShortName = QString::fromUtf8("中文 gjpq.png");
        t->ShowFromFile();
        return t;
    };
    const std::unique_ptr<TMyImage> sharp = made(2), plain = made(1);
    ASSERT_EQ(sharp->Width(), 128); // logical size and layout as on any screen
    // 90 for the picture, 8 for the borders and 16 for the strip make 114; at ratio 2 the bitmap
    // has 228 rows.
    ASSERT_EQ(sharp->Height(), 114);
    EXPECT_EQ(sharp->Bmp->devicePixelRatio(), 2);
    EXPECT_EQ(sharp->Bmp->size(), QSize(256, 228));
    EXPECT_EQ(plain->Bmp->size(), QSize(128, 114));
    // Thumbnail in the same logical place: device (8, 8) to (247, 187) is the 120 x 90 box.
    const QRgb bg = configColor(Config->TI_BC).rgb();
    EXPECT_EQ(drawnArea(sharp->Bmp->copy(0, 0, 256, 188), bg), QRect(8, 8, 240, 180));
    const QRect strip(8, 188, 240, 32); // the caption strip in device pixels
    ASSERT_FALSE(drawnArea(sharp->Bmp->copy(strip), bg).isEmpty());
    EXPECT_TRUE(finerThanLogicalPixels(sharp->Bmp->copy(strip)));
    // The counterpart of the check above: a tile drawn at ratio 1 and doubled consists of 2 x 2
    // blocks, so it must not pass as finer. This shows that the check can tell the two apart.
    const QImage enlarged = plain->Bmp->scaled(256, 228).convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(finerThanLogicalPixels(enlarged.copy(strip)));
    // The selection frame: BW logical pixels inside the edge, 2 * BW device pixels.
    sharp->Select();
    const QRgb red = qRgb(255, 0, 0);
    for (const int y : {20, 100, 200}) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(sharp->Bmp->pixel(x, y) & 0xffffff, red & 0xffffff) << x << "," << y;
            EXPECT_EQ(sharp->Bmp->pixel(255 - x, y) & 0xffffff, red & 0xffffff) << x << "," << y;
        }
        // Columns 8 and 247 are the first ones inside the frame. The picture's own red is 200, 30,
        // 30, so it is not mistaken for the frame's 255, 0, 0.
        EXPECT_NE(sharp->Bmp->pixel(8, y) & 0xffffff, red & 0xffffff) << y;
        EXPECT_NE(sharp->Bmp->pixel(247, y) & 0xffffff, red & 0xffffff) << y;
    }
    // Painted on a screen of the same ratio, device pixel for device pixel.
    QImage screen(256, 228, QImage::Format_RGB32);
    screen.setDevicePixelRatio(2);
    // Any device pixel that Paint leaves out stays magenta and breaks the comparison.
    screen.fill(Qt::magenta);
    {
        QPainter p(&screen);
        sharp->Paint(p);
    }
    screen.setDevicePixelRatio(1);
    EXPECT_TRUE(screen == sharp->Bmp->convertToFormat(QImage::Format_RGB32).copy());
}

TEST_F(Tiles, ATileFollowsAScreenOfAnotherRatio) {
    Config->TI_NAME = 1;
    Config->TI_W = 120;
    Config->TI_H = 90;
    writePicture(pics + "p.png", 400, 300, QColor(30, 30, 200));
    // Brings a tile into one of two states: the error text alone, or a picture with caption and
    // selection frame.
    const auto drawn = [&](TMyImage& t, bool damaged) {
        t.ShortName = "name.png";
        if (damaged) {
            t.ErrorMsg(QStringLiteral("文件损坏!"));
            return;
        }
        t.FileName = pics + "p.png";
        t.ShowFromFile();
        t.Select();
    };
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        std::unique_ptr<TMyImage> moved, atOne, atTwo;
        {
            // A bitmap is made at the screen's ratio when the tile is first drawn.
            ScreenRatio one(1);
            moved.reset(folderscan::newTile());
            atOne.reset(folderscan::newTile());
            drawn(*moved, damaged);
            drawn(*atOne, damaged);
        }
        {
            ScreenRatio two(2);
            atTwo.reset(folderscan::newTile());
            drawn(*atTwo, damaged);
        }
        MyList->MaxSelect = 0;
        // The tile was drawn at ratio 1 and now has to match atTwo, which was drawn at ratio 2
        // from the start.
        moved->followScreen(2);
        EXPECT_EQ(moved->Bmp->devicePixelRatio(), 2);
        ASSERT_EQ(moved->Bmp->size(), QSize(256, 228));
        // Frame, caption and error text are drawn afresh: the same as on a tile made at ratio 2.
        const QImage now = moved->Bmp->convertToFormat(QImage::Format_RGB32);
        const QImage want = atTwo->Bmp->convertToFormat(QImage::Format_RGB32);
        // An error tile has no picture, so the whole bitmap can be compared exactly. With a
        // picture only the parts drawn afresh can match to the pixel.
        if (damaged) {
            EXPECT_TRUE(now == want);
        } else {
            EXPECT_TRUE(now.copy(0, 188, 256, 40) == want.copy(0, 188, 256, 40)); // strip and frame below
            EXPECT_TRUE(now.copy(0, 0, 8, 228) == want.copy(0, 0, 8, 228));       // frame's left side
            // The thumbnail is carried over scaled: close to one placed at ratio 2.
            const QColor a = now.pixelColor(128, 100), b = want.pixelColor(128, 100);
            EXPECT_NEAR(a.red(), b.red(), 8);
            EXPECT_NEAR(a.blue(), b.blue(), 8);
        }
        moved->followScreen(1);
        EXPECT_EQ(moved->Bmp->devicePixelRatio(), 1);
        ASSERT_EQ(moved->Bmp->size(), QSize(128, 114));
        const QImage back = moved->Bmp->convertToFormat(QImage::Format_RGB32);
        const QImage plain = atOne->Bmp->convertToFormat(QImage::Format_RGB32);
        // Rows 94 to 113 hold the strip and the lower frame. The picture above has been scaled up
        // and down again, so it is left out.
        if (damaged)
            EXPECT_TRUE(back == plain);
        else
            EXPECT_TRUE(back.copy(0, 94, 128, 20) == plain.copy(0, 94, 128, 20));
    }
}

TEST_F(Tiles, TileBitmapsAtTheScreenRatioStayWithinTheBudget) {
    Config->TI_NAME = 1; // 208 x 174: 2000 of them at ratio 2 would take 1.16 GB
    ScreenRatio screen(2);
    std::unique_ptr<TMyImage> t(folderscan::newTile());
    t->ErrorMsg(QStringLiteral("文件损坏!"));
    ASSERT_NE(t->Bmp, nullptr);
    // The ratio is lowered as if the list were full, though only one tile exists here. The bitmap
    // size is rounded up: 208 x 1.92 = 399.4 gives 400 and 174 x 1.92 = 334.1 gives 335.
    EXPECT_EQ(t->Bmp->devicePixelRatio(), 1.92);
    EXPECT_EQ(t->Bmp->size(), QSize(400, 335));
    // At 4 bytes a pixel this is 400 x 335 x 4 = 536000 bytes, and 2000 tiles take 1072000000,
    // just under the limit of 1073741824. At 1.93 the bitmap would be 402 x 336 and go over it.
    EXPECT_LE(qint64(t->Bmp->sizeInBytes()) * TMyList::Capacity, 1024LL << 20);
    Config->TI_NAME = 0; // 208 x 158: 1.05 GB at ratio 2, within the budget
    // A new tile is needed, since the first one was made with room for the strip.
    std::unique_ptr<TMyImage> bare(folderscan::newTile());
    bare->ErrorMsg(QStringLiteral("文件损坏!"));
    ASSERT_NE(bare->Bmp, nullptr);
    EXPECT_EQ(bare->Bmp->devicePixelRatio(), 2);
    EXPECT_EQ(bare->Bmp->size(), QSize(416, 316));
}
