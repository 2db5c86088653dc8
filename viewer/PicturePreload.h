#pragma once

#include "ViewerRender.h"

#include <QFuture>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>
#include <vector>

// Decodes the pictures the viewer is likely to show next (the neighbours of the current one) on worker
// threads, and renders each for the display as it stands, so that stepping to it costs little more than
// a repaint. A result is handed out only while its file is unchanged since the decode was started;
// anything else is decoded again on the spot, so what is shown never depends on the preloading.
class PicturePreload {
public:
    struct Ready {
        QImage picture; // as imgsvc::openPicture decoded it; null when it could not be decoded
        QImage backing; // rendered for `key`; null when the visible area was empty
        viewrender::RenderKey key;
    };

    PicturePreload();
    ~PicturePreload(); // waits for decodes in progress

    // Makes sure `paths` are being prepared for `key`; forgets every other file. A file already prepared
    // for another key keeps its decoded picture and is rendered again.
    void schedule(const QStringList& paths, const viewrender::RenderKey& key);

    // Keeps a picture already in memory, decoded from the file as `stamp` describes it, so that stepping
    // back to it needs no decode.
    void keep(const QString& path, const viewrender::FileStamp& stamp, const QImage& picture,
              const QImage& backing, const viewrender::RenderKey& key);

    // The prepared picture of `path` if the file is still as it was; waits for a decode in progress.
    std::optional<Ready> take(const QString& path);

    void clear();
    int pending() const { return int(entries_.size()); }

private:
    struct Entry {
        QString path;
        viewrender::FileStamp stamp;
        QFuture<Ready> result;
    };
    QThreadPool pool_;
    std::vector<Entry> entries_;
};
