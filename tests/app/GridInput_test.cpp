// The grid's input through the real main window: wheel, keys on any layout, the selection rules that
// reach beyond the tiles in view, and the folder panel's splitter.

#include "support/ExifFixtures.h"
#include "support/HeifFixtures.h"
#include "support/MainWindowFixture.h"
#include "support/TestSupport.h"

#include "app/ThumbGrid.h"
#include "app/frmMain.h"
#include "app/frmSetup.h"
#include "core/Config.h"
#include "core/Skins.h"
#include "viewer/Form2.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>

using namespace testsupport;

namespace {

class GridInputTest : public MainWindowFixture {
protected:
    // A folder of `pictures` small pictures, shown and with every thumbnail drawn.
    void show(int pictures, const QByteArray& moreIni = {}) {
        for (int i = 0; i < pictures; ++i)
            writePicture(pics + QString("p%1.png").arg(i, 2, 10, QChar('0')), 60, 40);
        presetFolder(pics, moreIni);
        open();
        window->resize(700, 500);
        ASSERT_TRUE(waitForThumbnails());
        QApplication::processEvents();
    }
    QWidget* grid() const { return window->scbMain; }
    QScrollBar* bar() const { return window->sbarMainV; }
    void wheel(QPoint angle) {
        QWheelEvent e(QPointF(50, 50), grid()->mapToGlobal(QPointF(50, 50)), QPoint(), angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid(), &e);
    }
    // Ctrl and the key at X11 keycode 38 (A on a US keyboard) as a Russian layout reports it: the letter Ф.
    void ctrlEf() {
        QKeyEvent e(QEvent::KeyPress, 0x0424, Qt::ControlModifier, 38, 0x6c6, 0x4, QStringLiteral("ф"));
        QApplication::sendEvent(grid(), &e);
    }
    int selected() const {
        int n = 0;
        for (int i = 0; i < window->scan.MaxView; ++i)
            if (MyList->ImageList[i]->SelectFlag > 0) ++n;
        return n;
    }
};

// Drags the splitter's handle so that the folder panel would become `width` wide.
void dragPanelTo(QSplitter* splitter, int width) {
    QSplitterHandle* h = splitter->handle(1);
    const QPoint start(h->width() / 2, h->height() / 2);
    const QPoint end = start + QPoint(width - h->x(), 0);
    auto send = [h](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), QPointF(h->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(h, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
}

} // namespace

TEST_F(GridInputTest, WheelStepsByWholeNotchesAndIgnoresSidewaysSwipes) {
    show(30);
    ASSERT_GT(bar()->maximum(), 400);
    const int step = Config->TI_H / 3;
    const struct {
        QPoint angle;
        int value;
    } events[] = {
        {{0, -120}, step},     // towards the user: down
        {{0, -240}, 3 * step}, // two notches at once
        {{-120, 0}, 3 * step}, // purely sideways: the grid stays
        {{120, 0}, 3 * step},  //
        {{0, 120}, 2 * step},  // away from the user: up
        {{0, -40}, 2 * step},  // a third of a notch from a touchpad
        {{0, -40}, 2 * step},  //
        {{0, -40}, 3 * step},  // a whole notch
        {{0, -60}, 3 * step},  // half a notch, then turned back: the half is dropped
        {{0, 60}, 3 * step},   //
        {{0, 60}, 2 * step},   //
        {{0, 120}, step},      //
        {{0, 120}, 0},         // stops at the top
        {{0, 120}, 0},         //
    };
    for (const auto& e : events) {
        wheel(e.angle);
        EXPECT_EQ(bar()->value(), e.value) << e.angle.x() << "," << e.angle.y();
    }
    // A high-resolution wheel reports eighths of a notch.
    for (int i = 0; i < 8; ++i)
        wheel({0, -15});
    EXPECT_EQ(bar()->value(), step);
}

TEST_F(GridInputTest, TheTilesInSightFollowTheScrollBarAndTheWindowSize) {
    show(40);
    auto* thumbGrid = window->scbMain;
    const auto check = [&](const char* what) {
        QApplication::processEvents();
        const auto [first, last] = thumbGrid->tilesInSight();
        const QRect sight(QPoint(0, bar()->value()), thumbGrid->contentsRect().size());
        ASSERT_LE(first, last) << what;
        for (int i = 0; i < MyList->Count; ++i)
            EXPECT_EQ(MyList->ImageList[i]->BoundsRect().intersects(sight), i >= first && i <= last)
                << what << " tile " << i;
        // The fill is told, so that it makes these first.
        EXPECT_EQ(MyList->viewFirst(), first) << what;
        EXPECT_EQ(MyList->viewLast(), last) << what;
    };
    check("top");
    bar()->setValue(bar()->maximum() / 2);
    check("middle");
    QTest::keyClick(grid(), Qt::Key_End);
    check("end");
    EXPECT_EQ(MyList->viewLast(), MyList->Count - 1);
    window->resize(900, 700); // laid out again from the top
    check("larger window");
    EXPECT_EQ(MyList->viewFirst(), 0);
}

TEST_F(GridInputTest, CtrlAWorksWhateverTheKeyboardLayout) {
    show(5);
    QTest::mouseClick(grid(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20)); // the grid has the keys
    ctrlEf();
    EXPECT_EQ(selected(), 5);
    EXPECT_EQ(MyList->MaxSelect, 5);
    EXPECT_EQ(window->spl3->text(), "p04.png");
    // The letter alone selects nothing.
    QTest::mouseClick(grid(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QKeyEvent plain(QEvent::KeyPress, 0x0424, Qt::NoModifier, 38, 0x6c6, 0, QStringLiteral("ф"));
    QApplication::sendEvent(grid(), &plain);
    EXPECT_EQ(selected(), 1);
}

TEST_F(GridInputTest, CtrlAOnAnEmptyViewSelectsNothingNotEvenTheParkedTiles) {
    show(3);
    const QString empty = data.filePath("empty") + '/';
    QDir().mkpath(empty);
    window->PicPath = empty;
    window->startgetfile();
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == empty && window->GetFileThread->IsParked(); }));
    ASSERT_EQ(MyList->Count, 0);
    ASSERT_EQ(window->scan.MaxView, 3);
    grid()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), grid()); // the keys reach the window's handler
    QTest::keyClick(grid(), Qt::Key_A, Qt::ControlModifier);
    ctrlEf();
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(MyList->MaxSelect, 0);
    EXPECT_EQ(window->spl3->text(), QString());
}

