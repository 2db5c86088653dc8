// Measures the whole-tree listing and the catalog search headless, each against its floor:
//  (a) warm listing of a tree (2000 pictures over 50 folders at depths 1 to 3), every thumbnail drawn,
//      against the warm visit of one folder holding the same 2000 pictures;
//  (b) a search returning 2000 rows out of a generated catalog of 100 000 rows, from OK to every tile drawn,
//      against the bare query plus decoding the 2000 stored thumbnails.
// Every figure is the best of a few runs; "files opened" counts picture files decoded during the warm runs.
//
//   listing_bench <work folder>     (the tree and the catalogs are made there once and kept)
//
// A catalog of a lifetime of photographs:
//   listing_bench --make-catalog FILE --root DIR [--rows N] [--folders N]
//       makes FILE in the tables' original layout (see LifetimeCatalog.h), its folders under DIR;
//   listing_bench --catalog FILE --name TEXT
//   listing_bench --catalog FILE --from YYYY-MM-DD --to YYYY-MM-DD
//       opens FILE as the program does (making what it adds on opening, and saying how long that took) and
//       runs the search the dialog would run: "search <ms> ms rows <n>"; with --old instead the search as
//       one statement over the whole table on the catalog as it is, as the first version ran it;
//   listing_bench --catalog FILE --tidy [--old]
//       the catalog clean-up on FILE (which it changes): the look, then one copy leaving out the folders that
//       are gone, put in place; with --old the first way, deleting their rows first and then the copy.

#include "BenchHost.h"
#include "LifetimeCatalog.h"
#include "PhotoLike.h"
#include "app/SearchIndex.h"
#include "catalog/CatalogSql.h"
#include "catalog/CatalogUpkeep.h"
#include "catalog/DosTime.h"
#include "catalog/SqliteDb.h"
#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "listing/CatalogSeek.h"
#include "listing/FolderScan.h"
#include "listing/TreeListing.h"
#include "thumbs/MyBox.h"
#include "thumbs/TileMemory.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kRuns = 3;

QImage photoLike(int w, int h, int n) {
    quint32 seed = 777u + quint32(n) * 7919u;
    return ::photoLike(w, h, n, seed);
}

// 50 folders at depths 1 to 3 (5 + 15 + 30), 40 pictures each, and the same 2000 files linked into one
// folder.
void makeTree(const QString& work) {
    const QString tree = work + "/tree", flat = work + "/flat";
    if (QDir(flat).exists()) return;
    QStringList folders;
    for (int a = 0; a < 5; ++a) {
        const QString d1 = QString("%1/d%2").arg(tree).arg(a);
        folders << d1;
        for (int b = 0; b < 3; ++b) {
            const QString d2 = QString("%1/e%2").arg(d1).arg(b);
            folders << d2;
            for (int c = 0; c < 2; ++c)
                folders << QString("%1/f%2").arg(d2).arg(c);
        }
    }
    QDir().mkpath(flat);
    int n = 0;
    for (const QString& folder : folders) {
        QDir().mkpath(folder);
        for (int i = 0; i < 40; ++i, ++n) {
            const QString name = QString("p%1.jpg").arg(n, 4, 10, QChar('0'));
            QImageWriter writer(folder + '/' + name);
            writer.setQuality(92);
            writer.write(photoLike(640, 480, n));
            QFile::link(folder + '/' + name, flat + '/' + name);
        }
    }
}

// 100 000 rows over 100 folders; 2000 of them named "sel....jpg" and written on one day. Thumbnails are
// real 200 x 150 JPEGs of photo-like pictures (a set of 64 used in turn).
void makeCatalog(const QString& file) {
    if (QFile::exists(file)) return;
    SqliteDb db(file);
    catalogsql::createPathSum(db);
    std::vector<QByteArray> thumbs;
    for (int i = 0; i < 64; ++i)
        thumbs.push_back(imgsvc::jpegToMemory(photoLike(200, 150, i)));
    const qint32 other = packDosDateTime(QDateTime(QDate(2012, 3, 4), QTime(10, 0)));
    const qint32 chosen = packDosDateTime(QDateTime(QDate(2015, 6, 7), QTime(12, 0)));
    db.BeginTransaction();
    catalogsql::createSizeTable(db, 200, 150);
    int row = 0;
    for (int f = 0; f < 100; ++f) {
        const qint64 id =
            catalogsql::folderLookup(db, QString("/pictures/folder%1/").arg(f, 3, 10, QChar('0')));
        for (int i = 0; i < 1000; ++i, ++row) {
            const bool selected = row % 50 == 7;
            const QString name = QString(selected ? "sel%1.jpg" : "img%1.jpg").arg(row, 6, 10, QChar('0'));
            catalogsql::insertRow(db, "QOR200x150", selected ? chosen : other, 250000 + row, 0x20, name, id,
                                  i);
            catalogsql::writeBackThumb(db, "QOR200x150", thumbs[row % thumbs.size()], 4000, 3000, QString(),
                                       id, i);
        }
    }
    db.Commit();
}

