#include "support/CatalogFixture.h"
#include "support/MainWindowFixture.h"
#include "support/RecordingDecoder.h"
#include "support/TestSupport.h"

#include "app/ThumbGrid.h"
#include "core/Config.h"
#include "thumbs/TileCache.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

using testsupport::waitUntil;
using testsupport::writePicture;

namespace {

constexpr int kCount = 160;

// Each picture's blue is its own; the thumbnail's middle shows it.
int blueOf(int i) {
    return (i * 41) % 256;
}

int blueAtMiddle(const QImage& img) {
    return qBlue(img.pixel(img.width() / 2, img.height() / 2));
}

struct TileCacheWindow : MainWindowFixture {
    void SetUp() override {
        MainWindowFixture::SetUp();
        // Small pictures, under the catalog's 20 KB: their tiles keep the bytes all the same.
        for (int i = 0; i < kCount; ++i)
            ASSERT_GT(writePicture(pics + QStringLiteral("c%1.jpg").arg(i, 3, 10, QChar('0')), 160, 120,
                                   QColor(30, 60, blueOf(i))),
                      0);
        // The budget is a few screens of tiles only: with these small tiles, far fewer than the folder's.
        TileCache::instance().setMinBudget(1);
    }
    void TearDown() override {
        MainWindowFixture::TearDown();
        TileCache::instance().setMinBudget(TileCache::kMinBudget);
    }

    int indexOf(const TMyImage* tile) const {
        return QFileInfo(tile->FileName).completeBaseName().mid(1).toInt();
    }
    std::pair<int, int> sight() const { return window->scbMain->tilesInSight(); }
    bool sightDrawn() const {
        const auto [first, last] = sight();
        for (int i = first; i <= last; ++i)
            if (!MyList->ImageList[i]->Bmp) return false;
        return last >= first;
    }
    // Every bitmap the tiles hold, against the cache's own sum and its budget.
    void expectWithinBudget() const {
        qint64 bytes = 0;
        for (int i = 0; i < MyList->Count; ++i)
            if (const QImage* b = MyList->ImageList[i]->Bmp) bytes += b->sizeInBytes();
        const TileCache& cache = TileCache::instance();
        EXPECT_EQ(bytes, cache.heldBytes());
        EXPECT_LE(bytes, cache.budget());
        const auto [first, last] = sight();
        EXPECT_GE(cache.budget(), (last - first + 1) * MyList->ImageList[0]->bitmapBytes() * 2);
    }
    // The tiles in sight show their own pictures, in their bitmaps and on the screen.
    void expectSightShowsThePictures() {
        const auto [first, last] = sight();
        ASSERT_LE(first, last);
        const QImage screen = window->scbMain->grab().toImage();
        for (int i = first; i <= last; ++i) {
            const TMyImage* tile = MyList->ImageList[i];
            SCOPED_TRACE(tile->ShortName.toStdString());
            ASSERT_NE(tile->Bmp, nullptr);
            EXPECT_NEAR(blueAtMiddle(*tile->Bmp), blueOf(indexOf(tile)), 16);
            const QPoint middle = window->scbMain->toWidget(tile->BoundsRect().center());
            if (screen.rect().contains(middle)) {
                EXPECT_NEAR(qBlue(screen.pixel(middle)), blueOf(indexOf(tile)), 16);
            }
        }
    }
};

} // namespace

