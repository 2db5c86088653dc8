// The thumbnail grid on a screen scaled to 2, through the real main window: tiles keep their logical size
// and places, their bitmaps are drawn at device pixels and shown pixel for pixel, and the catalog keeps
// thumbnails of the configured size.

#include "support/PixelChecks.h"
#include "support/MainWindowFixture.h"

#include "app/ThumbGrid.h"
#include "catalog/CatalogSql.h"

#include <QTest>

#include <cstdlib>

namespace {

// Before the application object exists (the test's main makes it).
const bool scaled = [] {
    setenv("QT_SCALE_FACTOR", "2", 1);
    return true;
}();

using testsupport::finerThanLogicalPixels;

using GridHiDpi = MainWindowFixture;

} // namespace

TEST_F(GridHiDpi, TilesAreDrawnAndShownAtDevicePixels) {
    ASSERT_TRUE(scaled);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        testsupport::writePicture(pics + name, 800, 600);
        QFile f(pics + name);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(30000, '\0')); // large enough for its thumbnail to be kept in the catalog
    }
    presetFolder(pics, "TI_NAME=1\nTI_W=120\nTI_H=90\nTI_BW=4\n");
    open();
    ASSERT_TRUE(waitForThumbnails());
    ThumbGrid* grid = window->scbMain;
    ASSERT_EQ(grid->devicePixelRatioF(), 2);
    TMyImage* t = MyList->ImageList[1];
    EXPECT_EQ(t->Width(), 128); // 120 x 90, border 4, caption strip 16: logical, as on any screen
    EXPECT_EQ(t->Height(), 114);
    EXPECT_EQ(t->Bmp->devicePixelRatio(), 2);
    EXPECT_EQ(t->Bmp->size(), QSize(256, 228));

    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->toWidget(t->BoundsRect().center()));
    ASSERT_EQ(t->SelectFlag, 1);
    const QImage bmp = t->Bmp->convertToFormat(QImage::Format_RGB32);
    // The frame's visible line is BW logical pixels: 2 * BW device pixels.
    for (const int y : {40, 120, 200}) {
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(bmp.pixel(x, y), qRgb(255, 0, 0)) << x << "," << y;
        EXPECT_NE(bmp.pixel(8, y), qRgb(255, 0, 0)) << y;
    }
    const QRect strip(8, 188, 240, 32); // the caption strip in device pixels
    EXPECT_TRUE(finerThanLogicalPixels(bmp.copy(strip)));

    // On the screen, device pixel for device pixel.
    const QImage screen = grid->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), grid->size() * 2);
    const QPoint at = grid->toWidget(t->BoundsRect().topLeft()) * 2;
    const QRect shown = QRect(at, bmp.size()) & QRect(grid->contentsRect().topLeft() * 2,
                                                      grid->contentsRect().size() * 2);
    ASSERT_GT(shown.width(), 200);
    EXPECT_TRUE(screen.copy(shown) == bmp.copy(shown.translated(-at)));
    EXPECT_TRUE(finerThanLogicalPixels(screen.copy(strip.translated(at))));

    closeWindow();
    // The catalog's thumbnails are of the configured size, not of the screen's.
    SqliteDb db(dataFolder() + "VurErev01.db");
    SqliteTable rows = db.GetTable("SELECT image FROM " + catalogsql::sizeTableName(120, 90));
    int stored = 0;
    for (; !rows.Eof(); rows.Next(), ++stored)
        EXPECT_EQ(imgsvc::jpegFromMemory(rows.FieldAsBlob(0)).size(), QSize(120, 90));
    EXPECT_EQ(stored, 3);
}
