// The viewer's picture operations driven through its keys and menus, offscreen: adjustments, rotation and
// mirroring, save as, the clipboard, the wallpaper and the photo frames.

#include "support/CatalogFixture.h"
#include "support/ExifFixtures.h"
#include "support/TestSupport.h"
#include "support/ViewerFixture.h"

#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "viewer/Adjustments.h"
#include "viewer/BoxMenu.h"
#include "viewer/Form2.h"
#include "viewer/MyView.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// These carry full alpha (0xff......), so pixels read from other formats are OR-ed with 0xff000000
// before they are compared with them.
const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255),
           kYellow = qRgb(255, 255, 0);

// 200 x 100: red, green on top; blue, yellow below.
QImage quadrants() {
    // A new QImage holds undefined pixels; the four rectangles below cover its whole area, so
    // nothing is left to chance. Four different colours let a test tell each turn and mirror from
    // the others by a single corner.
    QImage img(200, 100, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 100, 50, QColor(kRed));
    p.fillRect(100, 0, 100, 50, QColor(kGreen));
    p.fillRect(0, 50, 100, 50, QColor(kBlue));
    p.fillRect(100, 50, 100, 50, QColor(kYellow));
    return img;
}

// Encodes in memory, not to a file, so that a test can pad the bytes before it writes them out.
QByteArray fixtureJpeg(const QImage& img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buf, "jpeg", 90));
    return bytes;
}

// Samples one pixel in from the edges. The low bit of which picks the column and the high bit the
// row: 3 on a 200 x 100 picture gives x = 198, y = 98. Alpha is forced to full so that the result
// compares with the colour constants.
QRgb corner(const QImage& img, int which) { // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
    const int x = which % 2 ? img.width() - 2 : 1, y = which / 2 ? img.height() - 2 : 1;
    return img.pixel(x, y) | 0xff000000u;
}

// Finds an item by its object name among the viewer's children. An unknown name gives null, and
// the callers use the result without a test, so a renamed item crashes the test.
QAction* action(const char* name) {
    return Form2->findChild<QAction*>(QLatin1String(name));
}

// A key, and whatever decode it started (the whole picture for an operation) until it has come.
void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The click is delivered before keyClick returns, so a dialog opened by the key runs its own
    // event loop inside this call. Whatever is to answer that dialog has to be set up beforehand.
    QTest::keyClick(Form2, k, modifiers);
    EXPECT_TRUE(testsupport::waitUntil([] { return !Form2->pictureLoading(); }));
}

// Answers the next dialog of type T that opens over the viewer (the viewer itself is modal too). The
// returned watcher is deleted by the caller once the dialog can no longer come.
template <typename T> QPointer<QTimer> whenDialog(std::function<void(T*)> answer, int timeoutMs = 10000) {
    // Polls every 20 ms. The timer keeps firing inside the event loop of a modal dialog, which is
    // what lets a test answer a dialog while the call that opened it is still blocked. A modal
    // widget of another type fails the cast and is left alone, so watchers for different types can
    // run side by side.
    auto* timer = new QTimer;
    // The slot runs after this function has returned, so the clock is shared with the lambda and
    // lives as long as the connection does.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, answer, started, timeoutMs] {
        if (T* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before the answer runs: answering may spin another event loop, and a further
            // tick there would answer the same dialog twice.
            timer->stop();
            timer->deleteLater();
            answer(d);
        } else if (started->hasExpired(timeoutMs)) {
            // Giving up is silent. The caller notices through what its answer did not record, such
            // as an empty message text.
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    // The timer deletes itself once it has answered or expired, and the QPointer then turns null.
    // Callers can therefore delete watch.data() in either case: it removes a timer still waiting
    // or does nothing.
    return timer;
}

// Answers a file dialog as a user does: the folder, then the name typed into its name field, then Save. The
// dialog fills its folder view on another thread, so selectFile() can be undone by that; typing cannot. A
// dialog still open after Save (its own check refused the name) is cancelled, so no test waits for ever.
void typeFileName(QFileDialog* d, const QString& path) {
    const QFileInfo target(path);
    // The folder comes first, because the bare name typed afterwards is resolved against the
    // dialog's current folder.
    d->setDirectory(target.absolutePath());
    // This is the object name of the name field in Qt's own file dialog. A native platform dialog
    // has no such child, so the tests depend on the Qt one being shown.
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(target.fileName());
    // The dialog adds its default extension to a bare name.
    EXPECT_TRUE(d->selectedFiles().value(0).startsWith(target.absoluteFilePath()))
        << d->selectedFiles().value(0).toStdString();
    // QFileDialog declares accept() protected while QDialog has it public. The cast gets past the
    // access check, and the virtual call still lands in the file dialog's version.
    static_cast<QDialog*>(d)->accept(); // the file dialog's own accept checks the name
    if (d->isVisible()) {
        ADD_FAILURE() << "the file dialog stayed open for " << path.toStdString();
        d->reject();
    }
}

// Runs `trigger`, which opens a message box; returns the box's text (empty when none came).
QString messageOf(const std::function<void()>& trigger) {
    // The watcher writes to this local by reference, so it must be gone before the function
    // returns. Left running, it could answer a later box and write into a dead variable.
    QString text;
    QPointer<QTimer> watch = whenDialog<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        box->accept();
    });
    trigger(); // the box, if any, is shown and answered inside
    delete watch.data();
    return text;
}