TEST_F(TileCacheWindow, FarTilesKeepOnlyTheirBytesAndAreDrawnAgainFromThemOnTheDecodeThreads) {
    RecordingDecoder rec;
    DecoderScope scope(rec);
    presetFolder(pics, "TI_W=120\nTI_H=90\nTI_NAME=1\n");
    open();
    ASSERT_TRUE(waitForThumbnails());
    ASSERT_EQ(MyList->Count, kCount);
    TileCache& cache = TileCache::instance();
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return sightDrawn();
    }));
    const auto [first, last] = sight();
    ASSERT_EQ(first, 0);
    ASSERT_LT((last + 1) * 5, kCount) << "the folder must hold more than the budget's few screens";

    // Every tile has its bytes; only those near the view hold a bitmap.
    for (int i = 0; i < kCount; ++i)
        EXPECT_FALSE(MyList->ImageList[i]->thumbBytes().isEmpty()) << i;
    EXPECT_EQ(MyList->ImageList[kCount - 1]->Bmp, nullptr);
    expectWithinBudget();
    expectSightShowsThePictures();

    // End: the tiles now in sight are made again from their bytes, off the window's thread, and the
    // look-ahead makes the screen above them too.
    const quint64 remadeBefore = cache.remadeCount();
    window->scbMain->setFocus();
    QTest::keyClick(window->scbMain, Qt::Key_End);
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return sightDrawn();
    }));
    const auto [endFirst, endLast] = sight();
    EXPECT_EQ(endLast, kCount - 1);
    // Drawn again whole: the caption below the thumbnail too.
    const QImage* remade = MyList->ImageList[kCount - 1]->Bmp;
    const QImage strip = remade->copy(4, 4 + 90, 120, Config->TI_FONTH);
    bool written = false;
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            written |= strip.pixel(x, y) != configColor(Config->TI_BC).rgb();
    EXPECT_TRUE(written);
    const int inSight = endLast - endFirst + 1;
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        for (int i = std::max(0, endFirst - inSight); i < endFirst; ++i)
            if (!MyList->ImageList[i]->Bmp) return false;
        return true;
    })) << "the screen above the view is made ahead";
    EXPECT_GE(cache.remadeCount() - remadeBefore, quint64(2 * inSight));
    EXPECT_EQ(cache.remadeOnWindowThread(), 0u);
    EXPECT_EQ(MyList->ImageList[0]->Bmp, nullptr); // the top gave way
    expectWithinBudget();
    expectSightShowsThePictures();
    // A tile without its bitmap still gives the viewer its thumbnail, from the bytes.
    const QImage stored = MyList->ImageList[0]->storedThumbnail();
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored.size(), QSize(120, 90));
    EXPECT_NEAR(blueAtMiddle(stored), blueOf(0), 16);

    // Every tile selected (Ctrl+A): the frames of tiles out of sight are drawn when they come back.
    QTest::keyClick(window->scbMain, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window->scbMain, Qt::Key_Home);
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return sightDrawn();
    }));
    for (int i = first; i <= last; ++i) {
        EXPECT_EQ(MyList->ImageList[i]->SelectFlag, i + 1);
        EXPECT_EQ(MyList->ImageList[i]->Bmp->pixel(0, 0) & 0xffffff, 0xff0000u) << i;
    }
    expectWithinBudget();
    expectSightShowsThePictures();

    // The pictures themselves were decoded once each, whatever came and went.
    EXPECT_EQ(rec.total(), kCount);
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(rec.callsFor(MyList->ImageList[i]->FileName), 1);
    EXPECT_EQ(rec.uiThreadCalls(), 0);
}

TEST_F(TileCacheWindow, AWarmVisitHoldsFewBitmapsAndADecodeForAPictureTheTileNoLongerShowsIsDropped) {
    presetFolder(pics, "TI_W=120\nTI_H=90\n");
    open();
    ASSERT_TRUE(waitForThumbnails());
    closeWindow();
    // Second visit: every thumbnail comes from the catalog.
    open();
    ASSERT_TRUE(waitForThumbnails());
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return sightDrawn();
    }));
    expectWithinBudget();
    const auto [first, last] = sight();
    EXPECT_LE(TileCache::instance().heldCount(), TileCache::kScreens * (last - first + 1));
    EXPECT_EQ(MyList->ImageList[kCount - 1]->Bmp, nullptr);
    expectSightShowsThePictures();

    // Two tiles in sight lose their bitmaps and are asked for again; before the decodes come back, one of
    // them shows another thing (its picture turned out damaged): the decode made for the old picture is
    // not drawn on it, while the other tile gets its picture back.
    TMyImage* changed = MyList->ImageList[1];
    TMyImage* kept = MyList->ImageList[2];
    changed->dropBitmap();
    kept->dropBitmap();
    const quint64 remadeBefore = TileCache::instance().remadeCount();
    TileCache::instance().remake({changed, kept});
    changed->ErrorMsg(QStringLiteral("文件损坏!"));
    ASSERT_NE(changed->Bmp, nullptr);
    const QImage error = changed->Bmp->copy();
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return TileCache::instance().pendingCount() == 0; // both decodes have come back
    }));
    ASSERT_NE(kept->Bmp, nullptr);
    EXPECT_EQ(TileCache::instance().remadeCount() - remadeBefore, 1u);
    EXPECT_NEAR(blueAtMiddle(*kept->Bmp), blueOf(2), 16);
    EXPECT_TRUE(changed->Bmp->copy() == error);
    EXPECT_TRUE(changed->storedThumbnail().isNull());
}

using TileCacheList = CatalogFixture;

TEST_F(TileCacheList, ABitmapMadeForATileThatIsGoneByThenIsDropped) {
    writePicture(pics + "a.jpg", 160, 120, QColor(30, 60, 200));
    std::unique_ptr<TMyImage> kept(folderscan::newTile());
    auto* gone = folderscan::newTile();
    for (TMyImage* t : {kept.get(), gone}) {
        t->FileName = pics + "a.jpg";
        t->ShowFromFile();
        ASSERT_FALSE(t->thumbBytes().isEmpty());
        t->dropBitmap();
    }
    TileCache& cache = TileCache::instance();
    cache.remake({kept.get(), gone});
    delete gone;
    // Every decode has come back; drawing them must leave the deleted tile alone (the sanitizer would
    // report a use after free).
    ThumbPrefetch::instance().shutdown();
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return cache.pendingCount() == 0 && kept->Bmp;
    }));
    EXPECT_NEAR(blueAtMiddle(*kept->Bmp), 200, 16);
    EXPECT_EQ(cache.heldCount(), 1);
}
