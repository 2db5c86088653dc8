#pragma once

// Prepares the thumbnails of the current tile and the next few on worker threads: the picture (or the stored
// JPEG bytes) is decoded and fitted there, and the JPEG bytes for the catalog are encoded there too, so a
// fill step on the user-interface thread only stores the bytes and paints. A result is only ever used for the
// exact tile, file, stored bytes and box it was made for.

#include "ThumbnailDecoder.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TMyImage;
class TMyList;

// What one tile needs, made off the user-interface thread.
struct PreparedThumb {
    ThumbnailResult decoded;
    // The JPEG bytes made here: the tile keeps them, the catalog stores them (pictures under 20 KB aside);
    // empty for a stored thumbnail used as it is. Also set for a stored thumbnail made without EXIF that
    // stands as the picture does with it: stored again, marked, with decoded.exif.
    QByteArray jpeg;
    bool fromFile = false; // made from the picture file (a stored thumbnail that failed to decode counts too)
};

using ThumbDecoder =
    std::function<ThumbnailResult(const QString& path, int boxW, int boxH, QRgb background, bool orient)>;

// The inputs of one preparation, copied from the tile so that a worker never touches the tile itself.
struct ThumbRequest {
    QString file;
    QByteArray stored; // the cached JPEG bytes; empty when the tile is made from its file
    qint64 fileSize = 0;
    int boxW = 0, boxH = 0;
    QRgb background = 0;
    bool orient = false; // EXIF read: thumbnails upright, with what the camera recorded
};

ThumbRequest requestFor(const TMyImage& tile);

// Does the whole preparation of one request on the calling thread.
PreparedThumb prepareThumb(const ThumbRequest& request, const ThumbDecoder& decode);

class ThumbPrefetch {
public:
    static ThumbPrefetch& instance();

    // `order` holds the tiles the fill shows next, the first one next. Makes sure they are being prepared,
    // and prepared in that order: a tile that comes before jobs already queued (it came into sight) puts
    // them behind itself. Jobs for other tiles are cancelled if they have not started; running and finished
    // ones are kept for takeReady, so that no picture is decoded twice.
    void scheduleAhead(const std::vector<TMyImage*>& order);
    // The tiles from `from` on, in list order.
    void scheduleAhead(const TMyList& list, int from);
    // A finished result of a job kept although its tile was no longer among those last scheduled (the view
    // moved); `tile` is set to that tile. Nothing when there is none.
    std::optional<PreparedThumb> takeReady(TMyImage** tile);
    // The result for `tile`, when a job was made for its current inputs. With wait false a job that has not
    // finished gives nothing (it stays scheduled); with wait true the call blocks until it has finished.
    std::optional<PreparedThumb> take(const TMyImage* tile, bool wait);
    // Worker side: blocks until the job of the tile the next step shows has finished, or until the jobs are
    // cleared. Returns at once when there is no such job.
    void waitForCurrent();
    // Forgets every job: queued ones are cancelled, running ones finish without being waited for.
    void clear();
    // Cancels queued jobs and waits for the running ones, so nothing they use is freed under them.
    void shutdown();

    // The same preparation on the calling thread, for a tile nobody prepared ahead.
    PreparedThumb prepareHere(const ThumbRequest& request) const { return prepareThumb(request, decoder_); }

    // Runs `work` on the decode threads before any preparation still queued.
    void runBeside(std::function<void()> work);

    void setDepth(int depth) { depth_ = depth; }
    int depth() const { return depth_; }
    // Tests give a decoder that records where it ran; an empty one restores the real decoder.
    void setDecoder(ThumbDecoder decoder);
    // How many jobs were cancelled before they started (for tests).
    int cancelledCount() const { return cancelled_.load(); }

private:
    ThumbPrefetch();
    struct Job;
    static bool matches(const Job& job, const TMyImage* tile);
    bool cancel(const std::shared_ptr<Job>& job);
    std::shared_ptr<Job> start(TMyImage* tile);
    void setCurrent(std::shared_ptr<Job> job);

    QThreadPool pool_;
    std::vector<std::shared_ptr<Job>> jobs_; // user-interface thread only
    int depth_;
    ThumbDecoder decoder_;
    std::atomic<int> cancelled_{0};

    // Shared with the worker that waits for the current job.
    QMutex currentMutex_;
    QWaitCondition currentChanged_;
    std::shared_ptr<Job> current_;
    quint64 generation_ = 0;
};