TEST_F(GridInputTest, UnselectingEveryTileReachesTheParkedOnes) {
    show(3);
    // A parked tile (kept for reuse beyond the view) that still carries a selection.
    MyList->ImageList[2]->Select();
    MyList->Count = 2; // tile 2 parked, as a smaller folder would leave it
    MyList->ImageList[2]->SetVisible(false);
    for (const Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton}) {
        MyList->ImageList[2]->Select();
        ASSERT_GT(MyList->ImageList[2]->SelectFlag, 0);
        QTest::mouseClick(grid(), b, Qt::NoModifier, QPoint(20, 20));
        EXPECT_EQ(MyList->ImageList[2]->SelectFlag, 0) << b;
        EXPECT_GT(MyList->ImageList[0]->SelectFlag, 0) << b;
    }
    MyList->Count = 3;
}

TEST_F(GridInputTest, MsgConfirmAnswersYesOnlyForTheYesButton) {
    open();
    const struct {
        const char* how;
        std::function<void(QMessageBox*)> close;
        bool answer;
    } cases[] = {
        {"Yes", [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, true},
        {"No", [](QMessageBox* b) { b->button(QMessageBox::No)->click(); }, false},
        {"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
        {"close button", [](QMessageBox* b) { b->close(); }, false},
    };
    for (const auto& c : cases) {
        QString title;
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            c.close(box);
        });
        EXPECT_EQ(window->msgConfirm(QStringLiteral("覆盖吗?")), c.answer) << c.how;
        EXPECT_EQ(title, "VELDRIN 信息") << c.how;
    }
}

TEST_F(GridInputTest, SettingsCancelStartsNoRescan) {
    show(3);
    MyList->ImageList[1]->Select();
    TMyImage* tile = MyList->ImageList[0];
    const int before = Config->TI_W;
    whenModal([](QWidget* w) {
        auto* setup = qobject_cast<TfrmSetup*>(w);
        ASSERT_NE(setup, nullptr);
        setup->setSizeItem(0); // changed, then thrown away
        setup->reject();
    });
    window->btnConfig->click();
    ASSERT_TRUE(testsupport::drainEvents()); // anything the settings queued has run
    EXPECT_EQ(Config->TI_W, before);
    EXPECT_TRUE(window->GetFileThread->IsParked());
    EXPECT_EQ(MyList->ImageList[0], tile);
    EXPECT_EQ(window->scan.MaxView, 3);
    EXPECT_EQ(MyList->ImageList[1]->SelectFlag, 1);
    EXPECT_EQ(MyList->MaxSelect, 1);
}

