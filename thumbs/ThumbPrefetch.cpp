#include "ThumbPrefetch.h"

#include "MyBox.h"
#include "app/Config.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

ThumbPrefetch& ThumbPrefetch::instance() {
    static ThumbPrefetch prefetch;
    return prefetch;
}

ThumbPrefetch::ThumbPrefetch() {
    const int cores = std::max(1, QThread::idealThreadCount());
    pool_.setMaxThreadCount(cores);
    depth_ = cores + 1;
}

bool ThumbPrefetch::matches(const Job& job, const TMyImage* tile) const {
    return job.tile == tile && job.file == tile->FileName && job.boxW == Config->TI_W &&
           job.boxH == Config->TI_H && job.background == configColor(Config->TI_BC).rgb();
}

void ThumbPrefetch::scheduleAhead(const TMyList& list, int from) {
    std::vector<const TMyImage*> wanted;
    // Look only a little way ahead: tiles with a cached thumbnail need no decoding and are skipped.
    const int end = std::min(list.Count, std::max(0, from) + 64);
    for (int i = std::max(0, from); i < end && int(wanted.size()) < depth_; ++i) {
        const TMyImage* tile = list.ImageList[i];
        if (tile && tile->IndexFrom != 1) wanted.push_back(tile);
    }
    std::vector<Job> kept;
    for (Job& job : jobs_) {
        const bool stillWanted =
            std::any_of(wanted.begin(), wanted.end(), [&](const TMyImage* t) { return matches(job, t); });
        if (stillWanted) kept.push_back(std::move(job));
    }
    jobs_ = std::move(kept);
    for (const TMyImage* tile : wanted) {
        const bool running =
            std::any_of(jobs_.begin(), jobs_.end(), [&](const Job& j) { return matches(j, tile); });
        if (running) continue;
        Job job{tile, tile->FileName, Config->TI_W, Config->TI_H, configColor(Config->TI_BC).rgb(), {}};
        job.result =
            QtConcurrent::run(&pool_, [file = job.file, w = job.boxW, h = job.boxH, bg = job.background] {
                return decodeThumbnail(file, w, h, bg);
            });
        jobs_.push_back(std::move(job));
    }
}

std::optional<ThumbnailResult> ThumbPrefetch::take(const TMyImage* tile) {
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        if (!matches(*it, tile)) continue;
        ThumbnailResult r = it->result.result();
        jobs_.erase(it);
        return r;
    }
    return std::nullopt;
}

void ThumbPrefetch::clear() {
    jobs_.clear();
}