// Gives each test a fresh viewer in the global Form2, and catalogues to show in it. A test
// normally writes pictures, scans them with scanWith() and then does its work in the body it hands
// to whileOpen().
class OperationsTest : public ViewerFixture {
protected:
    void SetUp() override {
        ViewerFixture::SetUp();
        Form2 = new TForm2;
        // A fixed size, since the scale of a fitted picture, and whether it is decoded reduced,
        // depends on the room in the window.
        Form2->resize(800, 600);
    }
    void TearDown() override {
        // The viewer goes before the base fixture is torn down, the reverse of the order in SetUp,
        // and the global is cleared so that nothing finds a dangling pointer.
        delete Form2;
        Form2 = nullptr;
        ViewerFixture::TearDown();
    }
    // The extension of each name picks the file format. A failed save leaves this helper before
    // the scan, but the calling test goes on.
    void scanWith(const std::vector<std::pair<QString, QImage>>& files) {
        for (const auto& [name, img] : files)
            ASSERT_TRUE(img.save(pics + name)) << name.toStdString();
        scanFolder(pics);
    }
    // ShowPic blocks until the viewer closes, so the body is queued first and runs inside that
    // call, once the window is exposed and the picture has been decoded. The result is false when
    // the viewer never opened; without checking it, a test whose body was skipped would pass.
    bool whileOpen(int sMove, int index, const std::function<void()>& body) {
        bool ran = false;
        testsupport::whenModal([&](QWidget*) {
            ran = true;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Form2));
            EXPECT_TRUE(testsupport::waitUntil([] { return !Form2->pictureLoading(); }));
            body();
            // Closing is what lets ShowPic return. A failed ASSERT in the body leaves just the
            // body's lambda, so this line is still reached and the test does not hang.
            if (Form2->isVisible()) Form2->close();
        });
        Form2->ShowPic(sMove, index);
        return ran;
    }
    // The backing bitmap at a fraction of its width and height.
    QRgb shownAt(double fx, double fy) const {
        // Fractions have to stay below 1: at 1 the coordinate equals the width or height and lies
        // outside the bitmap.
        const QImage& b = Form2->Image1->bitmap();
        return b.pixel(int(b.width() * fx), int(b.height() * fy));
    }
};

} // namespace

TEST_F(OperationsTest, KeysTurnMirrorAndAdjustChainedUntilAnotherPictureLoads) {
    const QImage original = quadrants();
    // The second picture is there so that stepping away and back has somewhere to go and makes the
    // first one load again.
    scanWith({{"a.png", original}, {"b.png", original}});
    EXPECT_TRUE(whileOpen(1, 0, [&] {
        ASSERT_EQ(Form2->Image.size(), QSize(200, 100));
        // Every key stops the slideshow first.
        ASSERT_TRUE(Form2->Timer1->isActive());
        key(Qt::Key_R); // a quarter turn clockwise: the bottom-left comes to the top-left
        EXPECT_FALSE(Form2->Timer1->isActive());
        EXPECT_EQ(Form2->Image.size(), QSize(100, 200));
        EXPECT_EQ(corner(Form2->Image, 0), kBlue);
        EXPECT_EQ(corner(Form2->Image, 1), kRed);
        key(Qt::Key_L);
        EXPECT_EQ(Form2->Image.size(), QSize(200, 100));
        EXPECT_EQ(corner(Form2->Image, 0), kRed);
        key(Qt::Key_L); // anticlockwise: the top-right comes to the top-left
        EXPECT_EQ(corner(Form2->Image, 0), kGreen);
        for (int i = 0; i < 3; ++i)
            key(Qt::Key_L);
        // One right turn and five left turns so far make four net left turns. The format is
        // converted first because QImage treats images of different formats as unequal even when
        // their pixels agree.
        EXPECT_EQ(Form2->Image.convertToFormat(QImage::Format_RGB32), original) << "four left turns";

        key(Qt::Key_Y); // mirror left to right
        // Mirroring swaps the columns: green, from the top-right, arrives at the top-left, and
        // blue, from the bottom-left, at the bottom-right.
        EXPECT_EQ(corner(Form2->Image, 0), kGreen);
        EXPECT_EQ(corner(Form2->Image, 3), kBlue);
        key(Qt::Key_Y);
        key(Qt::Key_X); // mirror top to bottom
        EXPECT_EQ(corner(Form2->Image, 0), kBlue);
        key(Qt::Key_X);
        EXPECT_EQ(Form2->Image.convertToFormat(QImage::Format_RGB32), original);

        key(Qt::Key_M); // negative, shown at once
        EXPECT_EQ(corner(Form2->Image, 0), qRgb(0, 255, 255));
        // Reads the bitmap on the screen, not Image, so it fails if the operation changed the
        // picture without redrawing it. Yellow ffff00 must show as 0000ff.
        EXPECT_EQ(shownAt(0.75, 0.66) & 0xffffffu, 0xffffffu - (kYellow & 0xffffffu)); // the yellow quarter
        key(Qt::Key_B); // desaturate the negative: 0.333 * 510 = 169.83 -> 170
        EXPECT_EQ(corner(Form2->Image, 0), qRgb(170, 170, 170));
        // The bottom-right was yellow and its negative is pure blue, so the grey is 0.333 * 255 =
        // 84.9, rounded to 85.
        EXPECT_EQ(corner(Form2->Image, 3), qRgb(85, 85, 85));
        // The expected result is computed from the picture as it stood just before the key, which
        // shows that each adjustment builds on the last and not on the file.
        const QImage beforeLevels = Form2->Image;
        key(Qt::Key_V);
        EXPECT_EQ(Form2->Image, adjust::autoLevel(beforeLevels));
        const QImage beforeSoft = Form2->Image;
        key(Qt::Key_G);
        EXPECT_EQ(Form2->Image.size(), QSize(200, 100));
        EXPECT_EQ(Form2->Image, adjust::softLight(beforeSoft));
        EXPECT_TRUE(Form2->isEnabled()); // the window takes input again afterwards
        // A null override cursor means that each busy cursor set during the work was taken back;
        // one left over would stay on the whole application.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        // Stepping away and back loads the file again: the adjustments are gone.
        key(Qt::Key_PageDown);
        key(Qt::Key_PageUp);
        EXPECT_EQ(Form2->Image.convertToFormat(QImage::Format_RGB32), original);
        EXPECT_EQ(corner(Form2->Image, 0), kRed);
    }));
    EXPECT_TRUE(QFile(pics + "a.png").exists());
    // Read again from disk after the viewer has closed, so that this compares the file and not a
    // picture held in memory.
    EXPECT_EQ(imgsvc::openPicture(pics + "a.png").image.convertToFormat(QImage::Format_RGB32), original)
        << "the file is never touched";
}

