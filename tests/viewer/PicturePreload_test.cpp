// The viewer's read-ahead: results are used when the file is unchanged, counted when used, and what it
// holds stays within its budget.

#include "support/TestSupport.h"

#include "imaging/ImageServices.h"
#include "viewer/PictureDecode.h"
#include "viewer/PicturePreload.h"

#include <QDateTime>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>

#include <gtest/gtest.h>

namespace {

const viewrender::RenderKey kFit{0, QSize(400, 300), qRgb(200, 200, 200), 1};

class PicturePreloadTest : public ::testing::Test {
protected:
    void SetUp() override { imgsvc::startup(); }
    // A picture file dated an hour back, so that a later rewrite could always be told apart.
    QString settledPicture(const char* name, int w, int h, QColor c = QColor(40, 120, 200)) {
        const QString p = dir.filePath(QLatin1String(name));
        testsupport::writePicture(p, w, h, c);
        backdate(p, QDateTime::currentDateTime().addSecs(-3600));
        return p;
    }
    static void backdate(const QString& p, const QDateTime& when) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    static bool ready(const PicturePreload& pre, const QString& p) {
        return testsupport::waitUntil([&] { return pre.isReady(p); }, 20000);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(PicturePreloadTest, AResultMadeAheadIsUsedAndCounted) {
    const QString a = settledPicture("a.jpg", 1600, 1200), b = settledPicture("b.png", 300, 200);
    PicturePreload pre;
    pre.schedule({a, b}, kFit);
    ASSERT_TRUE(ready(pre, a));
    ASSERT_TRUE(ready(pre, b));
    const auto got = pre.take(a);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(pre.stats().hits, 1);
    EXPECT_EQ(pre.stats().misses, 0);
    // Decoded reduced for the 400 x 300 area, rendered exactly as a render on the spot would be.
    EXPECT_EQ(got->fullSize, QSize(1600, 1200));
    EXPECT_EQ(got->picture.size(), QSize(400, 300));
    EXPECT_TRUE(got->backing == viewrender::renderBacking(viewdecode::decodeFor(a, kFit).image, kFit, QSize(1600, 1200)));
    EXPECT_FALSE(pre.take(a).has_value()); // handed out once
    EXPECT_EQ(pre.stats().misses, 1);
    // Asked again for another mode, the one already made is rendered again.
    pre.schedule({b}, {3, QSize(400, 300), 0, 1});
    ASSERT_TRUE(testsupport::waitUntil([&] { return pre.isReady(b); }));
    const auto again = pre.take(b);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->key.tsZoom, 3);
    EXPECT_EQ(pre.stats().hits, 2);
}

TEST_F(PicturePreloadTest, AFileRewrittenSinceIsNotTakenFromTheReadAhead) {
    const QString a = settledPicture("a.png", 300, 200, Qt::red);
    const QDateTime old = QFileInfo(a).lastModified();
    PicturePreload pre;
    pre.schedule({a}, kFit);
    ASSERT_TRUE(ready(pre, a));
    // Same size, and the modification time put back as a coarse file system would leave it.
    testsupport::writePicture(a, 300, 200, Qt::blue);
    backdate(a, old);
    ASSERT_EQ(QFileInfo(a).lastModified(), old);
    EXPECT_FALSE(pre.take(a).has_value());
    EXPECT_EQ(pre.stats().hits, 0);
    EXPECT_EQ(pre.stats().misses, 1);
}

TEST_F(PicturePreloadTest, AFileWrittenJustBeforeItWouldBeReadIsNotReadAhead) {
    const QString fresh = dir.filePath(QStringLiteral("fresh.png"));
    testsupport::writePicture(fresh, 300, 200);
    PicturePreload pre;
    pre.schedule({fresh}, kFit);
    EXPECT_EQ(pre.pending(), 0);
    EXPECT_FALSE(pre.take(fresh).has_value());
}

TEST_F(PicturePreloadTest, WhatWouldNotFitTheBudgetIsNotReadAhead) {
    const QString big = settledPicture("big.png", 1200, 900), small = settledPicture("small.png", 100, 100);
    const viewrender::RenderKey actual{3, QSize(400, 300), 0, 1};
    const qint64 bigBytes = PicturePreload::bytesFor({1200, 900}, actual);
    EXPECT_EQ(bigBytes, 4ll * (1200 * 900 + 1200 * 900)); // the decode and its bitmap
    const qint64 smallBytes = PicturePreload::bytesFor({100, 100}, actual);
    PicturePreload pre(bigBytes + smallBytes - 1);
    pre.schedule({big, small}, actual);
    EXPECT_EQ(pre.pending(), 1);
    EXPECT_EQ(pre.stats().skipped, 1);
    EXPECT_LE(pre.heldBytes(), pre.budgetBytes());
    ASSERT_TRUE(ready(pre, big));
    EXPECT_FALSE(pre.take(small).has_value());
    EXPECT_TRUE(pre.take(big).has_value());
    // Kept pictures count too.
    PicturePreload tight(1000);
    const QImage pic(100, 100, QImage::Format_RGB32);
    tight.keep(big, viewrender::stampOf(big), {pic, pic.size(), QImage(), actual});
    EXPECT_EQ(tight.pending(), 0);
    EXPECT_EQ(tight.stats().skipped, 1);
    EXPECT_EQ(PicturePreload::kDefaultBudgetBytes, 512ll << 20);
}

namespace {
std::atomic<int> picturesFreed{0};
}

TEST_F(PicturePreloadTest, AfterAClearWhatRunsWhenIdleWaitsForTheRunningDecodesAndTheirMemory) {
    const QString a = settledPicture("a.png", 300, 200), b = settledPicture("b.png", 300, 200);
    PicturePreload pre;
    QSemaphore gate;
    std::atomic<int> started{0};
    struct Opened {
        QSemaphore& gate;
        ~Opened() { gate.release(100); } // never leaves a decode waiting, whatever failed
    } opened{gate};
    // Each decode waits at the gate, then makes a picture whose pixels count themselves when freed.
    pre.setDecoder([&](const QString&, const viewrender::RenderKey&) {
        ++started;
        gate.acquire();
        auto* pixels = new uchar[100 * 100 * 4];
        viewdecode::Decoded d;
        d.image = QImage(
            pixels, 100, 100, QImage::Format_RGB32,
            [](void* info) {
                delete[] static_cast<uchar*>(info);
                ++picturesFreed;
            },
            pixels);
        d.image.fill(Qt::red);
        d.fullSize = d.image.size();
        return d;
    });
    picturesFreed = 0;
    pre.schedule({a, b}, kFit);
    ASSERT_TRUE(testsupport::waitUntil([&] { return started.load() == 2; }));
    EXPECT_EQ(pre.running(), 2);
    pre.clear();
    std::atomic<int> calls{0}, freedAtCall{-1}, runningAtCall{-1};
    pre.whenIdle([&] {
        freedAtCall = picturesFreed.load();
        runningAtCall = pre.running();
        ++calls;
    });
    EXPECT_EQ(calls.load(), 0);
    gate.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return picturesFreed.load() == 1; })); // dropped, nobody wants it
    EXPECT_EQ(calls.load(), 0); // the other still runs
    gate.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.load() == 1; }));
    EXPECT_EQ(freedAtCall.load(), 2);
    EXPECT_EQ(runningAtCall.load(), 0);
    EXPECT_FALSE(pre.take(a).has_value());
    // With nothing running it runs at once, and only the latest one asked for.
    int now = 0;
    pre.whenIdle([&] { ++now; });
    EXPECT_EQ(now, 1);
    QTest::qWait(50);
    EXPECT_EQ(calls.load(), 1);
}
