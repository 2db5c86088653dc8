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
#include <optional>
#include <vector>

// Decodes the pictures the viewer is likely to show next (the neighbours of the current one) on worker
// threads, and renders each for the display as it stands, so that stepping to it costs little more than
// a repaint. A result is handed out only while its file is unchanged since the decode was started;
// anything else is decoded again on the spot, so what is shown never depends on the preloading. What it
// holds stays under a memory budget: a picture that would not fit is not read ahead.
class PicturePreload {
public:
    struct Ready {
        QImage picture; // decoded for the display (possibly reduced); null when it could not be decoded
        QSize fullSize; // the picture's real size
        QImage backing; // rendered for `key`; null when the visible area was empty
        viewrender::RenderKey key;
    };

    // What happened to the read-ahead so far: the viewer's tests and the benchmark read it.
    struct Stats {
        int hits = 0;    // take found a usable result
        int misses = 0;  // take found nothing, or a result for a file that has changed since
        int skipped = 0; // pictures not read ahead because they would not fit the budget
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

    // Whether a finished result for `path` is held (it may still turn out stale when taken).
    bool isReady(const QString& path) const;

    // Forgets every file. Decodes already running go on, and drop their result when they end.
    void clear();
    // Runs `then` once no decode runs: at once when none does, else on the pool thread that ends the last,
    // after that decode's memory is freed. A later call replaces a `then` still waiting.
    void whenIdle(std::function<void()> then);
    int running() const; // decodes and renders running now

    // Tests give a decode that records or holds back; an empty one restores the real one.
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
    };
    bool fits(qint64 bytes) const { return heldBytes() + bytes <= budget_; }
    // Runs `work` on the pool, counted in running_; its result is dropped when clear() came since.
    template <typename Work>
    QFuture<Ready> start(Work work);

    QThreadPool pool_;
    mutable QMutex runMutex_;
    int running_ = 0;
    quint64 generation_ = 0; // raised by clear()
    std::function<void()> whenIdle_;
    Decoder decoder_;
    std::vector<Entry> entries_;
    qint64 budget_;
    Stats stats_;
};