TEST_F(OperationsTest, MenuItemsRunTheSameOperations) {
    scanWith({{"a.png", quadrants()}});
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        // Brings the enabled state of the items up to date for the picture now shown; the checks
        // below read that state.
        Form2->menuPicShowPopup();
        for (const char* name : {"N26", "N27", "N30", "N32", "N14", "Y1", "N16", "N17", "M1", "G1", "N9"})
            EXPECT_TRUE(action(name)->isEnabled()) << name;
        action("N27")->trigger();
        EXPECT_EQ(corner(Form2->Image, 0), kBlue);
        // Takes back the clockwise turn of N27. The mirrors below are likewise run twice, so that
        // M1 starts from the original with red at the top-left and gives (0, 255, 255).
        action("N26")->trigger();
        action("Y1")->trigger();
        EXPECT_EQ(corner(Form2->Image, 0), kGreen);
        action("Y1")->trigger();
        action("N14")->trigger();
        EXPECT_EQ(corner(Form2->Image, 0), kBlue);
        action("N14")->trigger();
        action("M1")->trigger();
        EXPECT_EQ(corner(Form2->Image, 0), qRgb(0, 255, 255));
        action("N17")->trigger();
        EXPECT_EQ(corner(Form2->Image, 0), qRgb(170, 170, 170));
        const QImage before = Form2->Image;
        action("N16")->trigger();
        EXPECT_EQ(Form2->Image, adjust::autoLevel(before));
        action("G1")->trigger();
        // The expected picture is built by applying both functions to the earlier copy, so soft
        // light must have worked on the levelled picture.
        EXPECT_EQ(Form2->Image, adjust::softLight(adjust::autoLevel(before)));
    }));
}

TEST_F(OperationsTest, APictureThatDidNotLoadIsLeftAloneByEveryOperation) {
    // The name says JPEG but the bytes hold no image, so the file is listed in the catalogue and
    // its decode fails.
    testsupport::writeBytes(pics + "broken.jpg", QByteArray(30000, 'x'));
    scanFolder(pics);
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        ASSERT_TRUE(Form2->Image.isNull());
        Form2->menuPicShowPopup();
        for (const char* name : {"N26", "N27", "N14", "Y1", "N16", "N17", "M1", "G1", "N9"})
            EXPECT_FALSE(action(name)->isEnabled()) << name;
        // Keys are tried besides the menu, because a greyed item says nothing about what the key
        // does when there is no picture.
        for (const Qt::Key k :
             {Qt::Key_V, Qt::Key_B, Qt::Key_M, Qt::Key_G, Qt::Key_L, Qt::Key_R, Qt::Key_X, Qt::Key_Y})
            key(k);
        EXPECT_TRUE(Form2->Image.isNull());
        EXPECT_TRUE(Form2->isEnabled());
        // No watcher for a file dialog is set here. The refusal has to come before such a dialog
        // opens, or the test would block on it.
        EXPECT_EQ(messageOf([] { key(Qt::Key_S); }), QStringLiteral("保存失败, 错误代码:InvalidParameter"));
        EXPECT_TRUE(Form2->isVisible());
    }));
}

// At 19 pixels wide, soft light has to return with the size and the colour unchanged, both in
// Image and on the screen, and still leave the window enabled.
TEST_F(OperationsTest, SoftLightOnATinyPictureKeepsIt) {
    QImage tiny(19, 40, QImage::Format_RGB32);
    tiny.fill(kRed);
    scanWith({{"tiny.png", tiny}});
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        key(Qt::Key_G);
        EXPECT_EQ(Form2->Image.size(), QSize(19, 40));
        EXPECT_EQ(corner(Form2->Image, 0), kRed);
        EXPECT_EQ(shownAt(0.5, 0.5) | 0xff000000u, kRed);
        EXPECT_TRUE(Form2->isEnabled());
    }));
}

