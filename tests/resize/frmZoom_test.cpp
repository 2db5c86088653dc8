/*
 * Drives the batch resize dialog through the main window with simulated clicks and keys, then
 * checks the written pictures, Config and the message boxes that appeared. Test pictures go to a
 * folder the window is opened on, tiles are selected on the grid, and the tool-bar button opens
 * the dialog. Both the dialog and its boxes are modal, so that click returns only after they have
 * closed; a callback registered beforehand fills in the dialog, and a polling timer answers the
 * boxes. Order matters: picture files first, then showPictures(), then run(), whose results stay
 * in the fixture until the next run.
 */
#include "resize/frmZoom.h"

#include "core/Config.h"
#include "support/MainWindowFixture.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <memory>

using testsupport::writePicture;

namespace {

struct BoxAnswers {
    std::deque<QMessageBox::StandardButton> answers;
    QStringList texts;
    QList<bool> disabledDialog; // whether the resize dialog was disabled when each box showed
};

class ZoomDialog : public MainWindowFixture {
protected:
    void TearDown() override {
        for (QObject* o : answerers)
            delete o;
        MainWindowFixture::TearDown();
    }

    // Shows the pictures folder and selects every tile (Ctrl+A on the grid) unless told not to.
    void showPictures(bool selectAll = true, const QByteArray& ini = {}) {
        presetFolder(pics, ini);
        open();
        // A failed ASSERT here leaves this helper but not the calling test, which then goes on
        // without its selection.
        ASSERT_TRUE(waitForThumbnails());
        QApplication::processEvents();
        if (!selectAll) return;
        QWidget* grid = window->findChild<QWidget*>("scbMain");
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
        for (int i = 0; i < MyList->Count; ++i)
            ASSERT_GT(MyList->ImageList[i]->SelectFlag, 0);
    }

    // Clicks the tool-bar button; fill runs on the dialog (then presses OK unless it returns false). Returns
    // the texts of the message boxes that came up, answered with `answers` (Ok for information boxes).
    QStringList run(std::function<bool(TfrmZoom*)> fill,
                    std::deque<QMessageBox::StandardButton> answers = {}) {
        auto boxes = std::make_shared<BoxAnswers>();
        boxes->answers = std::move(answers);
        // Must be registered before the click below: the click does not return while the dialog is
        // open, so nothing after it could fill the dialog in.
        testsupport::whenModal([this, fill, boxes](QWidget* w) {
            auto* dlg = qobject_cast<TfrmZoom*>(w);
            if (!dlg) {
                w->close();
                return;
            }
            // The timer starts before OK is pressed, since the boxes open inside that click and
            // hold it up until they are answered.
            startBoxes(boxes);
            // An empty fill presses OK at once. A fill that returns false has already done its own
            // clicking.
            if (!fill || fill(dlg)) QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            lastGaugeMax = dlg->findChild<QProgressBar*>("bsSkinGauge1")->maximum();
            lastGauge = dlg->findChild<QProgressBar*>("bsSkinGauge1")->value();
            // A refused run leaves the dialog open, and the tool-bar click would then never
            // return.
            if (dlg->isVisible()) dlg->reject();
        });
        QTest::mouseClick(window->btnImgZoom, Qt::LeftButton);
        stopBoxes();
        disabledDuringBoxes = boxes->disabledDialog;
        return boxes->texts;
    }

