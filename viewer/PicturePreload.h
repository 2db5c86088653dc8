#pragma once

#include "PictureDecode.h"
#include "ViewerRender.h"

#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Decodes the pictures the viewer is likely to show next (the neighbours of the current one) on worker
// threads, and renders each for the display as it stands, so that stepping to it costs little more than
// a repaint. A result is handed out only while its file is unchanged since the decode was started;
// anything else is decoded again, so what is shown never depends on the preloading. What it holds stays
// under a memory budget: a picture that would not fit is not read ahead.
//
// The picture the viewer shows is decoded on worker threads of its own too (never on the window's): a
// decode already running ahead for it is handed over as it is, else one is started at once.
class PicturePreload {
public:
    struct Ready {
        QImage picture; // decoded for the display (possibly reduced); null when it could not be decoded
        QSize fullSize; // the picture's real size
        QImage backing; // rendered for `key`; null when the visible area was empty
        viewrender::RenderKey key;
        int status = 1; // imgsvc::Status of the decode: why `picture` is null
        QString exif;   // what the camera recorded; empty unless EXIF is read
    };

    // A decode handed to the viewer, finished or still running.
    struct Claim {
        QFuture<Ready> result;
        viewrender::FileStamp stamp; // the file as it was when the decode began
        std::shared_ptr<viewdecode::StopFlag> stop;
        // Nobody waits for it any more: a decode not yet begun never runs, a running one ends at its next
        // read of the file.
        void abandon() {
            if (stop) *stop = true;
            result.cancel();
        }
    };

    // What happened to the read-ahead so far: the viewer's tests and the benchmark read it.
    struct Stats {
        int hits = 0;         // take found a usable result
        int misses = 0;       // take found nothing, or a result for a file that has changed since
        int skipped = 0;      // pictures not read ahead because they would not fit the budget
        int takenRunning = 0; // of the hits: decodes handed over while still running
        int ownDecodes = 0; // decodes started for the picture shown when nothing was ready or running for it
    };

    static constexpr qint64 kDefaultBudgetBytes = 512ll << 20;

    explicit PicturePreload(qint64 budgetBytes = kDefaultBudgetBytes);
    ~PicturePreload(); // waits for decodes in progress

    // Makes sure `paths` are being prepared for `key`; forgets every other file. A file already prepared
    // for another key keeps its decoded picture and is rendered again (decoded again when the new key
    // shows more of it than was decoded).
    void schedule(const QStringList& paths, const viewrender::RenderKey& key);

    // Keeps a picture already in memory, decoded from the file as `stamp` describes it, so that stepping
    // back to it needs no decode. Nothing is kept when it does not fit the budget.
    void keep(const QString& path, const viewrender::FileStamp& stamp, const Ready& ready);

    // The prepared picture of `path` if the file is still as it was; waits for a decode in progress.
    std::optional<Ready> take(const QString& path);

    // The decode of `path`, finished or running, if one was started while the file was as it is now; the
    // read-ahead forgets it (the caller owns it from here). Never waits.
    std::optional<Claim> claim(const QString& path);

    // Starts decoding `path` for a render with `key` (the picture shown, when nothing was read ahead for
    // it), or whole (for the operations on the picture itself): on threads of their own, so the read-ahead
    // never holds them up.
    Claim decodeShown(const QString& path, const viewrender::RenderKey& key);
    Claim decodeWhole(const QString& path);

    // Whether a finished result for `path` is held (it may still turn out stale when taken).
    bool isReady(const QString& path) const;

    // Forgets every file. Decodes already running are told to stop, and drop their result when they end.
    void clear();
    // Runs `then` once no decode runs: at once when none does, else on the pool thread that ends the last,
    // after that decode's memory is freed. A later call replaces a `then` still waiting.
    void whenIdle(std::function<void()> then);
    int running() const; // decodes and renders running now

    // Tests give a decode that records or holds back; an empty one restores the real one. An empty key's
    // visible area asks for the whole picture.
    using Decoder = std::function<viewdecode::Decoded(const QString& path, const viewrender::RenderKey& key)>;
    void setDecoder(Decoder decoder) { decoder_ = std::move(decoder); }
    int pending() const { return int(entries_.size()); }
    qint64 heldBytes() const; // estimated, of everything scheduled or kept
    qint64 budgetBytes() const { return budget_; }
    const Stats& stats() const { return stats_; }

    // Bytes a picture of `fullSize` takes when prepared for `key`: its decode and its backing bitmap.
    static qint64 bytesFor(QSize fullSize, const viewrender::RenderKey& key);

private:
    struct Entry {
        QString path;
        viewrender::FileStamp stamp;
        qint64 bytes = 0;
        QFuture<Ready> result;
        std::shared_ptr<viewdecode::StopFlag> stop;
    };
    bool fits(qint64 bytes) const { return heldBytes() + bytes <= budget_; }
    // Runs `work` on the pool, counted in running_; its result is dropped when clear() came since.
    template <typename Work> QFuture<Ready> start(QThreadPool& pool, Work work);
    Claim startShown(const QString& path, const viewrender::RenderKey& key, bool whole);

    QThreadPool pool_;
    QThreadPool shownPool_;
    mutable QMutex runMutex_;
    int running_ = 0;
    quint64 generation_ = 0; // raised by clear()
    std::function<void()> whenIdle_;
    Decoder decoder_;
    std::vector<Entry> entries_;
    qint64 budget_;
    Stats stats_;
};