TEST_F(OperationsTest, SaveAsWritesTheAdjustedPictureInTheFormatOfItsName) {
    scanWith({{"a.png", quadrants()}});
    Config->TSYS_JPGLEVEL = 75;
    const QString out = tmp.filePath("out") + '/';
    QDir().mkpath(out);
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        // Saving the negative and not the original shows that the picture in memory is written:
        // its top-left is (0, 255, 255), while the file on disk has red there.
        key(Qt::Key_M);
        const QImage adjusted = Form2->Image;
        // Runs one whole save and returns the final message. Two watchers wait at the same time,
        // this one for the file dialog and the one in messageOf for the message box that follows
        // it; each ignores the other's dialog.
        const auto saveAs = [&](const QString& name, Qt::Key k = Qt::Key_S) {
            QString seenFilter, seenSuffix;
            QPointer<QTimer> watch = whenDialog<QFileDialog>([&](QFileDialog* d) {
                seenFilter = d->nameFilters().join(";;");
                seenSuffix = d->defaultSuffix();
                EXPECT_EQ(d->selectedNameFilter(), d->nameFilters().value(0));
                // With the dialog's own overwrite question switched on, an existing name would
                // bring up an extra message box, and messageOf would take its text for the result
                // of the save.
                EXPECT_TRUE(d->testOption(QFileDialog::DontConfirmOverwrite));
                typeFileName(d, out + name);
            });
            const QString text = messageOf([k] { key(k, Qt::ShiftModifier); });
            delete watch.data();
            EXPECT_TRUE(seenFilter.startsWith(QStringLiteral("BMP 文件"))) << seenFilter.toStdString();
            EXPECT_EQ(seenSuffix, "JPG");
            return text;
        };
        EXPECT_EQ(saveAs("neg.png"), out + QStringLiteral("neg.png成功保存!"));
        // PNG loses nothing, so the pixels must match exactly. The formats in the loop below get a
        // tolerance instead, since JPEG is lossy and GIF is limited to a palette.
        EXPECT_EQ(imgsvc::openPicture(out + "neg.png").image.convertToFormat(QImage::Format_RGB32),
                  adjusted.convertToFormat(QImage::Format_RGB32));
        // The .txt name has an extension that stands for no picture format. It is kept as typed,
        // and the file must still open as a picture.
        for (const char* name : {"neg.bmp", "neg.tif", "neg.gif", "neg.jpg", "neg.txt"}) {
            EXPECT_EQ(saveAs(name), out + name + QStringLiteral("成功保存!"));
            const imgsvc::Picture back = imgsvc::openPicture(out + name);
            ASSERT_EQ(back.status, imgsvc::Ok) << name;
            EXPECT_EQ(back.image.size(), QSize(200, 100)) << name;
            // Well inside the top-left quadrant, away from the colour borders where JPEG blurs.
            // The negative of red is expected there: hardly any red, nearly full green.
            const QRgb tl = back.image.pixel(20, 20);
            EXPECT_LT(qRed(tl), 40) << name;
            EXPECT_GT(qGreen(tl), 215) << name;
        }
        // A bare name gets the dialog's default extension, and so the configured JPEG quality.
        EXPECT_EQ(saveAs("bare"), out + QStringLiteral("bare.JPG成功保存!"));
        QFile bare(out + "bare.JPG");
        ASSERT_TRUE(bare.open(QIODevice::ReadOnly));
        // Judged by the first bytes of the content, so a file that is JPEG in name alone would
        // fail.
        EXPECT_EQ(imgsvc::sniffFormat(bare.read(16)), "jpeg");

        // Cancelled: nothing written, no message.
        const int files = QDir(out).entryList(QDir::Files).size();
        QPointer<QTimer> cancel = whenDialog<QFileDialog>([](QFileDialog* d) { d->reject(); });
        // An empty text means that no message box came. The file count and the unchanged picture
        // show the rest of a cancelled save.
        EXPECT_EQ(messageOf([] { key(Qt::Key_S); }), QString());
        delete cancel.data();
        EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), files);
        EXPECT_EQ(Form2->Image, adjusted); // saving changes nothing in the viewer
    }));
}

TEST_F(OperationsTest, NoOperationWorksOnTheScreenCopyWhenTheWholePictureIsGone) {
    testsupport::writeBigJpeg(pics + "big.jpg", 4000, 3000);
    scanFolder(pics);
    const QString out = tmp.filePath("out") + '/';
    QDir().mkpath(out);
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        // Fit mode: the screen holds a reduced decode.
        ASSERT_EQ(Form2->pictureSize(), QSize(4000, 3000));
        ASSERT_LT(Form2->Image.width(), 4000);
        // Keeps a reference to the picture for comparing cache keys. A QImage gets a new key when
        // its pixels are changed or it is replaced, so an equal key proves more than equal pixels
        // would.
        const QImage shown = Form2->Image;

        // Replaced by a smaller picture: a turn is refused and nothing changes.
        testsupport::writePicture(pics + "big.jpg", 800, 600);
        // The screen holds a reduced copy, so the turn needs the whole picture from the file. The
        // file now has 800 x 600 pixels where 4000 x 3000 were shown, and the turn is refused.
        EXPECT_TRUE(messageOf([] { key(Qt::Key_R); }).contains(QStringLiteral("已被改变")));
        EXPECT_EQ(Form2->Image.cacheKey(), shown.cacheKey());
        EXPECT_EQ(Form2->pictureSize(), QSize(4000, 3000));

        // Gone: an adjustment and save as are refused, and nothing is written.
        QFile::remove(pics + "big.jpg");
        EXPECT_TRUE(messageOf([] { key(Qt::Key_M); }).contains(QStringLiteral("已不存在")));
        // The file dialog still opens and takes a name. The refusal comes after that, so the check
        // for x.png matters.
        QPointer<QTimer> watch =
            whenDialog<QFileDialog>([&](QFileDialog* d) { typeFileName(d, out + "x.png"); });
        const QString text = messageOf([] { key(Qt::Key_S, Qt::ShiftModifier); });
        delete watch.data();
        EXPECT_TRUE(text.contains(QStringLiteral("已不存在"))) << text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out + "x.png"));
        EXPECT_EQ(Form2->Image.cacheKey(), shown.cacheKey());
        EXPECT_EQ(Form2->pictureSize(), QSize(4000, 3000));
    }));
}

