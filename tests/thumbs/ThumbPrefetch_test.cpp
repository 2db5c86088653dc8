#include "support/CatalogFixture.h"
#include "support/MainWindowFixture.h"
#include "support/RecordingDecoder.h"
#include "support/TestSupport.h"

#include "app/FolderTree.h"
#include "app/ThumbGrid.h"
#include "thumbs/ThumbPrefetch.h"
#include "thumbs/TileMemory.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QProgressBar>
#include <QScrollBar>
#include <QSemaphore>
#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

using testsupport::waitUntil;
using testsupport::writeBytes;
using testsupport::writePicture;

namespace {

// Files over the catalog threshold, so that every thumbnail is also encoded and stored.
void writePhotos(const QString& folder, int count, const char* prefix = "p") {
    for (int i = 0; i < count; ++i) {
        const QString path =
            folder + QStringLiteral("%1%2.jpg").arg(QLatin1String(prefix)).arg(i, 2, 10, QChar('0'));
        writePicture(path, 400 + 8 * i, 300, QColor(20 * i % 255, 90, 160));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        if (f.size() <= 20480) f.write(QByteArray(20481 - f.size(), '\0'));
    }
}

} // namespace

using PrefetchWindow = MainWindowFixture;

TEST_F(PrefetchWindow, AFillDecodesEveryPictureOnceAndNoneOnTheUserInterfaceThread) {
    writePhotos(pics, 14);
    RecordingDecoder rec;
    DecoderScope scope(rec);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    ASSERT_EQ(MyList->Count, 14);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_EQ(rec.callsFor(MyList->ImageList[i]->FileName), 1)
            << MyList->ImageList[i]->FileName.toStdString();
    EXPECT_EQ(rec.total(), 14);
    EXPECT_EQ(rec.uiThreadCalls(), 0);
    closeWindow();
    // The thumbnails made on the workers were stored; the next visit decodes no picture at all.
    EXPECT_EQ(catalogCount("select count(*) from QOR200x150 where idx = 1"), 14);
    open();
    ASSERT_TRUE(waitForThumbnails());
    EXPECT_EQ(rec.total(), 14);
}

// Files of the tiles in sight that still wait for their thumbnail.
QSet<QString> emptyInSight(TfrmMain* window) {
    QSet<QString> files;
    const QRect sight(QPoint(0, window->sbarMainV->value()), window->scbMain->contentsRect().size());
    for (int i = 0; i < MyList->Count; ++i) {
        const TMyImage* tile = MyList->ImageList[i];
        if (tile->NewImage && tile->BoundsRect().intersects(sight)) files << tile->FileName;
    }
    return files;
}

