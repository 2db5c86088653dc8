#include "ThumbPrefetch.h"

#include "MyBox.h"
#include "ThumbMark.h"
#include "TileMemory.h"
#include "core/Config.h"
#include "imaging/ImageServices.h"

#include <algorithm>

namespace {

enum State { Queued, Running, Done, Cancelled };

bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // Identity, not content: the job holds a reference to the very bytes the tile had when it was made.
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

bool sameRequest(const ThumbRequest& a, const ThumbRequest& b) {
    return a.file == b.file && a.fileSize == b.fileSize && a.boxW == b.boxW && a.boxH == b.boxH &&
           a.background == b.background && a.orient == b.orient && sameBytes(a.stored, b.stored);
}

} // namespace

ThumbRequest requestFor(const TMyImage& tile) {
    ThumbRequest r;
    r.file = tile.FileName;
    if (tile.IndexFrom == 1) r.stored = tile.JpgMemory;
    r.fileSize = tile.FileSize;
    r.boxW = Config->TI_W;
    r.boxH = Config->TI_H;
    r.background = configColor(Config->TI_BC).rgb();
    r.orient = Config->TSYS_EXIF;
    return r;
}

namespace {

// Whether a stored thumbnail shows the picture as the request's EXIF setting does. One turned by its EXIF is
// wrong without EXIF; one made without EXIF is right with it only when the picture stands as stored, which
// its EXIF (read here, a few kilobytes, no decode) tells: it is then stored again with the mark and the text.
bool storedFits(const ThumbRequest& request, PreparedThumb* out) {
    const std::optional<int> mark = thumbmark::markOf(request.stored);
    if (!request.orient) return !mark || *mark == 1;
    if (mark) return true;
    const PictureExif e = readPictureExif(request.file);
    if (!e.ok || e.orientation != 1) return false;
    out->jpeg = thumbmark::marked(request.stored, 1);
    out->decoded.exif = e.summary;
    return true;
}

} // namespace

PreparedThumb prepareThumb(const ThumbRequest& request, const ThumbDecoder& decode) {
    PreparedThumb out;
    if (!request.stored.isEmpty() && storedFits(request, &out)) {
        QImage stored = imgsvc::jpegFromMemory(request.stored, tilememory::kTileFormat);
        if (!stored.isNull()) {
            out.decoded.ok = true;
            out.decoded.thumb = std::move(stored);
            return out;
        }
        // A damaged cache entry is made again from the picture itself.
    }
    out = PreparedThumb();
    out.fromFile = true;
    out.decoded =
        decode
            ? decode(request.file, request.boxW, request.boxH, request.background, request.orient)
            : decodeThumbnail(request.file, request.boxW, request.boxH, request.background, request.orient);
    // Small pictures are not stored in the catalog, but their tiles keep the bytes all the same.
    if (out.decoded.ok) {
        out.jpeg = imgsvc::jpegToMemory(out.decoded.thumb);
        if (request.orient) out.jpeg = thumbmark::marked(out.jpeg, out.decoded.orientation);
    }
    // In the tiles' own format, so that drawing it is a plain copy on the user-interface thread.
    if (out.decoded.ok)
        out.decoded.thumb = std::move(out.decoded.thumb).convertToFormat(tilememory::kTileFormat);
    return out;
}

struct ThumbPrefetch::Job {
    TMyImage* tile;      // never touched by the worker
    bool inOrder = true; // among the tiles last scheduled (user-interface thread only)
    ThumbRequest request;
    std::atomic<int> state{Queued};
    PreparedThumb result; // written by the pool thread before state becomes Done
};

ThumbPrefetch& ThumbPrefetch::instance() {
    static ThumbPrefetch prefetch;
    return prefetch;
}

ThumbPrefetch::ThumbPrefetch() {
    const int cores = std::max(1, QThread::idealThreadCount());
    pool_.setMaxThreadCount(cores);
    // Stored thumbnails take a tenth of a millisecond each and a fill step shows every one that is ready, so
    // a short queue would leave the cores idle between steps; a queued job costs nothing until it runs.
    depth_ = std::max(32, 8 * cores);
}

bool ThumbPrefetch::matches(const Job& job, const TMyImage* tile) {
    return job.tile == tile && sameRequest(job.request, requestFor(*tile));
}

bool ThumbPrefetch::cancel(const std::shared_ptr<Job>& job) {
    int expected = Queued;
    if (!job->state.compare_exchange_strong(expected, Cancelled)) return false;
    ++cancelled_;
    QMutexLocker lock(&currentMutex_);
    currentChanged_.wakeAll();
    return true;
}

void ThumbPrefetch::setCurrent(std::shared_ptr<Job> job) {
    QMutexLocker lock(&currentMutex_);
    current_ = std::move(job);
    ++generation_;
    currentChanged_.wakeAll();
}