TEST_F(OperationsTest, APictureReplacedByAnotherOfTheSameSizeIsNeitherTurnedNorSaved) {
    // Shown fitted, a 4000 x 3000 JPEG is decoded reduced, so a turn or a save decodes the file again.
    const QImage shownPicture = quadrants().scaled(4000, 3000);
    // The replacement is the same picture mirrored both ways, a half turn: equal dimensions and
    // colours, but blue and green, red and yellow have changed places.
    QByteArray original = fixtureJpeg(shownPicture),
               replacement = fixtureJpeg(shownPicture.mirrored(true, true));
    // Both files are padded to one length, so the byte count cannot give the exchange away. The
    // zeros follow the JPEG end marker, where decoders stop reading.
    const qsizetype padded = std::max(original.size(), replacement.size()) + 4096;
    // Copied before the padding is added, so it is at least 4096 bytes shorter than the file that
    // was shown.
    const QByteArray smaller = replacement;
    original.append(padded - original.size(), '\0');
    replacement.append(padded - replacement.size(), '\0');
    const QString path = pics + "big.jpg";
    const QString out = tmp.filePath("out") + '/';
    QDir().mkpath(out);
    enum class How { RewrittenSameSizeAndTime, RenamedOverSameSizeAndTime, RewrittenSmaller };
    for (const How how :
         {How::RewrittenSameSizeAndTime, How::RenamedOverSameSizeAndTime, How::RewrittenSmaller}) {
        SCOPED_TRACE(int(how));
        // Each round writes the original again, as the round before left a replacement under this
        // name.
        testsupport::writeBytes(path, original);
        scanFolder(pics);
        EXPECT_TRUE(whileOpen(0, 0, [&] {
            ASSERT_EQ(Form2->pictureSize(), QSize(4000, 3000));
            ASSERT_LT(Form2->Image.width(), 4000) << "not decoded reduced: this test shows nothing";
            const qint64 shown = Form2->Image.cacheKey();
            // Read before the exchange and put back on the new file by setTime, so that the
            // modification time does not give it away either.
            const QDateTime modified = QFileInfo(path).lastModified();
            const auto setTime = [&](const QString& p) {
                QFile f(p);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
            };
            switch (how) {
            case How::RewrittenSameSizeAndTime:
                testsupport::writeBytes(path, replacement);
                setTime(path);
                break;
            case How::RenamedOverSameSizeAndTime:
                // Written under another name and given the old time there. The rename then puts a
                // different file in place of the old one in a single step.
                testsupport::writeBytes(pics + "next.tmp", replacement);
                setTime(pics + "next.tmp");
                ASSERT_EQ(std::rename(QFile::encodeName(pics + "next.tmp").constData(),
                                      QFile::encodeName(path).constData()),
                          0);
                break;
            case How::RewrittenSmaller:
                testsupport::writeBytes(path, smaller);
                break;
            }
            // Makes sure that the replacement decodes and has the dimensions of the picture shown.
            // The refusals below can then be due neither to a broken file nor to a changed picture
            // size.
            ASSERT_EQ(imgsvc::openPicture(path).image.size(), QSize(4000, 3000));
            EXPECT_TRUE(messageOf([] { key(Qt::Key_R); }).contains(QStringLiteral("已被改变")));
            EXPECT_EQ(Form2->Image.cacheKey(), shown);
            QPointer<QTimer> watch =
                whenDialog<QFileDialog>([&](QFileDialog* d) { typeFileName(d, out + "t.png"); });
            const QString text = messageOf([] { key(Qt::Key_S, Qt::ShiftModifier); });
            delete watch.data();
            EXPECT_TRUE(text.contains(QStringLiteral("已被改变"))) << text.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out + "t.png"));
            EXPECT_EQ(Form2->Image.cacheKey(), shown);
        }));
    }
}

TEST_F(OperationsTest, ARotatedPictureShownReducedIsSavedWholeAndTurned) {
    // 4000 x 3000 in quadrants as above: shown fitted, it is decoded reduced.
    scanWith({{"big.jpg", quadrants().scaled(4000, 3000)}});
    const QString out = tmp.filePath("out") + '/';
    QDir().mkpath(out);
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        ASSERT_EQ(Form2->pictureSize(), QSize(4000, 3000));
        ASSERT_LT(Form2->Image.width(), 4000) << "not decoded reduced: this test shows nothing";
        key(Qt::Key_R);
        // The full 3000 x 4000 shows that the turn worked on the whole picture, decoded again, and
        // not on the reduced copy checked above.
        EXPECT_EQ(Form2->Image.size(), QSize(3000, 4000));
        QPointer<QTimer> watch =
            whenDialog<QFileDialog>([&](QFileDialog* d) { typeFileName(d, out + "t.jpg"); });
        const QString text = messageOf([] { key(Qt::Key_S, Qt::ShiftModifier); });
        delete watch.data();
        EXPECT_EQ(text, out + QStringLiteral("t.jpg成功保存!"));
    }));
    const imgsvc::Picture saved = imgsvc::openPicture(out + "t.jpg");
    ASSERT_EQ(saved.status, imgsvc::Ok);
    EXPECT_EQ(saved.image.size(), QSize(3000, 4000));
    // A quarter turn clockwise: blue at the top-left, red at the top-right, yellow at the bottom-left.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
               std::abs(qBlue(a) - qBlue(b)) < 40;
    };
    EXPECT_TRUE(near(saved.image.pixel(100, 100), kBlue));
    EXPECT_TRUE(near(saved.image.pixel(2900, 100), kRed));
    EXPECT_TRUE(near(saved.image.pixel(100, 3900), kYellow));
    EXPECT_TRUE(near(saved.image.pixel(2900, 3900), kGreen));
}