    // Polls every 10 ms for a visible message box, records it and clicks an answer. The timer
    // works while a box is open because the box's own event loop delivers its timeouts.
    void startBoxes(std::shared_ptr<BoxAnswers> boxes) {
        auto* timer = new QTimer;
        answerers << timer;
        QObject::connect(timer, &QTimer::timeout, [boxes] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            boxes->texts << box->text();
            QWidget* zoom = QApplication::activeWindow();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<TfrmZoom*>(w) && w->isVisible()) zoom = w;
            boxes->disabledDialog << (zoom && !zoom->isEnabled());
            const auto answer = boxes->answers.empty() ? QMessageBox::Ok : boxes->answers.front();
            // Taken off the queue before the click, because the click can lead straight to the
            // next box, which needs the next answer.
            if (!boxes->answers.empty()) boxes->answers.pop_front();
            // button() gives null when the box lacks that button. A Yes/No box met with an empty
            // queue is asked for Ok, has none, and gets its first button clicked instead.
            QAbstractButton* b = box->button(answer);
            (b ? b : box->buttons().value(0))->click();
        });
        timer->start(10);
    }
    void stopBoxes() {
        for (QObject* o : answerers)
            delete o;
        answerers.clear();
    }

    // type and mode are the numbers at the end of the radio buttons' object names. In these tests
    // type 0 writes .jpg and 3 writes .png; mode 0 keeps the proportions and 2 stretches to
    // exactly w x h.
    static void setDialog(TfrmZoom* dlg, int type, int mode, int w, int h, int quality,
                          const QString& folder) {
        dlg->findChild<QRadioButton*>(QString("rdgFileType_%1").arg(type))->click();
        dlg->findChild<QRadioButton*>(QString("rdgZoomType_%1").arg(mode))->click();
        auto typeIn = [](QSpinBox* spin, int value) {
            spin->selectAll();
            QTest::keyClicks(spin, QString::number(value));
        };
        typeIn(dlg->findChild<QSpinBox*>("bsSkinNumericEdit1"), w);
        typeIn(dlg->findChild<QSpinBox*>("bsSkinNumericEdit2"), h);
        typeIn(dlg->findChild<QSpinBox*>("bsSkinTrackEdit1"), quality);
        auto* dir = dlg->findChild<QLineEdit*>("edtOutDir");
        dir->selectAll();
        QTest::keyClicks(dir, folder);
    }

    QList<QObject*> answerers;
    QList<bool> disabledDuringBoxes;
    int lastGauge = -1, lastGaugeMax = -1;
};

// Asks the reader for the size without loading the picture itself. A missing or unreadable file
// gives an invalid size, which equals none of the expected ones.
QSize sizeOf(const QString& file) {
    return QImageReader(file).size();
}

} // namespace