std::shared_ptr<ThumbPrefetch::Job> ThumbPrefetch::start(TMyImage* tile) {
    auto job = std::make_shared<Job>();
    job->tile = tile;
    job->request = requestFor(*tile);
    pool_.start([this, job, decode = decoder_] {
        int expected = Queued;
        if (!job->state.compare_exchange_strong(expected, Running)) return;
        job->result = prepareThumb(job->request, decode);
        QMutexLocker lock(&currentMutex_);
        job->state.store(Done);
        currentChanged_.wakeAll();
    });
    return job;
}

void ThumbPrefetch::scheduleAhead(const TMyList& list, int from) {
    from = std::max(0, from);
    const int end = std::min(list.Count, from + std::max(1, depth_));
    std::vector<TMyImage*> order;
    for (int i = from; i < end; ++i)
        if (list.ImageList[i]) order.push_back(list.ImageList[i]);
    scheduleAhead(order);
}

void ThumbPrefetch::scheduleAhead(const std::vector<TMyImage*>& order) {
    std::vector<std::shared_ptr<Job>> wanted;
    // The pool runs its queue first come, first served: once a tile has come before jobs queued earlier,
    // those are queued again behind it.
    bool requeue = false;
    for (TMyImage* tile : order) {
        auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const std::shared_ptr<Job>& j) {
            return j && j->state.load() != Cancelled && matches(*j, tile);
        });
        if (found == jobs_.end()) {
            requeue = true;
            wanted.push_back(start(tile));
            continue;
        }
        std::shared_ptr<Job> job = std::move(*found);
        if (requeue && cancel(job)) job = start(tile);
        job->inOrder = true;
        wanted.push_back(std::move(job));
    }
    // Work already begun is kept: its result is shown when it is ready, not made again later.
    for (const auto& job : jobs_)
        if (job && job->state.load() != Cancelled && !cancel(job)) {
            job->inOrder = false;
            wanted.push_back(job);
        }
    jobs_ = std::move(wanted);
    TMyImage* currentTile = order.empty() ? nullptr : order.front();
    auto current = std::find_if(jobs_.begin(), jobs_.end(),
                                [&](const std::shared_ptr<Job>& j) { return j->tile == currentTile; });
    setCurrent(current != jobs_.end() ? *current : nullptr);
}

std::optional<PreparedThumb> ThumbPrefetch::takeReady(TMyImage** tile) {
    for (size_t i = 0; i < jobs_.size();) {
        const std::shared_ptr<Job> job = jobs_[i];
        if (job->inOrder || job->state.load() == Queued || job->state.load() == Running) {
            ++i;
            continue;
        }
        jobs_.erase(jobs_.begin() + qsizetype(i));
        // A cancelled job, or one whose tile has been shown or now holds another picture.
        if (job->state.load() != Done || !job->tile->NewImage || !matches(*job, job->tile)) continue;
        *tile = job->tile;
        return std::move(job->result);
    }
    return std::nullopt;
}

std::optional<PreparedThumb> ThumbPrefetch::take(const TMyImage* tile, bool wait) {
    auto it = std::find_if(jobs_.begin(), jobs_.end(),
                           [&](const std::shared_ptr<Job>& j) { return matches(*j, tile); });
    if (it == jobs_.end()) return std::nullopt;
    std::shared_ptr<Job> job = *it;
    if (wait) {
        QMutexLocker lock(&currentMutex_);
        while (job->state.load() == Queued || job->state.load() == Running)
            currentChanged_.wait(&currentMutex_);
    }
    if (job->state.load() == Cancelled) {
        jobs_.erase(it);
        return std::nullopt;
    }
    if (job->state.load() != Done) return std::nullopt;
    jobs_.erase(it);
    return std::move(job->result);
}

void ThumbPrefetch::waitForCurrent() {
    QMutexLocker lock(&currentMutex_);
    for (;;) {
        const std::shared_ptr<Job> job = current_;
        if (!job) return;
        const int state = job->state.load();
        if (state == Done || state == Cancelled) return;
        currentChanged_.wait(&currentMutex_);
    }
}

void ThumbPrefetch::clear() {
    for (const auto& job : jobs_)
        cancel(job);
    jobs_.clear();
    setCurrent(nullptr);
}

void ThumbPrefetch::shutdown() {
    clear();
    pool_.waitForDone();
}

void ThumbPrefetch::runBeside(std::function<void()> work) {
    // Ahead of the fill's decodes: what it makes is wanted on screen now.
    pool_.start(std::move(work), 1);
}

void ThumbPrefetch::setDecoder(ThumbDecoder decoder) {
    decoder_ = std::move(decoder);
}