TEST_F(OperationsTest, ASaveThatFailsNamesTheReasonAndKeepsTheOldFile) {
    scanWith({{"a.png", quadrants()}});
    const QString ro = tmp.filePath("ro");
    QDir().mkpath(ro);
    // An existing file in the folder that refuses writes; it is read back at the end to show that
    // the failed save left it alone.
    testsupport::writeBytes(ro + "/old.png", "kept");
    bool mounted = false;
    if (geteuid() == 0) {
        // Root writes anywhere: only a read-only file system refuses it.
        mounted = ::mount("tmpfs", ro.toLocal8Bit().constData(), "tmpfs", MS_RDONLY, "size=16k") == 0;
        if (!mounted) GTEST_SKIP() << "root cannot mount here, so no folder refuses writes";
    } else {
        // Read and execute let the dialog enter and list the folder; without the write bit no file
        // can be created in it.
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
    }
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        QPointer<QTimer> watch =
            whenDialog<QFileDialog>([&](QFileDialog* d) { typeFileName(d, ro + "/new.png"); });
        const QString text = messageOf([] { key(Qt::Key_S); });
        delete watch.data();
        // Either code will do: the refusal comes from the folder's permissions or from a read-only
        // file system, depending on who runs the test.
        EXPECT_TRUE(text == QStringLiteral("保存失败, 错误代码:AccessDenied") ||
                    text == QStringLiteral("保存失败, 错误代码:Win32Error"))
            << text.toStdString();
        EXPECT_EQ(Form2->Image.size(), QSize(200, 100));
    }));
    EXPECT_FALSE(QFile::exists(ro + "/new.png"));
    // MNT_DETACH takes the mount out of the tree at once, even if something still holds it open.
    if (mounted) ::umount2(ro.toLocal8Bit().constData(), MNT_DETACH);
    // The owner needs the write bit back before the folder's contents can be deleted with the
    // temporary folder.
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile old(ro + "/old.png");
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "kept");
}

TEST_F(OperationsTest, CopyPutsTheWholeDisplayedBitmapOnTheClipboard) {
    QImage big(1500, 300, QImage::Format_RGB32);
    big.fill(kGreen);
    scanWith({{"big.png", big}});
    Config->TS_Zoom = 3; // actual size: wider than the surface, lower than it
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        const QImage bmp = Form2->Image1->bitmap();
        ASSERT_EQ(bmp.width(), 1500);
        // The bitmap is higher than the 300 pixels of the picture because it includes the
        // background margins; the copy must include them too.
        ASSERT_GT(bmp.height(), 300);
        Form2->menuPicShowPopup(); // opening the menu brings its items up to date
        EXPECT_EQ(messageOf([] { action("N30")->trigger(); }), QStringLiteral("当前图象已经复制到剪贴板!"));
        const QImage clip = QGuiApplication::clipboard()->image();
        EXPECT_EQ(clip.convertToFormat(QImage::Format_RGB32), bmp.convertToFormat(QImage::Format_RGB32));
        // Background margins above and below, the picture across the whole width.
        EXPECT_EQ(clip.pixel(0, 0) | 0xff000000u, configColor(Config->TI_BC).rgb());
        // The last column at mid height: green there means that the part beyond the visible width
        // was copied as well.
        EXPECT_EQ(clip.pixel(1499, clip.height() / 2) | 0xff000000u, kGreen);
    }));
}

