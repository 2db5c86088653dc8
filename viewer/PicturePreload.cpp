/*
 * Keeps a list of neighbour pictures prepared ahead, each a future with the stamp of its file, a
 * byte count and a stop flag. schedule() and keep() fill the list; claim() and take() remove from
 * it. Every task goes through start(), which counts it and ties it to generation_ under runMutex_.
 * entries_ and stats_ have no lock, and no worker touches them, so the public calls belong on one
 * thread. Decodes for the picture shown use a second pool and never enter the list or its budget.
 */
#include "PicturePreload.h"

#include "PictureDecode.h"
#include "imaging/ImageServices.h"

#include <QFile>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

using StopPtr = std::shared_ptr<viewdecode::StopFlag>;

// Decodes for `key` and renders for it; with `whole` the picture at full size, not rendered.
PicturePreload::Ready prepare(const QString& path, const viewrender::RenderKey& key,
                              const PicturePreload::Decoder& decode, const StopPtr& stop,
                              bool whole = false) {
    PicturePreload::Ready r;
    const viewrender::RenderKey asked = whole ? viewrender::RenderKey{} : key;
    // An injected decoder gets no stop flag, so it runs to its end; the check before the render is
    // then the first place where a stop takes effect.
    viewdecode::Decoded d = decode  ? decode(path, asked)
                            : whole ? viewdecode::decode(path, {}, stop.get())
                                    : viewdecode::decodeFor(path, key, stop.get());
    r.picture = std::move(d.image);
    r.fullSize = d.fullSize;
    r.status = d.status;
    r.exif = std::move(d.exif);
    // Once stopped, the render would be wasted work. It reads r.picture and r.fullSize, so both
    // must be filled in first.
    if (!whole && !(stop && *stop)) r.backing = viewrender::renderBacking(r.picture, key, r.fullSize);
    r.key = asked;
    return r;
}

PicturePreload::Ready rerender(PicturePreload::Ready r, const viewrender::RenderKey& key) {
    r.backing = viewrender::renderBacking(r.picture, key, r.fullSize);
    r.key = key;
    return r;
}

// Whether a decode shows everything `key` displays of the picture.
bool covers(const PicturePreload::Ready& r, const viewrender::RenderKey& key) {
    // A failed decode counts as covering, so a new key does not make it run again. Otherwise both
    // axes must reach: a 4000 × 3000 picture decoded at 1000 × 750 does not cover a display of
    // 1600 × 1200.
    if (r.picture.isNull() || r.picture.size() == r.fullSize) return true;
    const QSize need = viewdecode::planFor(r.fullSize, key).displayed;
    return r.picture.width() >= need.width() && r.picture.height() >= need.height();
}

// The picture's size from its header; empty when it cannot be read.
QSize headerSize(const QString& path) {
    QFile file(path);
    QImageReader reader;
    // An unreadable header gives an empty size, which bytesFor() turns into 0 bytes: the file is
    // still scheduled, and its decode then supplies the status.
    if (imgsvc::prepareReader(file, reader) != imgsvc::Ok) return {};
    return imgsvc::pictureSize(reader); // Qt's reader would inflate a PNG's text for it
}

qint64 imageBytes(const QImage& image) {
    return image.isNull() ? 0 : qint64(image.sizeInBytes());
}

} // namespace

template <typename Work> QFuture<PicturePreload::Ready> PicturePreload::start(QThreadPool& pool, Work work) {
    const quint64 generation = generation_;
    return QtConcurrent::run(&pool, [this, generation, work = std::move(work)] {
        {
            QMutexLocker lock(&runMutex_);
            // A task still queued when clear() came ends here, without doing its work or being
            // counted in running_.
            if (generation != generation_) return Ready{};
            ++running_;
        }
        // The work runs outside the lock, so that tasks can overlap and running() does not wait
        // for a decode.
        Ready r = work();
        std::function<void()> then;
        bool wanted;
        {
            QMutexLocker lock(&runMutex_);
            wanted = generation == generation_;
            // The swap empties whenIdle_, so a callback runs once. It is called after the lock is
            // released because it may call running() or whenIdle(), which take the same
            // non-recursive mutex.
            if (--running_ == 0) then.swap(whenIdle_);
        }
        // Nobody takes it: freed here, before `then` (which gives memory back) runs.
        if (!wanted) r = Ready{};
        if (then) then();
        return r;
    });
}