TEST_F(PrefetchWindow, TilesInSightAreDecodedFirstAndTheReadAheadFollowsTheView) {
    constexpr int kCount = 90;
    writePhotos(pics, kCount);
    RecordingDecoder rec;
    rec.gateAll = true; // every decode waits at the gate: the test lets them through a few at a time
    DecoderScope scope(rec);
    presetFolder(pics);
    open();
    const int threads = QThread::idealThreadCount();
    ASSERT_TRUE(waitUntil([&] { return MyList->Count == kCount && rec.waiting.load() == threads; }));
    ASSERT_EQ(rec.total(), threads); // the pool threads hold the first pictures; the rest are queued

    // The view moves to the end (as End does) and then, before that screen is done, to the middle. Each
    // time, the decodes that begin next are those of the tiles now in sight, apart from decodes already
    // begun; those are not made again.
    const auto moveAndCheck = [&](int value) {
        window->sbarMainV->setValue(value);
        QApplication::processEvents();
        const QStringList before = rec.started();
        QSet<QString> expected = emptyInSight(window);
        for (const QString& f : before)
            expected.remove(f);
        ASSERT_GE(expected.size(), 4);
        rec.gate.release(rec.waiting.load() + int(expected.size()));
        // Two pool threads may note their starts the other way round: one place of slack per extra thread.
        const qsizetype span = expected.size() + threads - 1;
        ASSERT_TRUE(waitUntil([&] { return rec.started().size() >= before.size() + span; }));
        const QStringList next = rec.started().mid(before.size(), span);
        for (const QString& f : expected)
            EXPECT_TRUE(next.contains(f)) << f.toStdString();
        // Once through, they are on the screen.
        ASSERT_TRUE(waitUntil([&] {
            QApplication::processEvents();
            for (const QString& f : expected)
                if (emptyInSight(window).contains(f)) return false;
            return true;
        }));
    };
    moveAndCheck(window->sbarMainV->maximum());
    moveAndCheck(window->sbarMainV->maximum() / 2);

    rec.gate.release(10 * kCount);
    ASSERT_TRUE(waitForThumbnails());
    // Every picture decoded once, on the pool; the gauge counted every tile.
    EXPECT_EQ(rec.total(), kCount);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_EQ(rec.callsFor(MyList->ImageList[i]->FileName), 1);
    EXPECT_EQ(rec.uiThreadCalls(), 0);
    EXPECT_EQ(window->Gauge1->value(), kCount);
    const QRgb background = configColor(Config->TI_BC).rgb();
    closeWindow();
    // The catalog holds every thumbnail, each the bytes the picture gives.
    SqliteDb db(dataFolder() + "VurErev01.db");
    SqliteTable rows = db.GetTable("select name, idx, width, height, image from QOR200x150 order by name");
    int stored = 0;
    for (rows.MoveFirst(); !rows.Eof(); rows.Next(), ++stored) {
        const QString file = pics + rows.FieldAsString(0);
        EXPECT_EQ(rows.FieldAsInteger(1), 1);
        const PreparedThumb made = prepareThumb({file, {}, QFileInfo(file).size(), 200, 150, background}, {});
        EXPECT_EQ(rows.FieldAsInteger(2), made.decoded.fullWidth);
        EXPECT_EQ(rows.FieldAsInteger(3), made.decoded.fullHeight);
        EXPECT_EQ(rows.FieldAsBlob(4), made.jpeg) << file.toStdString();
    }
    EXPECT_EQ(stored, kCount);
}

TEST_F(PrefetchWindow, ThumbnailsReadyTogetherAreShownInOneStep) {
    if (QThread::idealThreadCount() < 2) GTEST_SKIP() << "needs two pool threads";
    writePhotos(pics, 8);
    RecordingDecoder rec;
    // The first picture's decode ends only once the other pool thread has made the next ones.
    rec.gated << "p00.jpg";
    DecoderScope scope(rec);
    presetFolder(pics);
    open();
    std::vector<int> gauge;
    QObject::connect(window->Gauge1, &QProgressBar::valueChanged, [&](int v) {
        if (v > 0) gauge.push_back(v);
    });
    ASSERT_TRUE(waitUntil([&] { return rec.waiting.load() == 1 && rec.finished.load() >= 5; }));
    EXPECT_EQ(MyList->Index, 0);
    rec.gate.release();
    ASSERT_TRUE(waitForThumbnails());
    ASSERT_FALSE(gauge.empty());
    // The step that shows the first tile also shows those already made behind it.
    EXPECT_GE(gauge.front(), 2);
    EXPECT_LT(gauge.size(), 8u);
    EXPECT_EQ(gauge.back(), 8);
    EXPECT_EQ(rec.total(), 8);
    EXPECT_EQ(rec.uiThreadCalls(), 0);
}

TEST_F(PrefetchWindow, TheEndOfAFillGivesTheFreedMemoryBackOnce) {
    writePhotos(pics, 6);
    RecordingDecoder rec;
    rec.gated << "p03.jpg";
    DecoderScope scope(rec);
    presetFolder(pics);
    open();
    // The scan (which gives back what the previous folder left) is over; the fill waits in its middle.
    ASSERT_TRUE(
        waitUntil([&] { return rec.waiting.load() == 1 && MyList->Count == 6 && MyList->Index == 3; }));
    const quint64 during = tilememory::givenBackCount();
    QTest::qWait(100);
    EXPECT_EQ(tilememory::givenBackCount(), during); // not once per step
    rec.gate.release();
    ASSERT_TRUE(waitForThumbnails());
    EXPECT_EQ(tilememory::givenBackCount(), during + 1);
    QTest::qWait(100);
    EXPECT_EQ(tilememory::givenBackCount(), during + 1);
}