TEST_F(OperationsTest, WallpaperOnlyInFullScreenAndExactlyTheVisibleScreen) {
    QImage big(1800, 1200, QImage::Format_RGB32);
    // A pattern that reveals a shift of even one pixel. Red and green repeat every 256 pixels, and
    // blue counts the bands across: x = 600 gives red 88 and blue 32, so no two columns are alike.
    for (int y = 0; y < big.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(big.scanLine(y));
        for (int x = 0; x < big.width(); ++x)
            line[x] = qRgb(x % 256, y % 256, (x / 256) * 16);
    }
    scanWith({{"big.png", big}});
    // Beside the settings file, in the data folder.
    const QString dataDir = QFileInfo(Config->fileName()).absolutePath() + QStringLiteral("/");
    const QString bmpPath = dataDir + "DESKTOP.BMP";
    // A bitmap left by an earlier run would spoil the check that a refused attempt writes nothing.
    QFile::remove(bmpPath);

    // A stand-in gsettings records what it was given.
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString log = tools.filePath("args.txt");
    // Each call appends its arguments, each followed by a bar, and then a line break. One call
    // therefore makes one line of the log compared at the end.
    testsupport::writeBytes(tools.filePath("gsettings"), "#!/bin/sh\nprintf '%s|' \"$@\" >> '" +
                                                             log.toUtf8() + "'\necho >> '" + log.toUtf8() +
                                                             "'\n");
    QFile::setPermissions(tools.filePath("gsettings"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH"), oldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    // Put at the front of the path, the script is found before a real gsettings, and the desktop
    // of whoever runs the tests keeps its wallpaper.
    qputenv("PATH", tools.path().toUtf8() + ":" + oldPath);

    Config->TS_Zoom = 3;
    Form2->resize(700, 500);
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        EXPECT_EQ(messageOf([] { action("N32")->trigger(); }), QStringLiteral("请在全屏显示下设置墙纸！"));
        EXPECT_FALSE(QFile::exists(bmpPath));

        key(Qt::Key_F);
        // The change to full screen arrives through window events, so the size is waited for and
        // not read straight after the key.
        ASSERT_TRUE(testsupport::waitUntil(
            [] { return Form2->Image1->size() == Form2->screen()->geometry().size(); }));
        // At actual size the bitmap is the picture itself. It must be larger than the screen both
        // ways, or there would be nothing to pan.
        ASSERT_EQ(Form2->Image1->bitmap().size(), QSize(1800, 1200));
        // Pan away from the top-left corner.
        for (int i = 0; i < 5; ++i) {
            key(Qt::Key_Right);
            key(Qt::Key_Down);
        }
        const QPoint offset = Form2->Image1->offset();
        ASSERT_GT(offset.x(), 0);
        ASSERT_GT(offset.y(), 0);
        // The part on screen, cut out of the bitmap at the pan offset. With an offset above 0 in
        // both directions, saving from the top-left corner would not match it.
        const QImage visible = Form2->Image1->bitmap().copy(QRect(offset, Form2->Image1->size()));

        // The variable is a colon-separated list, and GNOME stands second here, so the whole value
        // is not simply the name.
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        EXPECT_EQ(messageOf([] { action("N32")->trigger(); }), QStringLiteral("桌面墙纸设置完成！"));
        const imgsvc::Picture saved = imgsvc::openPicture(bmpPath);
        ASSERT_EQ(saved.status, imgsvc::Ok);
        EXPECT_EQ(saved.image.size(), Form2->screen()->geometry().size());
        EXPECT_EQ(saved.image.convertToFormat(QImage::Format_RGB32),
                  visible.convertToFormat(QImage::Format_RGB32));

        // No desktop recognised: said so, and the bitmap is still saved.
        QFile::remove(bmpPath);
        qputenv("XDG_CURRENT_DESKTOP", "");
        const QString text = messageOf([] { action("N32")->trigger(); });
        EXPECT_TRUE(text.contains(QStringLiteral("无法识别"))) << text.toStdString();
        EXPECT_TRUE(text.contains(bmpPath));
        EXPECT_TRUE(QFile::exists(bmpPath));
    }));
    // The environment belongs to the whole process, so the old values go back for the tests that
    // follow.
    qputenv("PATH", oldPath);
    qputenv("XDG_CURRENT_DESKTOP", oldDesktop);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString uri = QUrl::fromLocalFile(bmpPath).toString(QUrl::FullyEncoded);
    // Exactly two lines, for the light and the dark key, both from the GNOME attempt: the refused
    // one and the one without a desktop must not have run the command. The quotes around the
    // address are part of the argument.
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              "set|org.gnome.desktop.background|picture-uri|'" + uri + "'|\n" +
                  "set|org.gnome.desktop.background|picture-uri-dark|'" + uri + "'|\n");
}

TEST_F(OperationsTest, FramesFromTheCatalogueInTheMenu) {
    QImage pic(300, 200, QImage::Format_RGB32);
    pic.fill(kRed);
    scanWith({{"a.png", pic}});
    // A program folder of its own with two frames, one of them missing its image.
    const QString app = tmp.filePath("app");
    QDir().mkpath(app + "/Box");
    QImage frame(120, 100, QImage::Format_ARGB32);
    frame.fill(kBlue);
    {
        // The painter lives in its own block so that it has finished with the frame before the
        // image is saved.
        QPainter p(&frame);
        // With the default mode, painting a transparent colour changes nothing. Source mode
        // replaces the pixels and so cuts the opening.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(20, 20, 80, 60), Qt::transparent);
    }
    ASSERT_TRUE(frame.save(app + "/Box/blue.PNG"));
    // The edges Left=20, top=20, Right=100, bottom=80 describe the opening cut above, 80 x 60 from
    // (20, 20). The second frame names an image that does not exist.
    testsupport::writeBytes(app + "/Box/Box.INI",
                            "[SYSTEM]\nBoxCount=2\n[Box00]\nName=蓝框\nbox1=blue\nLeft=20\ntop=20\n"
                            "Right=100\nbottom=80\n[Box01]\nName=丢失\nbox1=lost\n");
    Config->TS_BC = 0x00ffffff;
    Form2->InstallBox(app);
    ASSERT_TRUE(Form2->N18->menuAction()->isEnabled());
    const QList<QAction*> items = Form2->N18->actions();
    // The frame without its image is listed too; its absence is reported when the item is chosen.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("蓝框"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("丢失"));
    auto* blue = qobject_cast<TBoxMenu*>(items[0]);
    ASSERT_NE(blue, nullptr);
    EXPECT_EQ(blue->PngFile1, app + "/Box/blue.PNG");
    EXPECT_EQ(blue->x1, 100);

    EXPECT_TRUE(whileOpen(1, 0, [&] {
        items[0]->trigger();
        EXPECT_FALSE(Form2->Timer1->isActive());
        // The result takes the size of the frame, not of the 300 x 200 picture, which is scaled
        // into the opening. (60, 50) is the middle of that opening and (5, 5) lies on the border.
        ASSERT_EQ(Form2->Image.size(), QSize(120, 100));
        EXPECT_EQ(imgsvc::readPixel(Form2->Image, 60, 50) | 0xff000000u, kRed);
        EXPECT_EQ(imgsvc::readPixel(Form2->Image, 5, 5) | 0xff000000u, kBlue);
        // Frames apply to the framed picture again.
        items[0]->trigger();
        EXPECT_EQ(Form2->Image.size(), QSize(120, 100));
        EXPECT_EQ(imgsvc::readPixel(Form2->Image, 60, 50) | 0xff000000u, kRed);
        // The framed 120 x 100 picture has to fit into the 80 x 60 opening, so its 20 pixel border
        // shrinks to 12 or 13 and reaches from 20 to about 32. The point (25, 25) lies within it.
        EXPECT_EQ(imgsvc::readPixel(Form2->Image, 25, 25) | 0xff000000u, kBlue); // the first frame, squeezed

        const QImage before = Form2->Image;
        const QString text = messageOf([&] { items[1]->trigger(); });
        EXPECT_TRUE(text.contains(app + "/Box/lost.PNG")) << text.toStdString();
        // A frame that cannot be read must leave the picture as it was, and the busy cursor must
        // be gone as well.
        EXPECT_EQ(Form2->Image, before); // the picture stays
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }));

    // The frames shipped with the program.
    Form2->InstallBox(QFileInfo(QStringLiteral(VELDRIN_EXE)).absolutePath());
    EXPECT_GE(Form2->N18->actions().size(), 6);
    EXPECT_TRUE(Form2->N18->menuAction()->isEnabled());
}

