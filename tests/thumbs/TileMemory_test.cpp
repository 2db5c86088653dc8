/*
 * Checks that allocated tile images act as separate QImages, and that the reserved byte count
 * returns to its starting value once the last image sharing the memory is gone.
 */
#include "thumbs/TileMemory.h"

#include <gtest/gtest.h>

#include <vector>

TEST(TileMemory, ImagesAreUsableIndependentAndReturnTheirMemory) {
    const qint64 before = tilememory::reservedBytes();
    {
        std::vector<QImage> tiles;
        for (int i = 0; i < 100; ++i) {
            tiles.push_back(tilememory::allocate(208, 158));
            ASSERT_FALSE(tiles.back().isNull());
            ASSERT_EQ(tiles.back().format(), tilememory::kTileFormat);
            tiles.back().fill(qRgb(i, 0, 0));
        }
        // Read back only after all 100 fills: if two tiles overlapped, a first or last pixel could
        // show a later tile's red.
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(tiles[i].pixel(0, 0), qRgb(i, 0, 0));
            EXPECT_EQ(tiles[i].pixel(207, 157), qRgb(i, 0, 0));
        }
        EXPECT_GT(tilememory::reservedBytes(), before);
        // A copy that outlives its original keeps the pixels alive.
        QImage kept = tiles[5];
        tiles.clear();
        EXPECT_EQ(kept.pixel(10, 10), qRgb(5, 0, 0));
        QImage writable = kept;
        writable.fill(Qt::white); // detaches into an ordinary image
        EXPECT_EQ(kept.pixel(10, 10), qRgb(5, 0, 0));
    }
    // The inner scope has destroyed kept by now; while it lived, it still held tile 5's pixels.
    EXPECT_EQ(tilememory::reservedBytes(), before);
}

TEST(TileMemory, OddSizes) {
    // A zero or negative side yields a null image.
    EXPECT_TRUE(tilememory::allocate(0, 10).isNull());
    EXPECT_TRUE(tilememory::allocate(10, -1).isNull());
    const QImage one = tilememory::allocate(1, 1);
    EXPECT_EQ(one.size(), QSize(1, 1));
    const QImage huge = tilememory::allocate(4000, 3000); // beyond a slab: an ordinary image
    EXPECT_EQ(huge.size(), QSize(4000, 3000));
}