TEST_F(ZoomDialog, ShowsTheStoredChoicesAndFallsBackFromNonsense) {
    writePicture(pics + "a.png", 50, 40);
    // 9 and -3 lie outside their radio groups and both fall back to entry 0; width 0 is raised to
    // 1, while 640 is kept. Quality and folder are absent, so their defaults show.
    showPictures(false, "[PICZOOM]\nTZ_TP=9\nTZ_TF=-3\nTZ_W=0\nTZ_H=640\n");
    // Proves the callback ran. If the dialog never opened, the expectations inside it would be
    // skipped without a failure.
    bool seen = false;
    run([&](TfrmZoom* dlg) {
        seen = true;
        EXPECT_EQ(dlg->windowTitle(), "批量缩放");
        EXPECT_EQ(dlg->size(), QSize(447, 225));
        EXPECT_EQ(dlg->findChild<QGroupBox*>("rdgFileType")->title(), "目标文件类型");
        EXPECT_EQ(dlg->findChild<QGroupBox*>("rdgZoomType")->title(), "缩放模式");
        EXPECT_TRUE(dlg->findChild<QRadioButton*>("rdgFileType_0")->isChecked()); // 9 means nothing: JPG
        EXPECT_EQ(dlg->findChild<QRadioButton*>("rdgFileType_4")->text(), "GIF");
        EXPECT_TRUE(dlg->findChild<QRadioButton*>("rdgZoomType_0")->isChecked());
        EXPECT_EQ(dlg->findChild<QRadioButton*>("rdgZoomType_2")->text(), "变形填充");
        EXPECT_EQ(dlg->findChild<QSpinBox*>("bsSkinNumericEdit1")->value(), 1); // below 1 is refused
        EXPECT_EQ(dlg->findChild<QSpinBox*>("bsSkinNumericEdit2")->value(), 640);
        EXPECT_EQ(dlg->findChild<QSpinBox*>("bsSkinTrackEdit1")->value(), 100); // the default 255
        EXPECT_EQ(dlg->findChild<QLineEdit*>("edtOutDir")->text(), QDir::tempPath());
        EXPECT_EQ(dlg->findChild<QPushButton*>("btnOK")->text(), "确认");
        EXPECT_EQ(dlg->findChild<QPushButton*>("btnCancel")->text(), "取消");
        EXPECT_NE(dlg->findChild<QPushButton*>("bsSkinColorButton1"), nullptr);
        dlg->findChild<QSpinBox*>("bsSkinNumericEdit1")->setValue(-5);
        EXPECT_EQ(dlg->findChild<QSpinBox*>("bsSkinNumericEdit1")->value(), 1);
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        return false;
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(Config->TZ_TP, 9); // Cancel stores nothing
}

TEST_F(ZoomDialog, NothingSelectedIsToldAndTouchesNoFile) {
    writePicture(pics + "a.png", 50, 40);
    showPictures(false);
    const QString out = data.filePath("out");
    QDir().mkpath(out);
    const QStringList texts = run([&](TfrmZoom* dlg) {
        setDialog(dlg, 3, 0, 20, 20, 90, out);
        return true;
    });
    EXPECT_EQ(texts, QStringList{"请先选择要修改尺寸的图像!"});
    EXPECT_TRUE(QDir(out).isEmpty());
    // Pressing OK stored the choices although no picture was converted, unlike Cancel in the test
    // above.
    EXPECT_EQ(Config->TZ_TP, 3);
}

TEST_F(ZoomDialog, ConvertsTheSelectionAndReportsWhatFailedAtTheEnd) {
    writePicture(pics + "a.jpg", 400, 300);
    writePicture(pics + "b.png", 300, 400);
    // Has a picture's extension but not its content, so it is selected with the others and then
    // reported as failed.
    testsupport::writeBytes(pics + "c.jpg", "damaged");
    writePicture(pics + "d.bmp", 40, 30);
    showPictures();
    // Neither "new" nor "out" exists, so the first box asks about creating the path. The second is
    // the closing report, which finds the answers used up and gets Ok.
    const QString out = data.filePath("new/out");
    const QStringList texts = run(
        [&](TfrmZoom* dlg) {
            setDialog(dlg, 3, 0, 200, 200, 77, out);
            return true;
        },
        {QMessageBox::Yes}); // create the missing folder
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].contains(out)) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].contains("c.jpg")) << texts[1].toStdString();
    EXPECT_FALSE(texts[1].contains("a.jpg"));
    EXPECT_EQ(disabledDuringBoxes.value(1), true);
    // Mode 0 fits the picture into 200 x 200: 400 x 300 is scaled by 0.5 to 200 x 150, 300 x 400
    // by 0.5 to 150 x 200, and 40 x 30 by 5 to 200 x 150.
    EXPECT_EQ(sizeOf(out + "/a.png"), QSize(200, 150));
    EXPECT_EQ(sizeOf(out + "/b.png"), QSize(150, 200));
    EXPECT_EQ(sizeOf(out + "/d.png"), QSize(200, 150)); // enlarged
    EXPECT_FALSE(QFile::exists(out + "/c.png"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 3); // no temporary left over
    // The damaged picture counts as a step too, so three outputs still bring the gauge to 4 of 4.
    EXPECT_EQ(lastGaugeMax, 4);
    EXPECT_EQ(lastGauge, 4);
    EXPECT_EQ(Config->TZ_TP, 3);
    EXPECT_EQ(Config->TZ_TF, 0);
    EXPECT_EQ(Config->TZ_W, 200);
    EXPECT_EQ(Config->TZ_H, 200);
    EXPECT_EQ(Config->TZ_C, 77);
    EXPECT_EQ(Config->TZ_PATH, out);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_GT(MyList->ImageList[i]->SelectFlag, 0); // the selection stays
}

