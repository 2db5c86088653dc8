/*
 * Lets scan and tile code run against a temporary catalog without a main window. SetUp() points
 * the globals Config, MyList, AllList and TileEnv at objects of the test's own; scanFolder() then
 * fills MyList through getfile(), with a ScanState that carries over from one call to the next.
 * The same host object serves the scan as its command host and the tiles as their environment.
 * TearDown() sets the globals back to null, so nothing may use them after it.
 */
#pragma once

// A configuration, a catalog and an empty tile list in a temporary folder, with a scan host that records
// what the scan asked of the window.

#include "catalog/CatalogSql.h"
#include "catalog/SqliteDb.h"
#include "core/Config.h"
#include "listing/FolderScan.h"
#include "thumbs/MyBox.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class FakeScanHost : public folderscan::CommandHost, public TileEnvironment {
public:
    explicit FakeScanHost(SqliteDb& db) : db_(db) {}
    SqliteDb& db() override { return db_; }
    void processMessages() override {}
    void clearStatusBar() override { cleared++; }
    void showCounts(int files, qint64 totalBytes) override {
        shownFiles = files;
        shownBytes = totalBytes;
    }
    void setGauge(int maximum, int value) override {
        gaugeMax = maximum;
        gaugeValue = value;
    }
    void zoomBox() override { layouts++; }
    void updateScrollRange() override {}
    void wakeThumbnails() override {
        wakes++;
        paused = false;
    }
    void pauseThumbnails() override {
        pauses++;
        paused = true;
    }
    void setBusy(bool on, bool hideGrid) override {
        busy = on;
        // Hiding counts just while busy: setBusy(false, true) still leaves gridHidden false.
        gridHidden = on && hideGrid;
        busyCalls++;
    }
    bool walkProgress(int folders, int pictures) override {
        progressCalls++;
        // Answers true unless a test has set onProgress, whose own result is then passed on to the
        // scan.
        return onProgress ? onProgress(folders, pictures) : true;
    }
    bool seekProgress() override {
        seekCalls++;
        return onSeekProgress ? onSeekProgress() : true;
    }

    void paintBox(TMyBox*) override { paints++; }
    SqliteDb* catalog() override { return &db_; }
    // Adds to the last setGauge() value; with none before it, a step of 3 starts from -1 and gives
    // 2.
    void gaugeStep(int steps) override { gaugeValue += steps; }
    void showSelection(const QString& n, const QString& s, const QString& f) override {
        statusName = n;
        statusSize = s;
        statusFileSize = f;
    }
    void focusGrid() override {}
    void unselectAllTiles() override {
        for (int i = 0; i < MyList->Count; ++i)
            MyList->ImageList[i]->UnSelect();
    }
    void openViewer(TMyImage* tile) override { opened.push_back(tile->ListIndex); }

    // -1 marks a value that was never reported, which a real 0 could not show.
    int cleared = 0, layouts = 0, wakes = 0, paints = 0, gaugeMax = -1, gaugeValue = -1, shownFiles = -1;
    int pauses = 0, busyCalls = 0, progressCalls = 0, seekCalls = 0;
    std::function<bool()> onSeekProgress;
    bool paused = false, busy = false, gridHidden = false;
    std::function<bool(int folders, int pictures)> onProgress;
    qint64 shownBytes = -1;
    QString statusName, statusSize, statusFileSize;
    std::vector<int> opened;

private:
    SqliteDb& db_;
};

class CatalogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        Config = new TConfig(tmp.filePath(QStringLiteral("Veldrin.INI")));
        db = std::make_unique<SqliteDb>(tmp.filePath(QStringLiteral("VurErev01.db")));
        catalogsql::createPathSum(*db);
        MyList = new TMyList;
        AllList = new TMyList;
        host = std::make_unique<FakeScanHost>(*db);
        TileEnv = host.get();
        pics = tmp.filePath(QStringLiteral("pics")) + QLatin1Char('/');
        QDir().mkpath(pics);
    }
    void TearDown() override {
        TileEnv = nullptr;
        // The tiles are deleted by hand, up to state.MaxView rather than MyList->Count, and before
        // the list that points to them.
        for (int i = 0; i < state.MaxView; ++i)
            delete MyList->ImageList[i];
        delete MyList;
        delete AllList;
        MyList = AllList = nullptr;
        db.reset();
        delete Config;
        Config = nullptr;
    }
    folderscan::MergeStats scanFolder(const QString& folder) {
        return folderscan::getfile(folder, *MyList, state, *host);
    }
    // Runs the thumbnail fill over the whole list, as the thumbnail worker would.
    void fillAll() {
        // The work happens in the condition: ShowImage() is called until it returns false.
        while (MyList->ShowImage()) {
        }
    }
    // A count(*) query always has a row, so 0 means nothing matched, while -1 means the query
    // returned no row at all.
    qint64 count(const QString& sql) {
        SqliteTable t = db->GetTable(sql);
        return t.Count() ? t.FieldAsInteger(0) : -1;
    }
    QStringList names(const QString& table) {
        QStringList out;
        SqliteTable t = db->GetTable(QStringLiteral("select name from %1 order by NameIdx").arg(table));
        for (t.MoveFirst(); !t.Eof(); t.Next())
            out << t.FieldAsString(0);
        return out;
    }

    // Declared first and so destroyed last: the folder outlives the other members.
    QTemporaryDir tmp;
    std::unique_ptr<SqliteDb> db;
    std::unique_ptr<FakeScanHost> host;
    folderscan::ScanState state;
    QString pics;
};
