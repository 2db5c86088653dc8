/*
 * Keeps the bitmaps held by tiles within a byte budget and brings dropped ones back as the view
 * moves. follow() records the visible range and asks remake() for missing bitmaps; the stored
 * bytes are decoded on the prefetch pool, queued by arrived(), and handed to the tiles by drain()
 * and deliver() from the event loop. admit() makes room by dropping the tiles farthest from the
 * view, while held() and released() keep the byte count. Only the ready queue and its posted flag
 * are guarded by the mutex; the other maps and counters are used without a lock.
 */
#include "TileCache.h"

#include "MyBox.h"
#include "ThumbPrefetch.h"
#include "TileMemory.h"
#include "imaging/ImageServices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {
constexpr qint64 kFarthest = std::numeric_limits<qint64>::max();

bool onWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}
} // namespace

TileCache& TileCache::instance() {
    static TileCache cache;
    return cache;
}

// Pixels between the tile and the view, plus one, so that 0 is left for tiles in sight: with a
// view from 100 to 500, a tile whose top is 500 gets 1. While the view is unknown every visible
// tile gets 1, and age alone decides between them.
qint64 TileCache::distance(const TMyImage* tile) const {
    if (!tile->Visible()) return kFarthest;
    if (!viewKnown_) return 1;
    const int top = tile->Top(), bottom = tile->Top() + tile->Height();
    if (bottom <= sightTop_) return qint64(sightTop_ - bottom) + 1;
    if (top >= sightBottom_) return qint64(top - sightBottom_) + 1;
    return 0;
}

bool TileCache::inSight(const TMyImage* tile) const {
    return viewKnown_ && distance(tile) == 0;
}

qint64 TileCache::budget() const {
    return std::max(minBudget_, kScreens * sightBytes_);
}

void TileCache::forgetView() {
    viewKnown_ = false;
    sightBytes_ = 0;
}

void TileCache::follow(const TMyList& list) {
    const int first = list.viewFirst(), last = list.viewLast();
    if (last < first || first < 0 || last >= list.Count) {
        forgetView();
        return;
    }
    const TMyImage* a = list.ImageList[size_t(first)];
    const TMyImage* b = list.ImageList[size_t(last)];
    if (!a || !b) {
        forgetView();
        return;
    }
    viewKnown_ = true;
    sightTop_ = a->Top();
    sightBottom_ = b->Top() + b->Height();
    // An estimate that takes the first tile's size for the whole range; budget() scales it.
    sightBytes_ = a->bitmapBytes() * (last - first + 1);

    // In sight first, then a screen on down (where scrolling mostly goes), then a screen up.
    const int n = last - first + 1;
    std::vector<TMyImage*> wanted;
    const auto take = [&](int i) {
        if (i < 0 || i >= list.Count) return;
        TMyImage* tile = list.ImageList[size_t(i)];
        if (tile && !tile->Bmp && tile->wantsBitmap()) wanted.push_back(tile);
    };
    for (int i = first; i <= last; ++i)
        take(i);
    for (int i = last + 1; i <= last + n; ++i)
        take(i);
    for (int i = first - 1; i >= first - n; --i)
        take(i);
    remake(wanted);
}

// What the tile already holds is taken off first, so a replacement isn't counted twice: 90 held,
// 10 of it this tile's, and 20 wanted makes 100. A tile in sight is admitted even over budget once
// nothing out of sight is left to drop.
bool TileCache::admit(TMyImage* tile, qint64 bytes) {
    const qint64 own = distance(tile);
    auto mine = held_.find(tile);
    const qint64 already = mine != held_.end() ? mine->second.bytes : 0;
    while (heldBytes_ - already + bytes > budget()) {
        // The farthest from the view gives way; between equals the one drawn longest ago.
        auto victim = held_.end();
        // Below any real distance, so the first candidate is always taken and victim is valid
        // before stamps are compared.
        qint64 far = -1;
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->first == tile) continue;
            const qint64 d = distance(it->first);
            if (d == 0) continue; // in sight: never dropped
            if (d > far || (d == far && it->second.stamp < victim->second.stamp)) {
                far = d;
                victim = it;
            }
        }
        if (victim == held_.end()) return own == 0;
        if (own != 0 && far < own) return false; // everything held is nearer than this tile
        TMyImage* dropped = victim->first;
        // The loop ends only because this lowers heldBytes_; it also erases the entry, so victim
        // must not be used afterwards.
        dropped->dropBitmap(); // calls released()
    }
    return true;
}