TEST_F(ZoomDialog, ExistingOutputsAreAskedAboutInListOrder) {
    writePicture(pics + "a.jpg", 400, 300);
    writePicture(pics + "a.png", 300, 400); // the same output name as a.jpg
    writePicture(pics + "b.png", 80, 60);
    showPictures();
    const QString out = data.filePath("out");
    QDir().mkpath(out);
    auto fill = [&](TfrmZoom* dlg) {
        setDialog(dlg, 3, 2, 64, 32, 90, out);
        return true;
    };
    // First run: a.png of a.png asks about a.png of a.jpg; No keeps the first.
    QStringList texts = run(fill, {QMessageBox::No});
    ASSERT_EQ(texts.size(), 1) << texts.join("|").toStdString();
    const QString asked = QString("目标文件:%1/a.png 已经存在!\n按下 Yes 将覆盖，按下 No 跳过！").arg(out);
    EXPECT_EQ(texts[0], asked);
    ASSERT_EQ(sizeOf(out + "/a.png"), QSize(64, 32));
    // Stretched to 64 x 32, both sources give the same size, so the bytes are kept to compare with
    // the overwritten file later.
    const QByteArray first = [&] {
        QFile f(out + "/a.png");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // Second run, answering No to all: nothing is written, the gauge still reaches its end.
    const QDateTime before = QFileInfo(out + "/b.png").lastModified();
    texts = run(fill, {QMessageBox::No, QMessageBox::No, QMessageBox::No});
    EXPECT_EQ(texts.size(), 3);
    EXPECT_TRUE(texts.value(2).contains("b.png"));
    EXPECT_EQ(lastGauge, 3);
    EXPECT_EQ(lastGaugeMax, 3);
    EXPECT_EQ(QFileInfo(out + "/b.png").lastModified(), before);

    // Yes overwrites: a.png becomes the picture of a.png (tall source, other pixels).
    texts = run(
        [&](TfrmZoom* dlg) {
            setDialog(dlg, 3, 0, 64, 64, 90, out);
            return true;
        },
        {QMessageBox::No, QMessageBox::Yes, QMessageBox::No});
    EXPECT_EQ(texts.size(), 3);
    // 300 x 400 fitted into 64 x 64 is scaled by 0.16 to 48 x 64. The wide a.jpg would have given
    // 64 x 48, so the size shows that the second answer applied to the second source.
    EXPECT_EQ(sizeOf(out + "/a.png"), QSize(48, 64));
    QFile f(out + "/a.png");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_NE(f.readAll(), first);
}

TEST_F(ZoomDialog, AFileInPlaceOfTheFolderIsRefusedBeforeTheRun) {
    writePicture(pics + "a.png", 50, 40);
    showPictures();
    testsupport::writeBytes(data.filePath("blocker"), "x");
    bool stillOpen = false;
    const QStringList texts = run([&](TfrmZoom* dlg) {
        setDialog(dlg, 0, 0, 20, 20, 90, data.filePath("blocker"));
        // Pressed here rather than by run(), so the dialog can be examined after the refusal and
        // before run() rejects it.
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        stillOpen = dlg->isVisible() && dlg->isEnabled();
        return false;
    });
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains("blocker"));
    EXPECT_TRUE(stillOpen); // the user can pick another folder
    // The refused choices were not stored: the run() above closed the dialog with Cancel.
    EXPECT_NE(Config->TZ_PATH, data.filePath("blocker"));
    EXPECT_NE(Config->TZ_W, 20);
}

