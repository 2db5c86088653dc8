#pragma once

// The window's side of a folder scan, a listing, a search and a tile fill, for benchmarks that run those
// without the main window: nothing to show, the catalog given.

#include "catalog/SqliteDb.h"
#include "listing/FolderScan.h"
#include "thumbs/MyBox.h"

#include <QCoreApplication>

class BenchHost : public folderscan::CommandHost, public TileEnvironment {
public:
    // pumpEvents: let queued events run where the window would (a listing's walk, its layout).
    BenchHost(SqliteDb& db, bool pumpEvents) : db_(db), pumpEvents_(pumpEvents) {}
    SqliteDb& db() override { return db_; }
    void processMessages() override {
        if (pumpEvents_) QCoreApplication::processEvents();
    }
    void clearStatusBar() override {}
    void showCounts(int, qint64) override {}
    void setGauge(int, int) override {}
    void zoomBox() override { processMessages(); }
    void updateScrollRange() override {}
    void wakeThumbnails() override {}
    void pauseThumbnails() override {}
    void setBusy(bool, bool) override {}
    bool seekProgress() override { return true; }
    bool walkProgress(int, int) override {
        processMessages();
        return true;
    }
    void paintBox(TMyBox*) override {}
    SqliteDb* catalog() override { return &db_; }
    void gaugeStep(int) override {}
    void showSelection(const QString&, const QString&, const QString&) override {}
    void focusGrid() override {}
    void unselectAllTiles() override {}
    void openViewer(TMyImage*) override {}

private:
    SqliteDb& db_;
    const bool pumpEvents_;
};
