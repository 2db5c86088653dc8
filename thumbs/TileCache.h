#pragma once

// Which tiles hold a decoded bitmap. Every tile keeps its thumbnail's JPEG bytes (a few kilobytes); a bitmap
// (some 100 KB) only while it is in sight or near it. The bitmaps together stay within a budget of a few
// screens; the ones farthest from the view give way first, the tiles in sight never. A tile that comes into
// sight without its bitmap has it decoded again from its bytes on the decode threads.
//
// User-interface thread only, except for the decodes themselves.

#include <QImage>
#include <QMutex>
#include <QtGlobal>

#include <deque>
#include <unordered_map>
#include <vector>

class TMyImage;
class TMyList;

class TileCache {
public:
    static TileCache& instance();

    // The list whose view decides what stays (the list the grid shows). Called when its view has moved:
    // the tiles in sight that lack their bitmap are made again, then those a screen below and above.
    void follow(const TMyList& list);
    // The view is gone (the list emptied, the grid hidden): every tile counts as equally far.
    void forgetView();

    // Whether `tile` may take a bitmap of `bytes` now; room is made by dropping the bitmaps of tiles farther
    // from the view. A tile in sight always may.
    bool admit(TMyImage* tile, qint64 bytes);
    // The tile holds a bitmap of `bytes` (again, or of a new size) / no longer holds one.
    void held(TMyImage* tile, qint64 bytes);
    void released(TMyImage* tile);
    // The tile is going away: no bitmap, no decode to deliver.
    void forget(TMyImage* tile);

    // Has the bitmaps of these tiles made again, from their bytes on the decode threads; the ones with a
    // text or a frame but no thumbnail are drawn at the next turn of the event loop.
    void remake(const std::vector<TMyImage*>& tiles);

    bool inSight(const TMyImage* tile) const;
    // In sight, or no view is known (the list is not shown in a grid).
    bool maySee(const TMyImage* tile) const { return !viewKnown_ || inSight(tile); }

    // What the bitmaps may take: a few screens of the view, never less than kMinBudget.
    qint64 budget() const;
    qint64 heldBytes() const { return heldBytes_; }
    int heldCount() const { return int(held_.size()); }
    // Tests make the budget small to see it kept with a few tiles.
    void setMinBudget(qint64 bytes) { minBudget_ = bytes; }
    static constexpr qint64 kMinBudget = 16LL << 20;
    static constexpr int kScreens = 4;

    // For tests: bitmaps made again from the bytes since the start, and how many of those decodes ran on the
    // user-interface thread (none should).
    quint64 remadeCount() const { return remade_; }
    quint64 remadeOnWindowThread() const { return remadeHere_; }
    // Decodes asked for whose result has not come back yet.
    int pendingCount() const { return int(pending_.size()); }

private:
    TileCache() = default;
    struct Held {
        qint64 bytes;
        quint64 stamp;
    };
    // 0 in sight; otherwise the pixels between the tile and the view, plus one; tiles not laid out are the
    // farthest of all.
    qint64 distance(const TMyImage* tile) const;
    struct Ready {
        TMyImage* tile = nullptr;
        quint64 serial = 0;
        QImage thumb;
        bool decodedHere = false;
    };
    // From any thread: a decode has come back; the window's thread draws it in its next drain.
    void arrived(Ready ready);
    // Draws what has come back, for at most kDrainMs, then lets the window's other events run.
    void drain();
    static constexpr qint64 kDrainMs = 4;
    void deliver(TMyImage* tile, quint64 serial, const QImage& thumb, bool decodedHere);

    std::unordered_map<TMyImage*, Held> held_;
    std::unordered_map<TMyImage*, quint64> pending_; // tile -> the serial of the bytes being decoded
    qint64 heldBytes_ = 0;
    quint64 stamp_ = 0;
    bool viewKnown_ = false;
    int sightTop_ = 0, sightBottom_ = 0; // content pixels
    qint64 sightBytes_ = 0;
    qint64 minBudget_ = kMinBudget;
    quint64 remade_ = 0;
    quint64 remadeHere_ = 0;

    QMutex readyMutex_; // guards ready_ and drainPosted_, which the decode threads add to
    std::deque<Ready> ready_;
    bool drainPosted_ = false;
};