TEST_F(ZoomDialog, LinksAtOutputNamesAreAskedAboutAndReplacedNeverFollowed) {
    writePicture(pics + "a.png", 50, 40);
    writePicture(pics + "b.png", 50, 40);
    showPictures();
    const QString out = data.filePath("shared");
    QDir().mkpath(out);
    // Planted by someone else: a link that leads nowhere yet, and one to a file of the user's.
    const QString victim = data.filePath("victim.jpg"), kept = data.filePath("kept.txt");
    testsupport::writeBytes(kept, "keep");
    // victim.jpg is never created, so this link dangles. QFile::exists() follows links and reports
    // false for it, which means a check of the target alone would miss that the name is taken.
    ASSERT_TRUE(QFile::link(victim, out + "/a.jpg"));
    ASSERT_TRUE(QFile::link(kept, out + "/b.jpg"));
    const QStringList texts = run(
        [&](TfrmZoom* dlg) {
            setDialog(dlg, 0, 0, 20, 20, 90, out);
            return true;
        },
        {QMessageBox::Yes, QMessageBox::No});
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].contains(out + "/a.jpg"));
    EXPECT_TRUE(texts[1].contains(out + "/b.jpg"));
    // Yes replaced the link itself; its target was never made.
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_FALSE(QFileInfo(out + "/a.jpg").isSymLink());
    // 50 x 40 fitted into 20 x 20 is scaled by 0.4 to 20 x 16.
    EXPECT_EQ(sizeOf(out + "/a.jpg"), QSize(20, 16));
    // No left the other link and its target alone.
    EXPECT_TRUE(QFileInfo(out + "/b.jpg").isSymLink());
    QFile k(kept);
    ASSERT_TRUE(k.open(QIODevice::ReadOnly));
    EXPECT_EQ(k.readAll(), "keep");
    // QDir::System brings broken links into the listing too, so a leftover link or hidden
    // temporary would raise the count above a.jpg and b.jpg.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2); // nothing left over
}

TEST_F(ZoomDialog, OutputsThatDifferOnlyInLetterCaseAreAskedAbout) {
    // The two sources can exist side by side only in a folder that tells case apart, so the test
    // needs such a temporary folder.
    writePicture(pics + "IMG_1.png", 50, 40);
    writePicture(pics + "img_1.png", 40, 50);
    showPictures();
    const QString out = data.filePath("out");
    QDir().mkpath(out);
    // On a folder that ignores case the second would silently overwrite the first.
    const QStringList texts = run(
        [&](TfrmZoom* dlg) {
            setDialog(dlg, 3, 0, 20, 20, 90, out);
            return true;
        },
        {QMessageBox::No});
    ASSERT_EQ(texts.size(), 1) << texts.join("|").toStdString();
    // The question names both: on this folder, which tells case apart, only the first exists.
    EXPECT_TRUE(texts[0].contains(out + "/IMG_1.png")) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains(out + "/img_1.png")) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains("大小写")) << texts[0].toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 1);
}

TEST_F(ZoomDialog, PartlyTransparentPicturesKeepTheirColourInJpeg) {
    QImage half(40, 40, QImage::Format_ARGB32);
    half.fill(qRgba(255, 255, 255, 128));
    ASSERT_TRUE(half.save(pics + "half.png"));
    showPictures();
    const QString out = data.filePath("out");
    QDir().mkpath(out);
    run([&](TfrmZoom* dlg) {
        setDialog(dlg, 0, 0, 20, 20, 95, out);
        return true;
    });
    const QImage written(out + "/half.jpg");
    ASSERT_EQ(written.size(), QSize(20, 20));
    // The picture is one flat colour, so one pixel stands for it; the limit of 240 leaves room for
    // JPEG's losses.
    const QRgb middle = written.pixel(10, 10);
    // Premultiplied channels written as they are came out mid-grey (128).
    EXPECT_GT(qRed(middle), 240);
    EXPECT_GT(qGreen(middle), 240);
    EXPECT_GT(qBlue(middle), 240);
}

