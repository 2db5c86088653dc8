#include "core/GridSettings.h"

#include <gtest/gtest.h>

using gridsettings::Grid;

TEST(GridSettings, TileBytesCountBordersAndTheCaptionStrip) {
    EXPECT_EQ(gridsettings::tileBytes(Grid{}), 208LL * 174 * 4);
    EXPECT_EQ(gridsettings::tileBytes(Grid{1024, 1024, 0, 0, 4, 8}), 1024LL * 1024 * 4);
}

TEST(GridSettings, OnlyTileSizesWhoseFullViewFitsOneGigabyteAreKept) {
    const Grid defaults;
    const struct {
        Grid in;
        bool kept;
    } cases[] = {
        {Grid{}, true},
        {Grid{320, 240, 4, 16, 4, 8}, true},    // the largest size the settings dialog offers
        {Grid{320, 240, 64, 256, 4, 8}, false}, // 448 x 624 tiles: 2.2 GB
        {Grid{1024, 1024, 4, 16, 4, 8}, false}, // 8.6 GB
        {Grid{1024, 16, 0, 0, 4, 8}, true},     // wide but thin
        // The budget's edge: 2000 tiles of 366 x 366 take 1 071 648 000 bytes, of 367 x 366 1 074 576 000.
        {Grid{366, 366, 0, 0, 4, 8}, true},
        {Grid{367, 366, 0, 0, 4, 8}, false},
        {Grid{358, 342, 4, 16, 4, 8}, true}, // 366 x 366 with border and strip
        {Grid{358, 343, 4, 16, 4, 8}, false},
        {Grid{15, 150, 4, 16, 4, 8}, false}, // single values out of range
        {Grid{200, 1025, 4, 16, 4, 8}, false},
        {Grid{200, 150, -1, 16, 4, 8}, false},
        {Grid{200, 150, 65, 16, 4, 8}, false},
        {Grid{200, 150, 4, -1, 4, 8}, false},
        {Grid{200, 150, 4, 257, 4, 8}, false},
        {Grid{-2147483647, -2147483647, 2147483647, 2147483647, 4, 8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.in.w << "x" << c.in.h << " bw " << c.in.border << " font " << c.in.fontH);
        EXPECT_EQ(gridsettings::tileAcceptable(c.in), c.kept);
        const Grid out = gridsettings::sanitized(c.in);
        const Grid want = c.kept ? c.in : Grid{defaults.w, defaults.h, defaults.border, defaults.fontH, 4, 8};
        EXPECT_EQ(out, want);
        if (c.kept) EXPECT_LE(gridsettings::tileBytes(out) * gridsettings::kTiles, 1024LL * 1024 * 1024);
    }
}

TEST(GridSettings, GapsAreCheckedOneByOneAndLeaveTheTileAlone) {
    const struct {
        int x, y, wantX, wantY;
    } cases[] = {{0, 0, 0, 0}, {1024, 1024, 1024, 1024}, {-1, 8, 4, 8}, {4, 1025, 4, 8}, {5000, -7, 4, 8}};
    for (const auto& c : cases) {
        const Grid out = gridsettings::sanitized(Grid{120, 90, 2, 20, c.x, c.y});
        EXPECT_EQ(out, (Grid{120, 90, 2, 20, c.wantX, c.wantY})) << c.x << "," << c.y;
    }
}

TEST(GridSettings, TilesFollowTheScreenRatioWhileAFullViewFitsInDevicePixels) {
    const auto fullView = [](QSize tile, qreal ratio) {
        const QSize d = gridsettings::deviceSize(tile, ratio);
        return qint64(d.width()) * d.height() * 4 * gridsettings::kTiles;
    };
    const struct {
        QSize tile;
        qreal screen, want;
    } cases[] = {
        {{208, 158}, 1, 1},      // default tile, no captions
        {{208, 158}, 0.5, 1},    // a shrunken screen still gets whole bitmap pixels
        {{208, 158}, 1.5, 1.5},  //
        {{208, 158}, 2, 2},      // 416 x 316: 1 051 648 000 bytes for 2000
        {{208, 174}, 2, 1.92},   // with captions 2 would take 1 158 144 000 bytes
        {{328, 264}, 2, 1.24},   // the dialog's largest tile with captions
        {{366, 366}, 2, 1},      // a full view at the budget's edge already
        {{208, 174}, 1.25, 1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tile.width() << "x" << c.tile.height() << " at " << c.screen);
        const qreal r = gridsettings::tileRatio(c.tile, c.screen);
        EXPECT_DOUBLE_EQ(r, c.want);
        if (r > 1) {
            EXPECT_LE(fullView(c.tile, r), gridsettings::kTileBudgetBytes);
        }
        // Capped ratios are the largest that fit, to the hundredth.
        if (r < c.screen && r > 1) {
            EXPECT_GT(fullView(c.tile, r + 0.01), gridsettings::kTileBudgetBytes);
        }
    }
    EXPECT_EQ(gridsettings::deviceSize({208, 174}, 1.92), QSize(400, 335));
    EXPECT_EQ(gridsettings::deviceSize({100, 30}, 1.1), QSize(110, 33));
}