TEST_F(PrefetchWindow, TheLastCommitOfAViewWaitsOutAReaderInsteadOfStayingOpen) {
    writePhotos(pics, 2);
    RecordingDecoder rec;
    rec.gated << "p01.jpg";
    DecoderScope scope(rec);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitUntil([&] { return rec.waiting.load() == 1; }));
    // Another program reads the catalog just as the view's last thumbnail is stored.
    auto reader = std::make_unique<SqliteDb>(dataFolder() + "VurErev01.db");
    reader->ExecSQL("BEGIN");
    reader->GetTable("select count(*) from sqlite_master");
    rec.gate.release();
    ASSERT_TRUE(waitForThumbnails());
    reader->ExecSQL("COMMIT");
    reader.reset();
    const auto stored = [&] {
        try {
            return catalogCount("select count(*) from QOR200x150 where idx = 1");
        } catch (const SqliteError&) {
            return qint64(-1); // still held by the program's commit
        }
    };
    EXPECT_TRUE(waitUntil([&] { return stored() == 2; }, 10000)) << stored();
}

TEST_F(PrefetchWindow, AnotherFolderFillsWhileADecodeOfTheOldOneIsStillRunning) {
    const QString other = data.filePath("other") + '/';
    QDir().mkpath(other);
    writePhotos(pics, 6);
    writePhotos(other, 3, "o");
    RecordingDecoder rec;
    rec.gated << "p00.jpg";
    DecoderScope scope(rec);
    presetFolder(pics);
    open();
    // The worker now waits, on its own thread, for a decode that does not end.
    ASSERT_TRUE(waitUntil([&] { return rec.waiting.load() == 1 && MyList->Count == 6; }));
    EXPECT_EQ(MyList->Index, 0);
    window->tvDriTree->selectPath(other);
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == other && thumbnailsDone(); }));
    EXPECT_EQ(rec.waiting.load(), 1); // the old decode is still running
    for (int i = 0; i < MyList->Count; ++i) {
        EXPECT_TRUE(MyList->ImageList[i]->FileName.startsWith(other));
        EXPECT_EQ(rec.callsFor(MyList->ImageList[i]->FileName), 1);
    }
    const QImage before = MyList->ImageList[0]->Bmp->copy();
    rec.gate.release();
    ASSERT_TRUE(waitUntil([&] { return rec.waiting.load() == 0; }));
    QApplication::processEvents();
    // The late result of the old folder is drawn nowhere.
    EXPECT_EQ(MyList->ImageList[0]->Bmp->copy(), before);
    EXPECT_EQ(rec.uiThreadCalls(), 0);
}

TEST_F(PrefetchWindow, ClosingWhileAWorkerDecodesWaitsOnlyForThatDecode) {
    writePhotos(pics, 40);
    RecordingDecoder rec;
    for (int i = 1; i < 40; ++i)
        rec.gated << QStringLiteral("p%1.jpg").arg(i, 2, 10, QChar('0'));
    // A released decode ends only once the close has returned, or after a second: a close that does not
    // wait for it returns first.
    std::atomic<bool> closed{false};
    std::atomic<int> endedAfterClose{0};
    rec.afterGate = [&] {
        QDeadlineTimer hold(1000);
        while (!closed.load() && !hold.hasExpired())
            QThread::msleep(5);
        if (closed.load()) ++endedAfterClose;
    };
    DecoderScope scope(rec);
    presetFolder(pics);
    open();
    // Every pool thread is held at the gate; the other jobs are queued behind them.
    const int running = std::min(QThread::idealThreadCount(), 39);
    ASSERT_TRUE(waitUntil([&] { return rec.waiting.load() == running && MyList->Index >= 1; }));
    const int started = rec.total();
    ASSERT_EQ(started, 1 + running);
    // The gate opens once the close has cancelled the queued jobs.
    const int cancelledBefore = ThumbPrefetch::instance().cancelledCount();
    std::thread opener([&] {
        QDeadlineTimer deadline(10000);
        while (ThumbPrefetch::instance().cancelledCount() == cancelledBefore && !deadline.hasExpired())
            QThread::msleep(1);
        rec.gate.release(1000);
    });
    closeWindow();
    closed = true;
    opener.join();
    EXPECT_EQ(rec.waiting.load(), 0);
    EXPECT_EQ(rec.finished.load(), started); // the running decodes had ended when the close returned
    EXPECT_EQ(endedAfterClose.load(), 0);
    EXPECT_EQ(rec.total(), started); // and no queued one was started
    EXPECT_EQ(rec.callsFor(pics + "p01.jpg"), 1);
}

