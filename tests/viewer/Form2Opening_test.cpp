// Opening the viewer from the real main window: a double-click on a tile, the view and play buttons, and
// the main window going on (and going down) while the viewer is open.

#include "support/MainWindowFixture.h"
#include "support/TestSupport.h"

#include "core/Config.h"
#include "app/FolderTree.h"
#include "app/ThumbGrid.h"
#include "app/Workers.h"
#include "app/frmMain.h"
#include "imaging/ImageServices.h"
#include "viewer/Form2.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class ViewerOpeningTest : public MainWindowFixture {
protected:
    void open(int pictures, QSize size = {120, 90}) {
        for (int i = 0; i < pictures; ++i)
            writePicture(pics + QString("p%1.png").arg(i, 2, 10, QChar('0')), size.width(), size.height());
        presetFolder(pics, "[PICSHOW]\nTS_FULLSCREEN=0\n");
        MainWindowFixture::open();
        window->resize(800, 600);
        ASSERT_TRUE(waitUntil([=] { return MyList->Count == pictures; }));
    }
    // Where tile i is on the grid.
    QPoint tileAt(int i) const {
        return window->scbMain->toWidget(MyList->ImageList[i]->BoundsRect().center());
    }
    QWidget* grid() const { return window->scbMain; }

    // Runs `body` once the viewer is up, then closes it; `opened` tells whether it came up.
    static QPointer<QTimer> whenViewerOpen(bool* opened, std::function<void()> body, int timeoutMs = 5000) {
        return whenModal(
            [opened, body](QWidget* w) {
                *opened = w == Form2;
                EXPECT_TRUE(waitUntil([] { return !Form2->pictureLoading(); }));
                body();
                if (Form2 && Form2->isVisible()) Form2->close();
            },
            timeoutMs);
    }
};

} // namespace

TEST_F(ViewerOpeningTest, DoubleClickOpensTheTileAndWorkIsClearedOnClose) {
    open(6);
    ASSERT_TRUE(waitForThumbnails());
    bool opened = false;
    whenViewerOpen(&opened, [] {
        EXPECT_TRUE(Form2->Work);
        EXPECT_EQ(Form2->PicIndex, 1);
        EXPECT_FALSE(Form2->Timer1->isActive());
        EXPECT_EQ(Form2->windowTitle(), MyList->ImageList[1]->FileName);
        EXPECT_FALSE(Form2->Image.isNull());
        QTest::keyClick(Form2, Qt::Key_Escape);
    });
    QTest::mouseDClick(grid(), Qt::LeftButton, Qt::NoModifier, tileAt(1));
    EXPECT_TRUE(opened);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_FALSE(Form2->Work);
    // The viewer opens again after it was closed.
    opened = false;
    whenViewerOpen(&opened, [] { EXPECT_EQ(Form2->PicIndex, 0); });
    QTest::mouseDClick(grid(), Qt::LeftButton, Qt::NoModifier, tileAt(0));
    EXPECT_TRUE(opened);
}

TEST_F(ViewerOpeningTest, ViewButtonOpensTheFirstSelectedTileAndPlayStartsAtTheFirst) {
    open(6);
    ASSERT_TRUE(waitForThumbnails());
    bool opened = false;
    // Nothing selected: the view button does nothing.
    QPointer<QTimer> watch = whenViewerOpen(&opened, [] {});
    window->btnView->click();
    ASSERT_TRUE(drainEvents()); // an opening it queued would have come
    EXPECT_FALSE(opened);
    delete watch.data();

    QTest::mouseClick(grid(), Qt::LeftButton, Qt::NoModifier, tileAt(3));
    QTest::mouseClick(grid(), Qt::LeftButton, Qt::ControlModifier, tileAt(1));
    ASSERT_GT(MyList->ImageList[3]->SelectFlag, 0);
    ASSERT_GT(MyList->ImageList[1]->SelectFlag, MyList->ImageList[3]->SelectFlag);
    whenViewerOpen(&opened, [] {
        EXPECT_EQ(Form2->PicIndex, 1); // lowest list position, not first selected
        EXPECT_FALSE(Form2->Timer1->isActive());
    });
    window->btnView->click();
    EXPECT_TRUE(opened);

    opened = false;
    whenViewerOpen(&opened, [] {
        EXPECT_EQ(Form2->PicIndex, 0);
        EXPECT_TRUE(Form2->Timer1->isActive());
        Form2->Timer1Timer();
        EXPECT_EQ(Form2->PicIndex, 1);
    });
    window->btnMove->click();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(Form2->Timer1->isActive());
}

TEST_F(ViewerOpeningTest, ThumbnailsGoOnWhileTheViewerIsOpen) {
    open(40, {900, 700});
    ASSERT_FALSE(thumbnailsDone());
    bool opened = false, doneMeanwhile = false;
    // Watch from a timer rather than waiting inside one: a thumbnail job may be what lets the timer fire.
    QTimer watch;
    QDeadlineTimer deadline(30000);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!Form2->isVisible()) return;
        if (thumbnailsDone() || deadline.hasExpired()) {
            doneMeanwhile = thumbnailsDone();
            opened = true;
            QTest::keyClick(Form2, Qt::Key_Space);
            EXPECT_EQ(Form2->PicIndex, 1);
            Form2->close();
        }
    });
    watch.start(50);
    window->btnView->click(); // nothing selected yet: no viewer
    EXPECT_FALSE(Form2->isVisible());
    MyList->ImageList[0]->Select();
    window->btnView->click();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(doneMeanwhile);
}

