#pragma once

// Which EXIF setting a stored thumbnail was made under. A thumbnail made with EXIF read carries a JPEG
// comment naming the orientation it was turned by; one made without it (or by an older version) carries
// none. The mark lives in the thumbnail's own bytes, so it can never disagree with them, and the catalog's
// columns keep their meaning: `exif` holds the camera's text and stays empty for pictures without EXIF.
// Any JPEG decoder steps over a comment.

#include <QByteArray>

#include <optional>

namespace thumbmark {

// jpeg with the mark for `orientation` (1..8) added after its first segments; unchanged when it is no JPEG.
QByteArray marked(const QByteArray& jpeg, int orientation);

// The orientation a marked thumbnail was made with; none for a thumbnail without the mark.
std::optional<int> markOf(const QByteArray& jpeg);

} // namespace thumbmark