using PrefetchList = CatalogFixture;

TEST_F(PrefetchList, JobsNoLongerWantedAreCancelledBeforeTheyStart) {
    writePhotos(pics, 8);
    scanFolder(pics);
    ASSERT_EQ(MyList->Count, 8);
    RecordingDecoder rec;
    // Both pool threads block on the first two pictures; the rest stay queued.
    rec.gated << "p00.jpg"
              << "p01.jpg";
    DecoderScope scope(rec);
    ThumbPrefetch& ahead = ThumbPrefetch::instance();
    ahead.setDepth(6);
    const int cancelledBefore = ahead.cancelledCount();
    ahead.scheduleAhead(*MyList, 0);
    ASSERT_TRUE(waitUntil([&] { return rec.waiting.load() == 2; }));
    // Moving on by one keeps the jobs of tiles 1..5 and makes one for tile 6.
    ahead.scheduleAhead(*MyList, 1);
    EXPECT_EQ(ahead.cancelledCount(), cancelledBefore);
    ahead.clear();
    EXPECT_EQ(ahead.cancelledCount(), cancelledBefore + 5); // tiles 2..6 never started
    rec.gate.release(2);
    ahead.shutdown();
    EXPECT_EQ(rec.total(), 2);
    // Nothing made for a cleared job is handed out.
    EXPECT_FALSE(ahead.take(MyList->ImageList[0], false).has_value());
}

TEST_F(PrefetchList, AResultIsOnlyUsedForTheFileAndBoxItWasMadeFor) {
    writePhotos(pics, 2);
    scanFolder(pics);
    RecordingDecoder rec;
    DecoderScope scope(rec);
    ThumbPrefetch& ahead = ThumbPrefetch::instance();
    ahead.scheduleAhead(*MyList, 0);
    TMyImage* tile = MyList->ImageList[0];
    // The file behind the tile changed (same tile, another size): the job made for it is not used.
    tile->FileSize += 1;
    EXPECT_FALSE(ahead.take(tile, true).has_value());
    tile->FileSize -= 1;
    Config->TI_W = 100; // another box
    EXPECT_FALSE(ahead.take(tile, true).has_value());
    Config->TI_W = 200;
    // Scheduling again for the current inputs gives a result that the step uses without decoding again.
    ahead.scheduleAhead(*MyList, 0);
    std::optional<PreparedThumb> r = ahead.take(tile, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->decoded.ok);
    EXPECT_TRUE(r->fromFile);
    EXPECT_FALSE(r->jpeg.isEmpty()); // encoded on the worker for the catalog
    EXPECT_EQ(r->decoded.thumb.size(), QSize(200, 150));
}

TEST_F(PrefetchList, DamagedAndVanishedPicturesShowTheErrorTextAndStoreNothing) {
    writePhotos(pics, 3);
    scanFolder(pics);
    ASSERT_EQ(MyList->Count, 3);
    // Between the scan and the fill one picture is damaged and one vanishes.
    writeBytes(MyList->ImageList[0]->FileName, QByteArray(30000, 'x'));
    QFile::remove(MyList->ImageList[2]->FileName);
    const int scannedWidth = MyList->ImageList[0]->PicWidth;
    RecordingDecoder rec;
    DecoderScope scope(rec);
    fillAll();
    EXPECT_EQ(rec.total(), 3);
    EXPECT_EQ(rec.uiThreadCalls(), 0);
    EXPECT_EQ(count("select count(*) from QOR200x150 where idx = 1"), 1);
    EXPECT_EQ(MyList->ImageList[0]->PicWidth, scannedWidth); // a failure changes nothing of the tile
    EXPECT_EQ(MyList->ImageList[1]->PicWidth, 408);
    // The error text is drawn in the text colour somewhere in the damaged tiles, never in the good one's way.
    const QRgb text = configColor(Config->TI_DC).rgb() & 0xffffff;
    auto hasTextColour = [&](const QImage& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if ((img.pixel(x, y) & 0xffffff) == text) return true;
        return false;
    };
    EXPECT_TRUE(hasTextColour(*MyList->ImageList[0]->Bmp));
    EXPECT_TRUE(hasTextColour(*MyList->ImageList[2]->Bmp));
}