// A phone's portrait photograph (landscape pixels, orientation 6): upright in the viewer with EXIF read,
// with what the camera recorded in the title; the viewer's own turns start from the upright picture, and
// save as writes it upright. With EXIF off everything stays as the pixels are stored.
TEST_F(OperationsTest, APhonesPortraitIsUprightWithExifReadAndTurnsStartFromThere) {
    exiffix::Fields f;
    f.orientation = 6;
    f.make = "Canon";
    f.model = "Canon EOS 5D";
    f.iso = 200;
    testsupport::writeBytes(pics + "phone.jpg",
                            exiffix::jpegWithExif(fixtures::encoded(exiffix::cornerPicture(400, 300), "jpeg"),
                                                  exiffix::tiffBlock(f)));
    const QString out = tmp.filePath("out") + '/';
    QDir().mkpath(out);
    Config->TS_Zoom = 3; // actual size: the picture's own shape on the background
    // The same file is shown under both settings. The round without EXIF shows that the upright
    // result of the second comes from the setting and not from the file's pixels.
    for (const bool orient : {false, true}) {
        Config->TSYS_EXIF = orient;
        imgsvc::setReading({orient, false});
        scanFolder(pics);
        EXPECT_TRUE(whileOpen(0, 0, [&] {
            EXPECT_EQ(Form2->Image.size(), orient ? QSize(300, 400) : QSize(400, 300))
                << Form2->Image1->note().toStdString() << MyList->Count << " "
                << imgsvc::openPicture(pics + "phone.jpg").status << " " << Form2->pictureLoading()
                << Form2->windowTitle().toStdString();
            // The letters are the top-left, top-right, bottom-left and bottom-right corners.
            // Turning "rgb-" clockwise moves b to the top-left, r to the top-right, the dash to
            // the bottom-left and g to the bottom-right: "br-g".
            EXPECT_EQ(exiffix::corners(Form2->Image), orient ? "br-g" : "rgb-");
            EXPECT_EQ(Form2->windowTitle().contains(QStringLiteral("Canon EOS 5D  ISO 200")), orient)
                << Form2->windowTitle().toStdString();
            EXPECT_TRUE(Form2->windowTitle().startsWith(pics + "phone.jpg"));
            // What is drawn has the upright shape.
            const QImage& shown = Form2->Image1->bitmap();
            const QRgb bg = configColor(Config->TI_BC).rgb();
            // Starts empty and grows to the smallest rectangle around the pixels that differ from
            // the background, which gives the size of the picture as drawn.
            QRect drawn;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if ((shown.pixel(x, y) | 0xff000000u) != bg) drawn |= QRect(x, y, 1, 1);
            EXPECT_EQ(drawn.size(), orient ? QSize(300, 400) : QSize(400, 300));

            const QString name = orient ? QStringLiteral("upright.png") : QStringLiteral("stored.png");
            QPointer<QTimer> watch =
                whenDialog<QFileDialog>([&](QFileDialog* d) { typeFileName(d, out + name); });
            EXPECT_EQ(messageOf([] { key(Qt::Key_S, Qt::ShiftModifier); }),
                      out + name + QStringLiteral("成功保存!"));
            delete watch.data();
            const imgsvc::Picture saved = imgsvc::openPicture(out + name);
            ASSERT_EQ(saved.status, imgsvc::Ok);
            // The corners are read from the saved file, so the turn has to be in what was written
            // and not just in the display.
            EXPECT_EQ(exiffix::corners(saved.image), orient ? "br-g" : "rgb-");

            key(Qt::Key_R); // a quarter turn clockwise of what is shown
            // From the upright "br-g" one more clockwise turn gives "-bgr". Starting from the
            // stored pixels it would give "br-g", as in the round without EXIF.
            EXPECT_EQ(exiffix::corners(Form2->Image), orient ? "-bgr" : "br-g");
        }));
    }
    Config->TSYS_EXIF = false;
    // The reading options are global to the process and outlive the viewer, so they go back to
    // their defaults for the next test.
    imgsvc::setReading({});
}