TEST_F(ZoomDialog, TabReachesTheChosenEntryOfAGroupAndArrowsMoveTheChoice) {
    writePicture(pics + "a.png", 50, 40);
    showPictures(false, "[PICZOOM]\nTZ_TP=3\nTZ_TF=2\n");
    bool seen = false;
    run([&](TfrmZoom* dlg) {
        seen = true;
        // Focus is reported only for an active window, and activation arrives through the event
        // loop, hence the wait of up to 5 seconds below.
        dlg->activateWindow();
        const auto focus = [] {
            QWidget* w = QApplication::focusWidget();
            return w ? w->objectName() : QString();
        };
        const auto checked = [dlg](const char* name) {
            return dlg->findChild<QRadioButton*>(name)->isChecked();
        };
        // The dialog opens on the chosen type, not on the first entry of its group.
        EXPECT_TRUE(testsupport::waitUntil([&] { return focus() == "rdgFileType_3"; }, 5000))
            << focus().toStdString();
        // The key goes to the widget that has focus at that moment, so each step depends on the
        // one before it: Up moves from type 3 to 2.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_TRUE(checked("rdgFileType_2"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focus(), "rdgZoomType_2");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_TRUE(checked("rdgZoomType_0"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focus(), "bsSkinNumericEdit1");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(focus(), "rdgZoomType_0"); // back into the group on the new choice
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        return false;
    });
    EXPECT_TRUE(seen);
}

// The session ends the program while the run asks whether to overwrite: the main window shuts down under the
// question (freeing the tiles and the configuration), and the run stops without asking again.
TEST_F(ZoomDialog, TheSessionEndingDuringAQuestionStopsTheRun) {
    writePicture(pics + "a.png", 50, 40);
    writePicture(pics + "b.png", 60, 40);
    showPictures();
    const QString out = data.filePath("out");
    QDir().mkpath(out);
    writePicture(out + "/a.png", 5, 5);
    writePicture(out + "/b.png", 5, 5);
    int questions = 0;
    bool closedDialog = false;
    testsupport::whenModal([&](QWidget* w) {
        auto* dlg = qobject_cast<TfrmZoom*>(w);
        ASSERT_NE(dlg, nullptr);
        setDialog(dlg, 3, 0, 20, 20, 90, out);
        auto* timer = new QTimer;
        answerers << timer;
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            ++questions;
            window->QuietClose = true;
            window->close();
            // Yes is the answer that would overwrite, so a run that ignored the shutdown would
            // show in the file sizes: a.png would become 20 x 16 instead of 5 x 5.
            box->button(QMessageBox::Yes)->click();
            timer->setInterval(10);
        });
        timer->start(10);
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        closedDialog = !dlg->isVisible();
    });
    QTest::mouseClick(window->btnImgZoom, Qt::LeftButton);
    stopBoxes();
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(closedDialog);
    EXPECT_EQ(sizeOf(out + "/a.png"), QSize(5, 5)); // the answer came after the end
    EXPECT_EQ(sizeOf(out + "/b.png"), QSize(5, 5)); // never asked about
}

TEST_F(ZoomDialog, EveryCaptionFitsItsControl) {
    writePicture(pics + "a.png", 50, 40);
    showPictures(false);
    int checked = 0;
    run([&](TfrmZoom* dlg) {
        for (QWidget* w : dlg->findChildren<QWidget*>()) {
            const bool captioned = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                                   qobject_cast<QGroupBox*>(w) || qobject_cast<QAbstractSpinBox*>(w);
            if (!captioned || !w->isVisible()) continue;
            ++checked;
            // Labels must have their full size hint. For the others QSize() is invalid (-1, -1),
            // so expandedTo() leaves the minimum hint unchanged.
            const QSize need =
                w->minimumSizeHint().expandedTo(qobject_cast<QLabel*>(w) ? w->sizeHint() : QSize());
            EXPECT_GE(w->width(), need.width())
                << w->objectName().toStdString() << " " << w->metaObject()->className();
            EXPECT_GE(w->height(), need.height()) << w->objectName().toStdString();
            // Mapped into the dialog's coordinates, because a control inside a group reports its
            // position relative to that group.
            EXPECT_TRUE(dlg->rect().contains(QRect(w->mapTo(dlg, QPoint(0, 0)), w->size())))
                << w->objectName().toStdString();
        }
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        return false;
    });
    // Keeps the test from passing on an empty or mostly hidden dialog, where the loop would check
    // little or nothing.
    EXPECT_GE(checked, 20); // labels, radio buttons, groups, edits and buttons
}
