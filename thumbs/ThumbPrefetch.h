#pragma once

// Decodes the thumbnails of the next few tiles on worker threads while the user-interface thread places
// the current one. Results are only ever used for the exact file and box they were made for.

#include "ThumbnailDecoder.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <optional>
#include <vector>

class TMyImage;
class TMyList;

class ThumbPrefetch {
public:
    static ThumbPrefetch& instance();

    // Makes sure the uncached tiles from `from` on (a few of them) are being decoded; drops everything else.
    void scheduleAhead(const TMyList& list, int from);
    // The decoded thumbnail of `tile`, when one was made ahead for its current file and box.
    std::optional<ThumbnailResult> take(const TMyImage* tile);
    void clear();
    void setDepth(int depth) { depth_ = depth; }

private:
    ThumbPrefetch();
    struct Job {
        const TMyImage* tile;
        QString file;
        int boxW, boxH;
        QRgb background;
        QFuture<ThumbnailResult> result;
    };
    bool matches(const Job& job, const TMyImage* tile) const;
    QThreadPool pool_;
    std::vector<Job> jobs_;
    int depth_;
};