template <typename F> double best(F&& run) {
    double b = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        b = std::min(b, t.nsecsElapsed() / 1e9);
    }
    return b;
}

void fillAll() {
    while (MyList->ShowImage()) {
    }
}

void line(const char* what, int items, double seconds, double floor) {
    std::printf("%-34s %5d  %8.3f s   floor %8.3f s   ratio %5.2f\n", what, items, seconds, floor,
                floor > 0 ? seconds / floor : 0.0);
    std::fflush(stdout);
}

void benchListing(const QString& work) {
    makeTree(work);
    QDir(work + "/data-listing").removeRecursively();
    QDir().mkpath(work + "/data-listing");
    SqliteDb db(work + "/data-listing/VurErev01.db");
    catalogsql::createPathSum(db);
    BenchHost host(db, true);
    TileEnv = &host;
    folderscan::ScanState state;
    const QString tree = work + "/tree/", flat = work + "/flat/";
    treelisting::ListingOptions options;

    // Cold passes fill the catalog for both.
    folderscan::getfile(flat, *MyList, state, host);
    fillAll();
    treelisting::getallfile(tree, *MyList, *AllList, state, host, options);
    fillAll();
    catalogsql::commitAll(db);

    int listed = 0, fromCache = 0, decoded = 0;
    const double floor = best([&] {
        folderscan::getfile(flat, *MyList, state, host);
        fillAll();
        catalogsql::commitAll(db);
    });
    const double listing = best([&] {
        const auto r = treelisting::getallfile(tree, *MyList, *AllList, state, host, options);
        listed = MyList->Count;
        fromCache = r.merged.fromCache;
        for (int i = 0; i < MyList->Count; ++i)
            decoded += MyList->ImageList[i]->IndexFrom != 1;
        fillAll();
        catalogsql::commitAll(db);
    });
    line("(a) warm tree listing, all drawn", listed, listing, floor);
    std::printf(
        "    %d folders, %d thumbnails from the catalog per run, %d picture files decoded in all runs\n", 50,
        fromCache, decoded);
    for (int i = 0; i < state.MaxView; ++i)
        delete MyList->ImageList[i];
    std::fill(MyList->ImageList.begin(), MyList->ImageList.end(), nullptr);
    MyList->Count = 0;
    TileEnv = nullptr;
}

void benchSearch(const QString& work) {
    const QString file = work + "/search-catalog.db";
    makeCatalog(file);
    SqliteDb db(file);
    BenchHost host(db, true);
    TileEnv = &host;
    folderscan::ScanState state;
    struct Case {
        const char* what;
        catalogseek::SeekStatement st;
    } cases[] = {
        {"(b) search by name, all drawn", catalogseek::byName(200, 150, "sel")},
        {"(b) search by date, all drawn",
         catalogseek::byDate(200, 150, QDateTime(QDate(2015, 6, 7), QTime(0, 0)),
                             QDateTime(QDate(2015, 6, 7), QTime(0, 0)))},
    };
    for (const Case& c : cases) {
        int rows = 0, decoded = 0;
        const double floor = best([&] {
            SqliteTable t = db.GetTable(c.st.sql, c.st.params);
            rows = t.Count();
            for (t.MoveFirst(); !t.Eof(); t.Next())
                decoded += !imgsvc::jpegFromMemory(t.FieldAsBlob(5)).isNull();
        });
        int shown = 0, fromFiles = 0;
        double first = 0;
        const double seek = best([&] {
            QElapsedTimer t;
            t.start();
            shown = catalogseek::runSeek(c.st, *MyList, state, host).shown;
            for (int i = 0; i < MyList->Count; ++i)
                fromFiles += MyList->ImageList[i]->IndexFrom != 1;
            fillAll();
            catalogsql::commitAll(db);
            if (first == 0) first = t.nsecsElapsed() / 1e9;
        });
        line(c.what, shown, seek, floor);
        std::printf("    of %d rows; first run (making the tiles) %.3f s; %d picture files opened\n", 100000,
                    first, fromFiles);
        if (rows != shown) std::printf("    MISMATCH: the bare query gave %d rows\n", rows);
    }
    for (int i = 0; i < state.MaxView; ++i)
        delete MyList->ImageList[i];
    std::fill(MyList->ImageList.begin(), MyList->ImageList.end(), nullptr);
    MyList->Count = 0;
    TileEnv = nullptr;
}

} // namespace

