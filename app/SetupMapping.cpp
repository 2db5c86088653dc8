/*
 * Converts between dialog item numbers and configuration values through one size table and range
 * checks.
 */
#include "app/SetupMapping.h"

namespace setupmap {

namespace {

struct ThumbSize {
    int w, h;
};
constexpr ThumbSize Sizes[SizeItemCount] = {{120, 90},  {160, 120}, {200, 150},
                                            {240, 180}, {280, 210}, {320, 240}};
// Index of 160 x 120; both lookups share it, so an unknown width and an invalid item agree.
constexpr int FallbackItem = 1;

} // namespace

int sizeItemForWidth(int tiW) {
    for (int i = 0; i < SizeItemCount; ++i) {
        if (Sizes[i].w == tiW) return i;
    }
    return FallbackItem;
}

QSize thumbSizeForItem(int item) {
    const ThumbSize& s = (item >= 0 && item < SizeItemCount) ? Sizes[item] : Sizes[FallbackItem];
    return QSize(s.w, s.h);
}

// Item 0 reads "90 x 120"; an invalid item gets the fallback's "120 x 160".
QString sizeItemText(int item) {
    const QSize s = thumbSizeForItem(item);
    return QStringLiteral("%1 x %2").arg(s.height()).arg(s.width());
}

int infoItemForName(int tiName) {
    if (tiName < 0) return -1;
    // With three items, 7 becomes 2, and nameForInfoItem then gives back 2, not 7.
    return tiName < InfoItemCount ? tiName : InfoItemCount - 1;
}

int nameForInfoItem(int item) {
    return (item >= 0 && item < InfoItemCount) ? item : -1;
}

} // namespace setupmap