PicturePreload::PicturePreload(qint64 budgetBytes) : budget_(budgetBytes) {
    // Two neighbours at a time; more would only compete with the window for the processor.
    pool_.setMaxThreadCount(2);
    // The picture shown, and one left behind that is still stopping.
    shownPool_.setMaxThreadCount(2);
}

PicturePreload::~PicturePreload() {
    // The order matters: clear() makes queued tasks return early and tells listed decodes to stop,
    // which shortens the waits. The waits must be explicit because tasks use runMutex_ through
    // `this`, and members are destroyed in reverse order, the mutex before the pools.
    clear();
    pool_.waitForDone();
    shownPool_.waitForDone();
}

qint64 PicturePreload::bytesFor(QSize fullSize, const viewrender::RenderKey& key) {
    if (fullSize.isEmpty()) return 0;
    const viewdecode::Plan plan = viewdecode::planFor(fullSize, key);
    // Four bytes per pixel, multiplied in 64 bits. A decode of 2000 × 1500 with a backing of 1920
    // × 1080 counts as 4 × (3,000,000 + 2,073,600) = 20,294,400 bytes.
    return 4 * (qint64(plan.decoded.width()) * plan.decoded.height() +
                qint64(plan.backing.width()) * plan.backing.height());
}

qint64 PicturePreload::heldBytes() const {
    qint64 sum = 0;
    for (const Entry& e : entries_)
        sum += e.bytes;
    return sum;
}

void PicturePreload::schedule(const QStringList& paths, const viewrender::RenderKey& key) {
    std::vector<Entry> kept;
    for (Entry& e : entries_) {
        if (paths.contains(e.path)) {
            kept.push_back(std::move(e));
        } else {
            e.result.cancel(); // one not yet started never runs
            if (e.stop) *e.stop = true;
        }
    }
    entries_ = std::move(kept);
    // Earlier paths get the budget first, and a skipped one does not end the loop. With 100 MB
    // free and estimates of 60, 60 and 30 MB, the first and third are read ahead.
    for (const QString& path : paths) {
        auto it =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
        if (it == entries_.end()) {
            // Stamped before the file is opened, so a rewrite during the decode shows up as a
            // different stamp in claim().
            const viewrender::FileStamp stamp = viewrender::stampOf(path);
            if (!viewrender::settled(stamp)) continue; // could never be told from a rewrite: not worth it
            const QSize full = headerSize(path);
            const qint64 bytes = bytesFor(full, key);
            if (!fits(bytes)) {
                stats_.skipped++;
                continue;
            }
            Entry e{path, stamp, bytes, {}, std::make_shared<viewdecode::StopFlag>(false)};
            e.result = start(pool_, [path, key, decode = decoder_, stop = e.stop] {
                return prepare(path, key, decode, stop);
            });
            // An entry still running is left alone even if its key is outdated; a later schedule()
            // call can bring it up to date once it has finished.
            entries_.push_back(std::move(e));
        } else if (it->result.isFinished() && !it->result.isCanceled() && it->result.resultCount() > 0 &&
                   it->result.result().key != key) {
            const Ready old = it->result.result();
            const qint64 bytes = bytesFor(old.fullSize, key);
            // Its old bytes must not count against its own replacement. With a budget of 100, 80
            // held and 50 of those here, a new need of 60 fits as 30 + 60.
            it->bytes = 0;
            if (!fits(bytes)) {
                entries_.erase(it);
                stats_.skipped++;
                continue;
            }
            it->bytes = bytes;
            if (covers(old, key)) {
                it->result = start(pool_, [old, key] { return rerender(old, key); });
            } else {
                // An entry made by keep() has no stop flag, so the new decode gets its own. The
                // stamp stays the old one: if the file has changed since, claim() rejects the
                // result.
                it->stop = std::make_shared<viewdecode::StopFlag>(false);
                it->result = start(pool_, [path, key, decode = decoder_, stop = it->stop] {
                    return prepare(path, key, decode, stop);
                });
            }
        }
    }
}