// The clean-up as the window runs it, on the catalog given (which it changes): the look, then one copy that
// leaves out every folder that is gone, put in place; or, with `deleteFirst` (the first way), the rows
// deleted in place and then the compact copy. The times and the file's size before and after.
int tidyCatalog(const QString& file, bool deleteFirst) {
    QElapsedTimer clock;
    const qint64 before = QFileInfo(file).size();
    catalogupkeep::Survey s;
    qint64 deleted = 0;
    {
        SqliteDb db(file);
        clock.start();
        s = catalogupkeep::survey(db, file);
        std::printf("tidy look %lld ms: %lld folders, %lld rows; gone %zu folders, not mounted %zu folders\n",
                    static_cast<long long>(clock.elapsed()), s.folders, s.rows, s.gone.size(),
                    s.unmounted.size());
        std::vector<qint64> ids;
        for (const auto& f : s.gone) {
            ids.push_back(f.tableID);
            deleted += f.rows;
        }
        clock.restart();
        if (deleteFirst) {
            catalogupkeep::deleteFolders(db, ids);
            std::printf("tidy (first way) delete %lld ms: %lld rows of %zu folders\n",
                        static_cast<long long>(clock.elapsed()), deleted, ids.size());
            clock.restart();
            if (!catalogupkeep::copyCompact(db, catalogupkeep::compactCopyName(file))) return 1;
            std::printf("tidy (first way) compact copy %lld ms\n", static_cast<long long>(clock.elapsed()));
        } else {
            if (!catalogupkeep::copyCompact(db, catalogupkeep::compactCopyName(file), {}, ids)) return 1;
            std::printf("tidy copy leaving out %lld rows of %zu folders %lld ms\n", deleted, ids.size(),
                        static_cast<long long>(clock.elapsed()));
        }
    }
    clock.restart();
    QString why;
    if (!catalogupkeep::putCompactCopyInPlace(file, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    std::printf("tidy put in place %lld ms; file %.0f MB before, %.0f MB after\n",
                static_cast<long long>(clock.elapsed()), before / 1048576.0,
                QFileInfo(file).size() / 1048576.0);
    return 0;
}

int searchCatalog(const QStringList& args) {
    const QString file = args.value(args.indexOf("--catalog") + 1);
    if (!QFile::exists(file)) {
        std::fprintf(stderr, "no catalog %s\n", qPrintable(file));
        return 2;
    }
    SqliteDb db(file);
    QElapsedTimer clock;
    clock.start();
    // As the first version ran it: the catalog left as it is, the search one statement over the table.
    const bool old = args.contains("--old");
    if (!old) {
        catalogsql::createPathSum(db);
        const bool had = catalogsql::hasSearchIndex(db, 200, 150);
        if (!searchindex::ensure(db, 200, 150)) std::printf("search index: not made\n");
        if (!had)
            std::printf("search index made on opening in %lld ms\n", static_cast<long long>(clock.elapsed()));
    }
    catalogseek::SeekStatement st;
    if (args.contains("--name")) {
        st = catalogseek::byName(200, 150, args.value(args.indexOf("--name") + 1));
    } else {
        const QDate from = QDate::fromString(args.value(args.indexOf("--from") + 1), Qt::ISODate);
        const QDate to = QDate::fromString(args.value(args.indexOf("--to") + 1), Qt::ISODate);
        if (!from.isValid() || !to.isValid()) {
            std::fprintf(stderr, "--from and --to take YYYY-MM-DD\n");
            return 2;
        }
        st = catalogseek::byDate(200, 150, QDateTime(from, QTime(0, 0)), QDateTime(to, QTime(0, 0)));
    }
    clock.restart();
    if (old) {
        const SqliteTable whole = db.GetTable(st.sql, st.params);
        std::printf("search as one statement over the table %lld ms rows %d\n",
                    static_cast<long long>(clock.elapsed()), std::min(whole.Count(), catalogseek::kMaxRows));
        return 0;
    }
    const catalogseek::SeekRows found = catalogseek::fetchRows(db, st);
    const int shown = std::min(found.rows.Count(), catalogseek::kMaxRows);
    std::printf("search %lld ms rows %d%s\n", static_cast<long long>(clock.elapsed()), shown,
                found.more ? " (more matched: the first by name)" : "");
    return 0;
}

int main(int argc, char** argv) {
    tilememory::tuneAllocator();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    imgsvc::startup();
    const QStringList args = app.arguments();
    if (args.contains("--make-catalog")) {
        const QString file = args.value(args.indexOf("--make-catalog") + 1);
        const QString root = args.value(args.indexOf("--root") + 1);
        const int rows = args.contains("--rows") ? args.value(args.indexOf("--rows") + 1).toInt() : 1000000;
        const int folders =
            args.contains("--folders") ? args.value(args.indexOf("--folders") + 1).toInt() : 5000;
        if (root.isEmpty() || rows <= 0 || folders <= 0) return 2;
        QElapsedTimer clock;
        clock.start();
        if (!makeLifetimeCatalog(file, root, rows, folders)) return 1;
        std::printf("made %d rows in %d folders in %.1f s, %.0f MB\n", rows, folders,
                    clock.elapsed() / 1000.0, QFileInfo(file).size() / 1048576.0);
        return 0;
    }
    if (args.contains("--catalog") && args.contains("--tidy"))
        return tidyCatalog(args.value(args.indexOf("--catalog") + 1), args.contains("--old"));
    if (args.contains("--catalog")) return searchCatalog(args);
    if (argc < 2) {
        std::fprintf(stderr, "usage: listing_bench <work folder>\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(work);
    Config = new TConfig(work + "/Veldrin.INI");
    MyList = new TMyList;
    AllList = new TMyList;
    benchListing(work);
    benchSearch(work);
    delete MyList;
    delete AllList;
    delete Config;
    return 0;
}
