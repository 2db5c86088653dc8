#pragma once

#include <QSize>
#include <QString>

// How the settings dialog's choices map onto the configuration. Item numbers are those of the dialog's
// radio groups; -1 means no item chosen.
namespace setupmap {

constexpr int SizeItemCount = 6;
constexpr int InfoItemCount = 3;

// The size item whose thumbnail width is tiW; any width not in the list gives item 1.
int sizeItemForWidth(int tiW);

// Thumbnail width (TI_W) and height (TI_H) of a size item; no item or one out of range gives item 1's.
QSize thumbSizeForItem(int item);

// A size item's caption: height, " x ", width.
QString sizeItemText(int item);

// The caption item of TI_NAME: above the last item gives the last, negative gives none.
int infoItemForName(int tiName);

// TI_NAME for a caption item: the item's number, or -1 when none is chosen.
int nameForInfoItem(int item);

} // namespace setupmap