void PicturePreload::keep(const QString& path, const viewrender::FileStamp& stamp, const Ready& ready) {
    // Erased before the checks, so the old entry does not count against the budget, and is gone
    // even when the new picture is refused.
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; }),
        entries_.end());
    const qint64 bytes = imageBytes(ready.picture) + imageBytes(ready.backing);
    if (!viewrender::settled(stamp)) return; // could never be told from a rewrite
    if (!fits(bytes)) {
        stats_.skipped++;
        return;
    }
    entries_.push_back(Entry{path, stamp, bytes, QtFuture::makeReadyFuture(ready), {}});
}

std::optional<PicturePreload::Claim> PicturePreload::claim(const QString& path) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
    if (it == entries_.end()) {
        stats_.misses++;
        return std::nullopt;
    }
    Entry e = std::move(*it);
    // The entry leaves the list whatever the checks below find, so a stale or failed one is not
    // offered twice.
    entries_.erase(it);
    const bool failed = e.result.isFinished() && (e.result.isCanceled() || e.result.resultCount() < 1);
    if (failed || e.result.isCanceled() || !viewrender::sameFile(e.stamp, viewrender::stampOf(path))) {
        e.result.cancel();
        if (e.stop) *e.stop = true;
        stats_.misses++;
        return std::nullopt;
    }
    stats_.hits++;
    if (!e.result.isFinished()) stats_.takenRunning++;
    return Claim{std::move(e.result), e.stamp, std::move(e.stop)};
}

std::optional<PicturePreload::Ready> PicturePreload::take(const QString& path) {
    std::optional<Claim> c = claim(path);
    if (!c) return std::nullopt;
    c->result.waitForFinished();
    if (c->result.isCanceled() || c->result.resultCount() < 1) {
        // claim() counted a hit before the outcome was known; a decode that ended without a result
        // is moved to the misses.
        stats_.hits--;
        stats_.misses++;
        return std::nullopt;
    }
    return c->result.result();
}

PicturePreload::Claim PicturePreload::startShown(const QString& path, const viewrender::RenderKey& key,
                                                 bool whole) {
    Claim c{{}, viewrender::stampOf(path), std::make_shared<viewdecode::StopFlag>(false)};
    c.result = start(shownPool_, [path, key, whole, decode = decoder_, stop = c.stop] {
        return prepare(path, key, decode, stop, whole);
    });
    return c;
}

PicturePreload::Claim PicturePreload::decodeShown(const QString& path, const viewrender::RenderKey& key) {
    stats_.ownDecodes++;
    return startShown(path, key, false);
}

PicturePreload::Claim PicturePreload::decodeWhole(const QString& path) {
    return startShown(path, {}, true);
}

bool PicturePreload::isReady(const QString& path) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.path == path && e.result.isFinished() && !e.result.isCanceled() &&
               e.result.resultCount() > 0;
    });
}

void PicturePreload::clear() {
    for (Entry& e : entries_) {
        e.result.cancel();
        if (e.stop) *e.stop = true;
    }
    entries_.clear();
    // Claims already handed out are no longer in entries_, so their stop flags are not set here.
    // The raised generation still makes those not yet finished return an empty Ready.
    QMutexLocker lock(&runMutex_);
    ++generation_;
}

void PicturePreload::whenIdle(std::function<void()> then) {
    {
        QMutexLocker lock(&runMutex_);
        // Tested and stored under the lock that start() holds for its countdown, so the last task
        // cannot slip out between the two and leave `then` uncalled. Queued tasks are not counted;
        // calling clear() first keeps them from working later.
        if (running_ > 0) {
            whenIdle_ = std::move(then);
            return;
        }
        whenIdle_ = nullptr;
    }
    if (then) then();
}

int PicturePreload::running() const {
    QMutexLocker lock(&runMutex_);
    return running_;
}
