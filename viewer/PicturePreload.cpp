#include "PicturePreload.h"

#include "thumbs/ImageServices.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

PicturePreload::Ready prepare(const QString& path, const viewrender::RenderKey& key) {
    PicturePreload::Ready r;
    r.picture = imgsvc::openPicture(path).image;
    r.backing = viewrender::renderBacking(r.picture, key);
    r.key = key;
    return r;
}

PicturePreload::Ready rerender(PicturePreload::Ready r, const viewrender::RenderKey& key) {
    r.backing = viewrender::renderBacking(r.picture, key);
    r.key = key;
    return r;
}

} // namespace

PicturePreload::PicturePreload() {
    // Two neighbours at a time; more would only compete with the window for the processor.
    pool_.setMaxThreadCount(2);
}

PicturePreload::~PicturePreload() {
    clear();
    pool_.waitForDone();
}

void PicturePreload::schedule(const QStringList& paths, const viewrender::RenderKey& key) {
    std::vector<Entry> kept;
    for (Entry& e : entries_) {
        if (paths.contains(e.path))
            kept.push_back(std::move(e));
        else
            e.result.cancel(); // one not yet started never runs
    }
    entries_ = std::move(kept);
    for (const QString& path : paths) {
        auto it =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
        if (it == entries_.end()) {
            Entry e{path, viewrender::stampOf(path), {}};
            e.result = QtConcurrent::run(&pool_, prepare, path, key);
            entries_.push_back(std::move(e));
        } else if (it->result.isFinished() && !it->result.isCanceled() && it->result.result().key != key) {
            it->result = QtConcurrent::run(&pool_, rerender, it->result.result(), key);
        }
    }
}

void PicturePreload::keep(const QString& path, const viewrender::FileStamp& stamp, const QImage& picture,
                          const QImage& backing, const viewrender::RenderKey& key) {
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; }),
        entries_.end());
    entries_.push_back(Entry{path, stamp, QtFuture::makeReadyFuture(Ready{picture, backing, key})});
}

std::optional<PicturePreload::Ready> PicturePreload::take(const QString& path) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
    if (it == entries_.end()) return std::nullopt;
    Entry e = std::move(*it);
    entries_.erase(it);
    if (e.result.isCanceled() || !e.stamp.exists || viewrender::stampOf(path) != e.stamp) return std::nullopt;
    e.result.waitForFinished();
    if (e.result.isCanceled() || e.result.resultCount() < 1) return std::nullopt;
    return e.result.result();
}

void PicturePreload::clear() {
    for (Entry& e : entries_)
        e.result.cancel();
    entries_.clear();
}