TEST_F(GridInputTest, TheFolderPanelIsNeverDraggedBelowSixtyPixels) {
    show(1, "[SYSTEM]\nTSYS_DIRW=30\n");
    QSplitter* s = window->sptLeft;
    EXPECT_EQ(s->sizes().value(0), 30); // a stored narrow width is shown as it is
    dragPanelTo(s, 10);
    EXPECT_EQ(s->sizes().value(0), 60);
    dragPanelTo(s, 250);
    EXPECT_EQ(s->sizes().value(0), 250);
    dragPanelTo(s, 20);
    EXPECT_EQ(s->sizes().value(0), 60);
    window->btnCloseDir->click(); // collapsed to 1
    ASSERT_EQ(s->sizes().value(0), 1);
    dragPanelTo(s, 20);
    EXPECT_EQ(s->sizes().value(0), 60);
    window->btnCloseDir->click(); // restored
    window->btnCloseDir->click(); // collapsed again, then dragged open
    dragPanelTo(s, 150);
    EXPECT_EQ(s->sizes().value(0), 150);
}

TEST_F(GridInputTest, ToolButtonsAreWholeInEverySkin) {
    open();
    auto* tools = window->findChild<QToolBar*>("tbaTools");
    ASSERT_NE(tools, nullptr);
    const QList<QToolButton*> buttons = tools->findChildren<QToolButton*>(QRegularExpression("^btn"));
    ASSERT_EQ(buttons.size(), 12);
    for (int i = 0; i < 4; ++i) {
        window->btnSkin->click();
        QApplication::processEvents();
        for (QToolButton* b : buttons) {
            SCOPED_TRACE(::testing::Message()
                         << "skin " << window->SkinIndex() << " " << b->objectName().toStdString());
            EXPECT_TRUE(b->isVisible());
            EXPECT_EQ(b->size(), QSize(40, 40));
            const QRect inBar(b->mapTo(tools, QPoint(0, 0)), b->size());
            EXPECT_TRUE(tools->rect().contains(inBar))
                << inBar.y() << "+" << inBar.height() << " in " << tools->height();
        }
    }
}

// The photo settings through the main window: OK on the photo page rescans the folder, the phone portrait's
// tile then stands upright and its hint names the camera; the HEIC file joins the grid.
TEST_F(GridInputTest, PhotoSettingsRescanWithTilesUprightHintsAndHeic) {
    exiffix::Fields f;
    f.orientation = 6;
    f.make = "Canon";
    f.model = "Canon EOS 5D";
    writeBytes(pics + "phone.jpg",
               exiffix::jpegWithExif(fixtures::encoded(exiffix::cornerPicture(400, 300), "jpeg"),
                                     exiffix::tiffBlock(f)));
    writeBytes(pics + "phone.heic", heiffix::encode(exiffix::cornerPicture(320, 240)));
    presetFolder(pics);
    open();
    window->resize(700, 500);
    ASSERT_TRUE(waitForThumbnails());
    ASSERT_EQ(MyList->Count, 1);
    EXPECT_EQ(QSize(MyList->ImageList[0]->PicWidth, MyList->ImageList[0]->PicHeight), QSize(400, 300));

    whenModal([](QWidget* w) {
        auto* setup = qobject_cast<TfrmSetup*>(w);
        ASSERT_NE(setup, nullptr);
        setup->pgcSetup->setCurrentWidget(setup->tbsPhoto);
        setup->chkExif->setChecked(true);
        setup->chkMoreFormats->setChecked(true);
        setup->btnOK->click();
    });
    window->btnConfig->click();
    ASSERT_TRUE(waitUntil([] { return MyList->Count == 2; }));
    ASSERT_TRUE(waitForThumbnails());
    const TMyImage* phone =
        MyList->ImageList[0]->ShortName == "phone.jpg" ? MyList->ImageList[0] : MyList->ImageList[1];
    EXPECT_EQ(QSize(phone->PicWidth, phone->PicHeight), QSize(300, 400));
    const TMyImage* heic = phone == MyList->ImageList[0] ? MyList->ImageList[1] : MyList->ImageList[0];
    EXPECT_EQ(QSize(heic->PicWidth, heic->PicHeight), QSize(320, 240));

    // The hint over the tile.
    const QPoint at = window->scbMain->toWidget(phone->BoundsRect().center());
    QHelpEvent help(QEvent::ToolTip, at, grid()->mapToGlobal(at));
    QApplication::sendEvent(grid(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("phone.jpg\nCanon EOS 5D"));
    QToolTip::hideText();
    Config->TSYS_EXIF = false;
    Config->TSYS_HEICWEBP = false;
    TfrmSetup::applyReading();
}