TEST_F(ViewerOpeningTest, ClosingTheMainWindowWhileTheViewerIsOpenShutsDownCleanly) {
    open(4);
    // Not from inside a thumbnail job, which would be waited for by the shutdown below it.
    ASSERT_TRUE(waitForThumbnails());
    bool opened = false;
    whenViewerOpen(&opened, [&] {
        Form2->Timer1->setInterval(1); // a slideshow that would tick during shutdown
        window->close();               // as SIGTERM does
    });
    window->btnMove->click();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_FALSE(Form2->Timer1->isActive());
    EXPECT_EQ(Config, nullptr);
    EXPECT_EQ(MyList, nullptr);
    QFile ini(dataFolder() + "Veldrin.INI");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("TS_FULLSCREEN=0"));
}

TEST_F(ViewerOpeningTest, OpeningFromInsideAThumbnailJobWaitsForTheJobAndFillingGoesOn) {
    open(30, {900, 700});
    MyList->ImageList[0]->Select();
    bool requested = false, visibleAtRequest = true, opened = false;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (!requested && window->InJob()) {
            requested = true;
            window->btnView->click(); // delivered while a fill step lets messages run
            visibleAtRequest = Form2->isVisible();
        } else if (requested && Form2->isVisible()) {
            opened = true;
        }
        // Were the viewer's loop nested in the fill step, filling would stop here and never finish.
        if (opened && thumbnailsDone()) Form2->close();
    });
    poke.start(0);
    ASSERT_TRUE(waitUntil([&] { return opened && !Form2->isVisible() && thumbnailsDone(); }, 60000));
    EXPECT_FALSE(visibleAtRequest);
}

TEST_F(ViewerOpeningTest, ADoubleClickWhileTheViewerClosesOpensNothingAndLeavesWorkClear) {
    open(4);
    ASSERT_TRUE(waitForThumbnails());
    bool opened = false;
    whenViewerOpen(&opened, [&] {
        Form2->close();
        // Hidden, but its loop is still on the stack below: a double-click now must not open a second one
        // and must not leave the opening state set.
        QTest::mouseDClick(grid(), Qt::LeftButton, Qt::NoModifier, tileAt(2));
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_FALSE(Form2->Work);
    });
    QTest::mouseDClick(grid(), Qt::LeftButton, Qt::NoModifier, tileAt(1));
    ASSERT_TRUE(opened);
    EXPECT_FALSE(Form2->Work);
    // And a later double-click opens the viewer again.
    opened = false;
    whenViewerOpen(&opened, [] { EXPECT_EQ(Form2->PicIndex, 3); });
    QTest::mouseDClick(grid(), Qt::LeftButton, Qt::NoModifier, tileAt(3));
    EXPECT_TRUE(opened);
    EXPECT_FALSE(Form2->Work);
}

TEST_F(ViewerOpeningTest, ADoubleClickWhileWorkIsSetIsIgnored) {
    open(3);
    ASSERT_TRUE(waitForThumbnails());
    bool opened = false;
    QPointer<QTimer> watch = whenViewerOpen(&opened, [] {});
    Form2->Work = true; // an opening already under way
    QTest::mouseDClick(grid(), Qt::LeftButton, Qt::NoModifier, tileAt(1));
    ASSERT_TRUE(drainEvents()); // an opening it queued would have come
    EXPECT_FALSE(opened);
    delete watch.data();
    EXPECT_TRUE(Form2->Work);
    Form2->Work = false;
}

TEST_F(ViewerOpeningTest, ADoubleClickDuringAScanOpensTheTileWhereTheScanPutIt) {
    // A double-click while the scan lets the window paint waits for the scan and must open the picture the
    // user clicked, wherever the scan's end puts its tile.
    open(8);
    ASSERT_TRUE(waitForThumbnails());
    const QString second = data.filePath("second") + '/';
    QDir().mkpath(second);
    const char* names[] = {"k.png", "c.png", "h.png", "a.png", "f.png", "d.png", "b.png", "g.png"};
    for (const char* n : names)
        writePicture(second + n, 120, 90);
    int clicked = -1;
    QString clickedFile;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (clicked >= 0 || !window->InJob() || MyList->Path != second) return;
        for (int i = 0; i < MyList->Count; ++i) {
            TMyImage* t = MyList->ImageList[i];
            if (t->Visible() && t->FilePath == second) {
                clicked = i;
                clickedFile = t->FileName;
                QTest::mouseDClick(grid(), Qt::LeftButton, Qt::NoModifier, tileAt(i));
                return;
            }
        }
    });
    bool opened = false;
    int shownIndex = -1;
    QString shownFile;
    whenViewerOpen(
        &opened,
        [&] {
            shownIndex = Form2->PicIndex;
            shownFile = Form2->windowTitle();
        },
        60000);
    poke.start(0);
    window->tvDriTree->selectPath(second);
    ASSERT_TRUE(waitUntil([&] { return opened && !Form2->isVisible(); }, 60000));
    poke.stop();
    ASSERT_GE(clicked, 0) << "the scan never let the window see its tiles";
    EXPECT_EQ(shownIndex, clicked);
    EXPECT_EQ(shownFile, clickedFile);
    EXPECT_EQ(MyList->ImageList[clicked]->FileName, clickedFile);
    EXPECT_FALSE(Form2->Work);
}