// Adds only the difference from the last recorded size, so repeated calls for one tile don't
// inflate the total, and each call makes the tile the most recent.
void TileCache::held(TMyImage* tile, qint64 bytes) {
    auto [it, fresh] = held_.try_emplace(tile, Held{0, 0});
    heldBytes_ += bytes - it->second.bytes;
    it->second.bytes = bytes;
    it->second.stamp = ++stamp_;
}

void TileCache::released(TMyImage* tile) {
    auto it = held_.find(tile);
    if (it == held_.end()) return;
    heldBytes_ -= it->second.bytes;
    held_.erase(it);
}

void TileCache::forget(TMyImage* tile) {
    released(tile);
    pending_.erase(tile);
}

void TileCache::remake(const std::vector<TMyImage*>& tiles) {
    if (!QCoreApplication::instance()) return; // nowhere to deliver them
    for (TMyImage* tile : tiles) {
        if (tile->Bmp || !tile->wantsBitmap()) continue;
        const quint64 serial = tile->thumbSerial();
        auto [it, fresh] = pending_.try_emplace(tile, serial);
        if (!fresh && it->second == serial) continue; // already on its way
        // Replacing the serial makes a decode still running for the old picture fail the check in
        // deliver().
        it->second = serial;
        const QByteArray bytes = tile->thumbBytes();
        if (bytes.isEmpty()) {
            // A text or a frame only: nothing to decode.
            arrived({tile, serial, QImage(), false});
            continue;
        }
        // The worker gets its own handle on the bytes and merely passes the tile pointer along,
        // never reading through it.
        ThumbPrefetch::instance().runBeside([tile, serial, bytes] {
            instance().arrived(
                {tile, serial, imgsvc::jpegFromMemory(bytes, tilememory::kTileFormat), onWindowThread()});
        });
    }
}

void TileCache::arrived(Ready ready) {
    if (!QCoreApplication::instance()) return; // the program is ending
    QMutexLocker lock(&readyMutex_);
    ready_.push_back(std::move(ready));
    if (drainPosted_) return;
    // One posted drain serves every result queued until it runs.
    drainPosted_ = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { instance().drain(); }, Qt::QueuedConnection);
}

void TileCache::drain() {
    // A few milliseconds at a time: after a jump a whole screen or more comes back at once, and the window
    // answers input and paints in between.
    QElapsedTimer spent;
    spent.start();
    for (;;) {
        Ready next;
        {
            QMutexLocker lock(&readyMutex_);
            if (ready_.empty()) {
                // Cleared under the same lock as the empty check, so a result added just after
                // posts a new drain instead of being stranded.
                drainPosted_ = false;
                return;
            }
            if (spent.elapsed() >= kDrainMs) {
                // drainPosted_ stays true here, so arrived() doesn't post a second drain beside
                // this one.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [] { instance().drain(); }, Qt::QueuedConnection);
                return;
            }
            next = std::move(ready_.front());
            ready_.pop_front();
        }
        deliver(next.tile, next.serial, next.thumb, next.decodedHere);
    }
}

void TileCache::deliver(TMyImage* tile, quint64 serial, const QImage& thumb, bool decodedHere) {
    // The tile may have gone, or show another picture by now.
    auto it = pending_.find(tile);
    // The pointer is only a lookup key until its entry is found, since forget() removes the entry
    // of a tile that is going away.
    if (it == pending_.end() || it->second != serial) return;
    pending_.erase(it);
    if (tile->Bmp || tile->thumbSerial() != serial) return;
    if (!tile->thumbBytes().isEmpty()) {
        ++remade_;
        if (decodedHere) ++remadeHere_;
    }
    tile->showRemade(thumb);
}
